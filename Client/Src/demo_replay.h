// Plays a recording back without a server: its messages go to the network
// module's handlers at the arrival times they were recorded with, and the
// game's clock is driven by the replay, so that the world, the players, the
// interpolation and the HUD run as in the game that was recorded.
//
// Keys: Space pauses, Left and Right seek back and forward by 5 s, + and -
// change the speed, F9, F10 and F11 watch players as in a game.
#ifndef VORLIX_CLIENT_DEMO_REPLAY_H
#define VORLIX_CLIENT_DEMO_REPLAY_H

#include "demo_file.h"

#include <string>

class CGame;
class CKeyboard;

const double DemoSeekStep = 5.0;
// A seek goes in frames of this step at most, as a game runs, so that the
// follow camera and the session's clock come out as in play.
const double DemoFrameStep = 1.0 / 60;
const int DemoSlowestSpeed = -3;  // 1/8
const int DemoFastestSpeed = 4;   // 16 times

class CDemoReplay
{
public:
	// The recording of that file, which must be of the configured level.
	// False with the whole text for the error box.
	bool load(const std::string &path, std::string &error);
	// A recording already read (tests).
	void setDemo(const CDemo &demo, const std::string &name);
	const CDemo &demo() const { return m_Demo; }

	// The game from the start of the recording, at clock 0.
	void begin(CGame &game);
	// One frame: the keys, the clock moved on by the real time at the speed,
	// and the game stepped to each arrival on the way, then to the clock.
	void frame(CGame &game, double realTime);
	// The game at time t of the recording: stepped forward, or from the
	// start again when t lies behind the clock. Clamped to the recording.
	void seek(CGame &game, double t);

	// Hands the handlers every message that arrived by time t; the game's
	// step calls it where a game lets the network deliver.
	void deliverUpTo(double t);

	void togglePause() { m_Paused = !m_Paused; }
	bool paused() const { return m_Paused; }
	// Speed 2^n.
	void faster();
	void slower();
	double speed() const;
	double clock() const { return m_Clock; }
	bool atEnd() const { return m_Clock >= m_Demo.durationSeconds(); }
	// "12.3 / 95.0 s  x1" with "paused" or "end".
	std::string statusText() const;

private:
	void readKeys(CGame &game, CKeyboard *keyboard);
	void readTestHook(CGame &game);
	// Steps the game to each arrival up to t, then to t.
	void advanceTo(CGame &game, double t);
	// Frames of DemoFrameStep from the clock, then one step at time at.
	void stepTo(CGame &game, double at);
	// A message's handler threw: the file is damaged.
	[[noreturn]] void damaged(const std::string &why);

	CDemo m_Demo;
	std::string m_Name;
	size_t m_Next = 0;
	double m_Clock = 0;
	double m_LastRealTime = -1;
	bool m_Paused = false;
	int m_SpeedPower = 0;
};

// The replay `--replay FILE` asked for, or null in a game.
CDemoReplay *activeReplay();
void setActiveReplay(CDemoReplay *replay);

// Text for the test hook beside a screenshot: the clock of the recording or
// of the replay, the game state and its clock, the HUD's state text, the
// watched and the own player, every player's id, name, displayed position,
// open flag, score and total, and the chat lines.
std::string demoStateNote();

#endif
