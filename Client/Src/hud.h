// The HUD: the state text, the altitude gauge, the score and the score
// table, the watched name in the sprite font, the chat box and the chat
// lines in the engine's text console, and the modal login and connect
// screens that use the same resources.
#ifndef VORLIX_CLIENT_HUD_H
#define VORLIX_CLIENT_HUD_H

#include "nel/misc/types_nl.h"

#include "render/color.h"
#include "render/sprite.h"

#include <string>
#include <vector>

class CPlayer;
class CWorld;
class CFont;
class CTimer;
class CKeyboard;

// Lines the chat ring keeps, and the characters kept of each.
const int ChatLineCount = 3;
const size_t ChatLineLength = 50;
// Characters the chat input line takes.
const size_t ChatInputLength = 40;

// Sprites of hud.ovs.
const uint32 HudSpriteGauge = 0;
const uint32 HudSpriteMarker = 1;
const uint32 HudSpriteLetterA = 6;
const uint32 HudSpriteDigit0 = 32;
const uint32 HudSpriteChatBox = 42;
// Pixels from one sprite-font character to the next.
const float SpriteFontStep = 22.0f;
// Rows of the score table shown.
const uint32 ScoreTableRows = 19;

const Color StateTextColor = 0xfffd7b55;
const Color ScoreColor = 0xfff5ee8d;
const Color OwnRowColor = 0xff6cd9ec;
const Color ChatBoxColor = 0x40000000;
const Color LoginInactiveColor = 0xff404040;

// The login screen's fields: at most LoginTypedLength characters typed,
// LoginFieldLength kept from a prefill.
const size_t LoginTypedLength = 10;
const size_t LoginFieldLength = 31;

struct CLoginFields
{
	std::string Login;
	std::string Password;
	int Active = 0;  // 0 the login field, 1 the password field
};

// What a frame of a modal screen came to.
enum TScreenStep
{
	ScreenGoesOn = 0,
	ScreenDone = 1,
	ScreenQuit = 2
};

// The connect screen's values while it runs.
struct CConnectScreen
{
	std::string Line1;
	std::string Line2;
	double FailureTime = 0;
	bool FirstAttempt = true;
};

// What the HUD shows, following the game's state.
enum THudMode
{
	HudNone = 0,       // no state text, no gauge: the login and connect screens
	HudWaiting = 1,    // "Waiting for a new session"
	HudCountdown = 2,  // "Ready ?", then the seconds left
	HudRunning = 3,    // "Go" for two seconds
	HudScores = 4      // the score table with the session's scores
};

// A row of the score table.
struct CScoreRow
{
	CPlayer *Player;
	std::string Name;
	uint32 Score;
	uint32 Total;
};

class CHud
{
public:
	CHud();

	// The resources; every failure ends the program through fatalError.
	void init();

	// A THudMode.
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

	// The frame's HUD into the sprite batch, and the chat input. In the
	// countdown's last five seconds it keeps the ready cue going. dt is not used.
	void update(CPlayer *ownPlayer, CWorld &world, float dt);
	// Inside the game's scene: the sprites, then the chat into the console.
	void render();
	// "Waiting for a new session", "Ready ?", the seconds left, "Go" or nothing.
	const std::string &getStateText() const { return m_StateText; }
	// The marker's top edge for the current altitude.
	float markerY() const;

	// Stores the first ChatLineLength characters over the oldest line;
	// control bytes become blanks, since the text comes from the server.
	void addChatLine(const std::string &text);
	// i = 0 the oldest line kept, ChatLineCount - 1 the newest.
	const std::string &getChatLine(int i) const;
	// The characters typed since the last poll; only while connected, since
	// Enter sends.
	void processChatInput();
	// The same rules on a given text; Enter sends what the line holds.
	void handleChatText(const char *typed);
	const std::string &getChatInput() const { return m_ChatInput; }
	// The three lines, oldest on top, and the input line into the console.
	void drawChat();

	// The modal screens; they end the process themselves on Escape (in the
	// login field, or anywhere in the connect screen) and on the quit message.
	void loginScreen(std::string &login, std::string &password);
	void connectScreen();
	// The animated background and the logo for time t.
	void drawBackground(double t);

	// One frame of each screen, as its loop runs it.
	TScreenStep loginStep();
	TScreenStep connectStep(CConnectScreen &screen);
	void drawLoginFrame(double t);
	void drawConnectFrame(const CConnectScreen &screen, double t);
	// The login screen's fields before the loop: a login that is not empty
	// fills both and makes the password field active.
	static void prefillLogin(const std::string &login, const std::string &password);

	CSpriteBatch &getSprites() { return m_Sprites; }
	CSpriteBank &getSpriteBank() { return m_SpriteBank; }

	// Program-wide resources of the HUD.
	static CFont &font();
	static CTimer &timer();
	static CKeyboard *keyboard();
	static CLoginFields &loginFields();
	static const CSprite &backgroundSprite();
	static const CSprite &logoSprite();

private:
	std::string m_WatchedName;
	CSpriteBatch m_Sprites;
	CSpriteBank m_SpriteBank;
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

// The sprite font: letters and digits from the HUD's bank, one character
// every SpriteFontStep pixels, anything else a gap. Text over 255
// characters is cut.
void drawSpriteText(CHud &hud, Color color, float x, float y, const char *format, ...)
    __attribute__((format(printf, 5, 6)));

// The left edge that centres n characters of the given step on the screen;
// signed, so that a text wider than the screen starts left of it.
float centredX(int n, int step);

// Rows in order of total, highest first; equal totals keep list order.
void insertScoreRow(std::vector<CScoreRow> &rows, const CScoreRow &row);

// The pulse grey of the active field at time t, opaque.
Color pulseColor(double t);

// The login keys on a frame's typed text, in order: both fields take the
// characters a login may hold on the server. ScreenQuit for Escape in the
// login field, ScreenDone for Enter in the password field.
TScreenStep handleLoginText(CLoginFields &fields, const char *typed);

// A connection failure text split after "Socket error: ", when it holds it.
void splitConnectError(const std::string &text, std::string &line1, std::string &line2);

// The rightmost pixel the font draws for text started at x.
float textRight(const CFont &font, const std::string &text, float x);
// The text in rows that each end at right or before, broken at blanks (the
// blank dropped), a word wider than a row broken where it reaches the edge.
std::vector<std::string> wrapText(const CFont &font, const std::string &text, float x, float right);

struct CTextRow
{
	std::string Text;
	float Y;
};
// The connect screen's failure lines wrapped within the window, from y 390.5
// down every 30 pixels, lifted as a whole when they would run below it.
std::vector<CTextRow> layoutConnectFailure(const CFont &font, const std::string &line1, const std::string &line2);

// Letters A to Z become a to z; every other byte stays.
std::string lowerAscii(const std::string &text);
bool isAsciiPrintable(char c);

// Ends the process from a modal screen: status 0, nothing released.
[[noreturn]] void quitFromScreen();

#endif
