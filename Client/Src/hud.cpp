#include "hud.h"

#include "text_escape.h"

CHud::CHud() : m_Mode(0), m_Clock(0), m_ChatNext(0) {}

void CHud::addChatLine(const std::string &text)
{
	m_ChatLines[m_ChatNext] = blankControlBytes(text.substr(0, ChatLineLength));
	m_ChatNext = (m_ChatNext + 1) % ChatLineCount;
}

const std::string &CHud::getChatLine(int i) const
{
	return m_ChatLines[(m_ChatNext + i) % ChatLineCount];
}
