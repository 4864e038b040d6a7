// The HUD's state that the game and the network drive: its mode, the clock
// it shows, the watched player's name and the chat ring. Drawing it comes
// with the renderer.
#ifndef VORLIX_CLIENT_HUD_H
#define VORLIX_CLIENT_HUD_H

#include <string>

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

	void setWatchedName(const std::string &name) { m_WatchedName = name; }
	const std::string &getWatchedName() const { return m_WatchedName; }

	// Stores the first ChatLineLength characters over the oldest line;
	// control bytes become blanks, since the text comes from the server.
	void addChatLine(const std::string &text);
	// i = 0 the oldest line kept, ChatLineCount - 1 the newest.
	const std::string &getChatLine(int i) const;

private:
	std::string m_WatchedName;
	int m_Mode;
	float m_Clock;
	std::string m_ChatLines[ChatLineCount];
	int m_ChatNext;  // written next, and the oldest
};

#endif
