/*
 * Builds the in-game HUD anew each frame: update turns the mode, the clock, the players and the
 * typed chat into sprites and text, and render draws that batch and prints the chat lines.
 * CGame::updateState sets the mode and clock before update runs, and render shows whatever the
 * last update left. init has to come first, since it fills the sprite bank and the batch. The
 * font, timer, keyboard, login fields, background and logo are shared program-wide through static
 * getters rather than held in each CHud.
 */
#include "hud.h"

#include "fatal_error.h"
#include "game.h"
#include "network.h"
#include "player.h"
#include "text_escape.h"
#include "world.h"

#include "input/input.h"
#include "render/font.h"
#include "render/renderer.h"
#include "system/timer.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace
{

// The longest sprite-font text, as formatted.
const size_t SpriteTextLength = 255;

const Color White = 0xffffffff;

CKeyboard *HudKeyboard = nullptr;
CSprite BackgroundSprite = {0, 0, 1, 1, nullptr};
CSprite LogoSprite = {0, 0, 1, 1, nullptr};

}  // namespace

CFont &CHud::font()
{
	static CFont hudFont;
	return hudFont;
}

CTimer &CHud::timer()
{
	static CTimer hudTimer(1000, 1.0f);
	return hudTimer;
}

CKeyboard *CHud::keyboard()
{
	return HudKeyboard;
}

CLoginFields &CHud::loginFields()
{
	static CLoginFields fields;
	return fields;
}

const CSprite &CHud::backgroundSprite()
{
	return BackgroundSprite;
}

const CSprite &CHud::logoSprite()
{
	return LogoSprite;
}

// DEL (0x7f) and the bytes from 0x80 up are refused; the cast gives the same answer whether char
// is signed or not.
bool isAsciiPrintable(char c)
{
	unsigned char u = (unsigned char)c;
	return u >= 0x20 && u < 0x7f;
}

std::string lowerAscii(const std::string &text)
{
	std::string out = text;
	for (char &c : out)
	{
		if (c >= 'A' && c <= 'Z')
			c = char(c - 'A' + 'a');
	}
	return out;
}

float centredX(int n, int step)
{
	// Halved in whole pixels before the 0.5 is added: "Go", 2 characters of 22, gives 298.5, and
	// 30 characters give -9.5.
	return float((640 - step * n) / 2) + 0.5f;
}

void insertScoreRow(std::vector<CScoreRow> &rows, const CScoreRow &row)
{
	std::vector<CScoreRow>::iterator it = rows.begin();
	// Walking past equal totals puts a new 20 behind the 20 already in 30, 20, 10.
	while (it != rows.end() && it->Total >= row.Total)
		++it;
	rows.insert(it, row);
}

void drawSpriteText(CHud &hud, Color color, float x, float y, const char *format, ...)
{
	char text[SpriteTextLength + 1];
	va_list args;
	va_start(args, format);
	int n = std::vsnprintf(text, sizeof(text), format, args);
	va_end(args);
	if (n < 0)
		return;
	for (const char *p = text; *p; ++p)
	{
		char c = *p;
		if (c >= 'A' && c <= 'Z')
			c = char(c - 'A' + 'a');
		// Letter c is sprite 6 + 2 = 8 and digit 7 is 32 + 7 = 39; the pointer stays null for
		// other characters, such as the question mark in "Ready ?".
		CSprite *sprite = nullptr;
		if (c >= 'a' && c <= 'z')
			sprite = hud.getSpriteBank().getSprite(HudSpriteLetterA + uint32(c - 'a'));
		else if (c >= '0' && c <= '9')
			sprite = hud.getSpriteBank().getSprite(HudSpriteDigit0 + uint32(c - '0'));
		if (sprite)
			hud.getSprites().addSprite(sprite, x, y, color);
		// Characters without a sprite advance x too, which keeps the padded columns of the score
		// table aligned.
		x += SpriteFontStep;
	}
}

CHud::CHud() : m_Mode(HudNone), m_AltitudeMin(0), m_AltitudeMax(1000), m_Altitude(0), m_Clock(0), m_ChatNext(0) {}

void CHud::init()
{
	if (!m_SpriteBank.load("hud.ovs", true, false))
		fatalError("can't load hud.ovs");
	CRenderer *renderer = g_renderer;
	// Without a renderer the logo is null and the program ends below, so the later lines use
	// renderer unchecked.
	CTexture *logo = renderer ? renderer->loadTexture("logo.png", 1) : nullptr;
	if (!logo)
		fatalError("can't open logo.png");
	LogoSprite = {0, 0, 1, 1, logo};
	if (!font().load("login.ovf"))
		fatalError("can't load login.ovf");
	if (!m_Sprites.init(4000, SPRITE_BLEND | SPRITE_COLOR, nullptr))
		fatalError("can't init sprites");
	CTexture *back = renderer->loadTexture("back.png", 1);
	if (!back)
		fatalError("can't create texture from back.png");
	BackgroundSprite = {0, 0, 1, 1, back};
	timer().init(1000, 1.0f);
	timer().start();
	HudKeyboard = inputManager()->getKeyboard(renderer->getWindow(), false);
	loginFields() = CLoginFields();
	setAltitudeRange(0, 1000);
}

// The stored altitude is not clamped again here; the next setAltitude does that, and update calls
// it every frame.
void CHud::setAltitudeRange(float minimum, float maximum)
{
	m_AltitudeMin = minimum;
	m_AltitudeMax = maximum;
}

void CHud::setAltitude(float value)
{
	m_Altitude = value;
	// Written as a negation because NaN fails every ordered comparison and so lands here.
	if (!(m_Altitude >= m_AltitudeMin))
		m_Altitude = m_AltitudeMin;
	if (m_Altitude > m_AltitudeMax)
		m_Altitude = m_AltitudeMax;
}

float CHud::markerY() const
{
	float range = m_AltitudeMax - m_AltitudeMin;
	// An empty range would divide by zero: the marker stays at the bottom.
	float part = range > 0 ? (m_Altitude - m_AltitudeMin) / range : 0.0f;
	// With the range 0 to 1000, altitude 250 gives 0.75 * 244 + 206.5 = 389.5; the ends are 450.5
	// at the minimum and 206.5 at the maximum.
	return (1 - part) * 244 + 206.5f;
}

void CHud::update(CPlayer *ownPlayer, CWorld &world, float)
{
	setAltitude(ownPlayer ? ownPlayer->getPosition().z : m_AltitudeMin);
	m_Sprites.clear();
	m_StateText.clear();
	if (m_Mode != HudNone)
	{
		switch (m_Mode)
		{
			case HudWaiting:
				m_StateText = "Waiting for a new session";
				break;
			case HudCountdown:
				if (m_Clock > 5)
					m_StateText = "Ready ?";
				else if (m_Clock > 0)
				{
					// Called every frame of these seconds; playReadySound does nothing while the
					// cue is still playing.
					CGame::instance()->playReadySound();
					char digits[16];
					// 4.2 s left shows 5 and 0.3 s shows 1, so the count ends on 1 rather than 0.
					std::snprintf(digits, sizeof(digits), "%u", (unsigned)std::floor(m_Clock) + 1);
					m_StateText = digits;
				}
				break;
			case HudRunning:
				if (m_Clock < 2)
					m_StateText = "Go";
				break;
			default:
				break;
		}
		drawSpriteText(*this, StateTextColor, centredX((int)m_StateText.size(), 22), 140.5f, "%s", m_StateText.c_str());
		CSprite *gauge = m_SpriteBank.getSprite(HudSpriteGauge);
		if (gauge)
			m_Sprites.addSprite(gauge, 600.5f, 224.5f, White);
		CSprite *marker = m_SpriteBank.getSprite(HudSpriteMarker);
		if (marker)
			m_Sprites.addSprite(marker, 580.5f, markerY(), White);
	}

	if (ownPlayer)
	{
		uint32 score = 0, total = 0;
		ownPlayer->getScore(score, total);
		drawSpriteText(*this, ScoreColor, 530.5f, 0.5f, "Score");
		drawSpriteText(*this, ScoreColor, 530.5f, 20.5f, "%5u", (unsigned)total);
	}

	bool tabHeld =
	    (HudKeyboard && HudKeyboard->isKeyDown(DIK_TAB)) || padShowsScoreTable(CGame::instance()->getGameController());
	if (m_Mode == HudScores || tabHeld)
	{
		drawSpriteText(*this, White, 40.5f, 70.5f, "%-10s score total", "name");
		std::vector<CScoreRow> rows;
		for (uint32 i = 0; i < world.getPlayerCount(); ++i)
		{
			CPlayer *player = world.getPlayerByIndex(i);
			if (!player)
				continue;
			CScoreRow row = {player, player->Name, 0, 0};
			player->getScore(row.Score, row.Total);
			insertScoreRow(rows, row);
		}
		float y = 90.5f;
		// The rows are already sorted, so past 19 players the lowest totals are left out; row 19
		// stands at 90.5 + 18 * 20 = 450.5, just above the watched name.
		for (size_t i = 0; i < rows.size() && i < ScoreTableRows; ++i, y += 20)
		{
			const CScoreRow &row = rows[i];
			char text[SpriteTextLength + 1];
			// Both formats are 22 characters wide with the total in the last five; outside the
			// scores mode the session score is left blank.
			if (m_Mode == HudScores)
				std::snprintf(text, sizeof(text), "%-10s %5u %5u", row.Name.c_str(), (unsigned)row.Score,
				              (unsigned)row.Total);
			else
				std::snprintf(text, sizeof(text), "%-10s       %5u", row.Name.c_str(), (unsigned)row.Total);
			// Passed through "%s" so that a percent sign in a player's name is not read as a
			// format.
			drawSpriteText(*this, row.Player == ownPlayer ? OwnRowColor : White, 40.5f, y, "%s", text);
		}
	}

	processChatInput();

	CSprite *chatBox = m_SpriteBank.getSprite(HudSpriteChatBox);
	const float band[4] = {0.5f, 0.5f, 400, 64};
	if (chatBox)
		m_Sprites.addQuad(chatBox, band, ChatBoxColor);

	drawSpriteText(*this, White, centredX((int)m_WatchedName.size(), 22), 460.5f, "%s", m_WatchedName.c_str());
}

void CHud::render()
{
	m_Sprites.draw();
	drawChat();
}

void CHud::addChatLine(const std::string &text)
{
	m_ChatLines[m_ChatNext] = blankControlBytes(text.substr(0, ChatLineLength));
	m_ChatNext = (m_ChatNext + 1) % ChatLineCount;
}

const std::string &CHud::getChatLine(int i) const
{
	// With m_ChatNext at 1, i = 0 reads slot 1, the oldest, and i = 2 wraps round to slot 0, the
	// newest.
	return m_ChatLines[(m_ChatNext + i) % ChatLineCount];
}

void CHud::processChatInput()
{
	// Before the connection Enter would send through no connection and end
	// the program: what is typed then is dropped.
	if (!HudKeyboard || !vxClient || !vxClient->connected())
		return;
	handleChatText(HudKeyboard->getTypedText());
}

// A full line drops further characters but still takes backspace and Enter, and one call can
// finish a line and begin the next.
void CHud::handleChatText(const char *typed)
{
	for (const char *p = typed; p && *p; ++p)
	{
		char c = *p;
		if (c == 27)
			continue;
		if (c == 8)
		{
			if (!m_ChatInput.empty())
				m_ChatInput.pop_back();
		}
		else if (c == 13)
		{
			if (!m_ChatInput.empty())
				vxSendChat(m_ChatInput);
			m_ChatInput.clear();
		}
		else if (m_ChatInput.size() < ChatInputLength && isAsciiPrintable(c))
			m_ChatInput += c;
	}
}

void CHud::drawChat()
{
	if (!g_renderer)
		return;
	for (int i = 0; i < ChatLineCount; ++i)
		g_renderer->printText(0, (uint32_t)i, "%s", getChatLine(i).c_str());
	// In a replay CGame::render prints the status on this same row afterwards, starting past the
	// "> ".
	g_renderer->printText(0, ChatLineCount, "> %s", m_ChatInput.c_str());
}
