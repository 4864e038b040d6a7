// The frames a client traced through its test hook (hook/trace.txt): when
// each was about to be shown, the game state, and every ball as drawn,
// as the server last sent it, and how far its display was behind that.
#ifndef VORLIX_CLIENT_TESTS_TRACE_H
#define VORLIX_CLIENT_TESTS_TRACE_H

#include <string>
#include <vector>

struct CTracePoint
{
	double X = 0, Y = 0, Z = 0;
};

double distance(const CTracePoint &a, const CTracePoint &b);

struct CTraceBall
{
	int Id = 0;
	CTracePoint Drawn;
	CTracePoint Server;
	double Behind = 0;  // seconds
	bool Open = false;  // drawn as a glider
};

struct CTraceFrame
{
	double Ms = 0;  // steady clock, as this process reads it
	int State = 0;
	int Own = 0;
	// The own ball's last correction: its length, and whether it was shown at once.
	double Correction = 0;
	bool Snapped = false;
	std::vector<CTraceBall> Balls;
	std::string Key;  // the key event played in this frame ("d 203")

	const CTraceBall *ball(int id) const;
};

// Every complete line; an unfinished last one is left out.
std::vector<CTraceFrame> parseTrace(const std::string &text);

// The steady clock in milliseconds, as the trace counts it.
double steadyMs();

// A trace file read as it grows.
class CTraceTail
{
public:
	explicit CTraceTail(const std::string &path) : m_Path(path) {}
	// Every frame so far.
	const std::vector<CTraceFrame> &frames();

private:
	std::string m_Path;
	size_t m_Read = 0;
	std::vector<CTraceFrame> m_Frames;
};

// The own ball has been drawn within distance of where it is now, in a
// running session, over the last ms milliseconds of frames.
bool ownAtRest(const std::vector<CTraceFrame> &frames, double ms, double within);

#endif
