#include "hud.h"

#include "game.h"
#include "player.h"
#include "text_escape.h"

#include "render/renderer.h"

#include <cmath>
#include <cstdio>

CHud::CHud() : m_Mode(0), m_AltitudeMin(0), m_AltitudeMax(1000), m_Altitude(0), m_Clock(0), m_ChatNext(0) {}

void CHud::setAltitudeRange(float minimum, float maximum)
{
	m_AltitudeMin = minimum;
	m_AltitudeMax = maximum;
}

void CHud::setAltitude(float value)
{
	m_Altitude = value;
	if (!(m_Altitude >= m_AltitudeMin))
		m_Altitude = m_AltitudeMin;
	if (m_Altitude > m_AltitudeMax)
		m_Altitude = m_AltitudeMax;
}

void CHud::update(CPlayer *ownPlayer, CWorld &, float)
{
	setAltitude(ownPlayer ? ownPlayer->getPosition().z : m_AltitudeMin);
	m_StateText.clear();
	switch (m_Mode)
	{
		case 1:
			m_StateText = "Waiting for a new session";
			break;
		case 2:
			if (m_Clock > 5)
				m_StateText = "Ready ?";
			else if (m_Clock > 0)
			{
				CGame::instance()->playReadySound();
				char digits[16];
				std::snprintf(digits, sizeof(digits), "%u", (unsigned)std::floor(m_Clock) + 1);
				m_StateText = digits;
			}
			break;
		case 3:
			if (m_Clock < 2)
				m_StateText = "Go";
			break;
		default:
			break;
	}
}

void CHud::render()
{
	drawChat();
}

void CHud::addChatLine(const std::string &text)
{
	m_ChatLines[m_ChatNext] = blankControlBytes(text.substr(0, ChatLineLength));
	m_ChatNext = (m_ChatNext + 1) % ChatLineCount;
}

const std::string &CHud::getChatLine(int i) const
{
	return m_ChatLines[(m_ChatNext + i) % ChatLineCount];
}

void CHud::drawChat()
{
	if (!g_renderer)
		return;
	for (int i = 0; i < ChatLineCount; ++i)
		g_renderer->printText(0, (uint32_t)i, "%s", getChatLine(i).c_str());
	g_renderer->printText(0, ChatLineCount, "> %s", m_ChatInput.c_str());
}
