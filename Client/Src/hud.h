// The HUD: its mode, the clock it shows, the state text, the altitude, the
// watched name and the chat ring drawn into the engine's text console. Its
// sprites come with the HUD's sprite bank.
#ifndef VORLIX_CLIENT_HUD_H
#define VORLIX_CLIENT_HUD_H

#include <string>

class CPlayer;
class CWorld;

// Lines the chat ring keeps, and the characters kept of each.
const int ChatLineCount = 3;
const size_t ChatLineLength = 50;

class CHud
{
public:
	CHud();

	// 0 none, 1 waiting, 2 countdown, 3 running, 4 scores.
	void setMode(int mode) { m_Mode = mode; }
	int getMode() const { return m_Mode; }
	void setClock(float seconds) { m_Clock = seconds; }
	float getClock() const { return m_Clock; }
	void setAltitudeRange(float minimum, float maximum);
	// Clamped into the range; NaN gives the minimum.
	void setAltitude(float value);
	float getAltitude() const { return m_Altitude; }

	void setWatchedName(const std::string &name) { m_WatchedName = name; }
	const std::string &getWatchedName() const { return m_WatchedName; }

	// The frame's HUD: altitude and state text; in the countdown's last five
	// seconds it keeps the ready cue going. dt is not used.
	void update(CPlayer *ownPlayer, CWorld &world, float dt);
	// Inside the game's scene.
	void render();
	// "Waiting for a new session", "Ready ?", the seconds left, "Go" or nothing.
	const std::string &getStateText() const { return m_StateText; }

	// Stores the first ChatLineLength characters over the oldest line;
	// control bytes become blanks, since the text comes from the server.
	void addChatLine(const std::string &text);
	// i = 0 the oldest line kept, ChatLineCount - 1 the newest.
	const std::string &getChatLine(int i) const;
	// The three lines, oldest on top, and the input line into the console.
	void drawChat();

private:
	std::string m_WatchedName;
	int m_Mode;
	float m_AltitudeMin;
	float m_AltitudeMax;
	float m_Altitude;
	float m_Clock;
	std::string m_StateText;
	std::string m_ChatLines[ChatLineCount];
	int m_ChatNext;  // written next, and the oldest
	std::string m_ChatInput;
};

#endif
