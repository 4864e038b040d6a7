// Frames held to at most a rate. Each frame's end waits for its time, set
// one period after the previous frame's, so the rate holds on average
// whatever the granularity of the sleep; a frame later than a whole period
// starts the schedule afresh rather than hurrying the frames after it.
#ifndef VORLIX_CLIENT_FRAME_PACER_H
#define VORLIX_CLIENT_FRAME_PACER_H

#include "nel/misc/types_nl.h"

class CFramePacer
{
public:
	typedef sint64 (*TClock)();  // nanoseconds
	typedef void (*TSleep)(uint32 ms);

	// The performance counter and Sleep by default.
	CFramePacer();
	CFramePacer(TClock clock, TSleep sleep);

	// Frames per second; 0 or less: no waiting, as without a pacer.
	void setRate(int framesPerSecond);
	int getRate() const { return m_Rate; }

	// At the end of a frame, after its present.
	void endFrame();

private:
	TClock m_Clock;
	TSleep m_Sleep;
	int m_Rate = 0;
	bool m_Started = false;
	sint64 m_Next = 0;  // the earliest end of the frame under way
};

// Frames a second the login and connect screens draw at most while frames
// are capped: their background drifts by a pixel or two a frame, and their
// frames cost as much as the game's.
const int ScreenFrameRate = 20;

// The pacers of the game's frames and of the modal screens' frames; neither
// waits until setFramePacing gives them their rates.
CFramePacer &gamePacer();
CFramePacer &screenPacer();
// The game at cap frames a second, the screens at the lower of cap and
// ScreenFrameRate; 0 or less: no frame waits.
void setFramePacing(int cap);

#endif
