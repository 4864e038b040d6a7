// The modal login and connect screens over the animated background.
#include "hud.h"

#include "frame_pacer.h"
#include "network.h"
#include "protocol.h"
#include "test_hook.h"

#include "nel/misc/debug.h"

#include "input/input.h"
#include "render/font.h"
#include "render/renderer.h"
#include "system/timer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{

const Color White = 0xffffffff;
const char *const SocketError = "Socket error: ";
// Seconds a failure's text stays on the connect screen.
const double FailureShown = 5.0;
// The back buffer the screens are laid out on.
const float ScreenWidth = 640;
const float ScreenHeight = 480;
// The connect screen's rows: the prompt, then the failure text below it.
const float PromptY = 360.5f;
const float FailureX = 0.5f;
const float FailureY = 390.5f;
// Also the gap the prompt keeps above the first failure row: 390.5 - 30 is the prompt's usual
// 360.5.
const float RowStep = 30;

// A glyph without a texture, such as a blank, draws nothing, so it reaches no farther than its own
// start.
float glyphRight(const CGlyph &g, float x, float scale)
{
	return g.sprite.texture ? x + float(g.width) * scale : x;
}

// Where the font's printf puts the next character after c.
float glyphAdvance(const CGlyph &g, float x, float scale)
{
	return x + g.advance * scale + (g.sprite.texture ? 1.0f : 0.0f);
}

float tallestGlyph(const CFont &font, const std::string &text)
{
	float h = 0;
	for (unsigned char c : text)
		if (const CGlyph *g = font.getGlyph(c))
			h = std::max(h, float(g->height) * font.getScale());
	return h;
}

// The frame's device calls around the batch the screen has built.
void showScreenFrame(CSpriteBatch &sprites, const char *name)
{
	g_renderer->clear(3, 0, 0, 0, 1.0f, 0);
	g_renderer->beginScene();
	sprites.draw();
	g_renderer->endScene();
	testHookFrame(name);
	g_renderer->present();
	screenPacer().endFrame();
}

}  // namespace

Color pulseColor(double t)
{
	// The sum runs from 192 to 256, one pulse about every 1.26 seconds (2 pi / 5).
	int g = (int)((std::cos(5 * t) + 1) * 32 + 192);
	// At the very peak the sum reaches 256, which as a byte would flash the
	// active field black for a frame.
	if (g > 255)
		g = 255;
	return 0xff000000u | (uint32)g << 16 | (uint32)g << 8 | (uint32)g;
}

// Takes the frame's typed characters in order, with control codes among them: 27 is Escape, 8
// backspace, 13 Enter, 9 tab. Enter or tab in the login field drops whatever follows it in the
// same text, so "bob", Enter, "xy" leaves the password untouched. A null text counts as nothing
// typed.
TScreenStep handleLoginText(CLoginFields &fields, const char *typed)
{
	for (const char *p = typed; p && *p; ++p)
	{
		char c = *p;
		// Chosen anew for each character, since an Escape earlier in the same text may have moved
		// input back to the login field.
		std::string &line = fields.Active == 0 ? fields.Login : fields.Password;
		if (c == 27)
		{
			if (fields.Active == 0)
				return ScreenQuit;
			fields.Password.clear();
			fields.Active = 0;
		}
		else if (c == 8)
		{
			if (!line.empty())
				line.pop_back();
		}
		else if (c == 13 && fields.Active == 1)
			return ScreenDone;
		else if ((c == 13 || c == 9) && fields.Active == 0)
		{
			// The rest of the frame's text was typed for the login field.
			fields.Active = 1;
			return ScreenGoesOn;
		}
		else if (line.size() < LoginTypedLength && isLoginChar(c))
			line += c;
	}
	return ScreenGoesOn;
}

// Returns an x coordinate, not a width; empty text gives x itself. The advance must match the
// font's printf, or wrapped rows would be measured differently from how they are drawn.
float textRight(const CFont &font, const std::string &text, float x)
{
	float right = x;
	// Unsigned, so that codes above 127 do not turn negative on the way to the glyph lookup.
	for (unsigned char c : text)
	{
		const CGlyph *g = font.getGlyph(c);
		if (!g)
			continue;
		right = std::max(right, glyphRight(*g, x, font.getScale()));
		x = glyphAdvance(*g, x, font.getScale());
	}
	return right;
}

// Fills each row greedily with words as long as their drawn right edge stays within right. Empty
// text gives no rows, and blanks at the start of the text vanish.
std::vector<std::string> wrapText(const CFont &font, const std::string &text, float x, float right)
{
	std::vector<std::string> rows;
	std::string row;
	size_t at = 0;
	while (at < text.size())
	{
		size_t blank = text.find(' ', at);
		size_t end = blank == std::string::npos ? text.size() : blank;
		std::string word = text.substr(at, end - at);
		std::string joined = row.empty() ? word : row + " " + word;
		if (textRight(font, joined, x) <= right)
			row = joined;
		else
		{
			if (!row.empty())
				rows.push_back(row);
			row.clear();
			// A word wider than the row is cut where it reaches the edge.
			for (char c : word)
			{
				// A row takes at least one character even when that alone is too wide, so no empty
				// row is ever pushed. What is left of a cut word stays in row, and the next word
				// may join it.
				if (!row.empty() && textRight(font, row + c, x) > right)
				{
					rows.push_back(row);
					row.clear();
				}
				row += c;
			}
		}
		// Steps over the blank; after the last word this lies past the end and stops the loop.
		at = end + 1;
	}
	if (!row.empty())
		rows.push_back(row);
	return rows;
}

std::vector<CTextRow> layoutConnectFailure(const CFont &font, const std::string &line1, const std::string &line2)
{
	std::vector<std::string> texts;
	float height = 0;
	for (const std::string *line : {&line1, &line2})
	{
		for (const std::string &row : wrapText(font, *line, FailureX, ScreenWidth))
			texts.push_back(row);
		height = std::max(height, tallestGlyph(font, *line));
	}
	// Rows that would run below the window lift the whole block.
	float top = FailureY;
	// With glyphs 20 high, five rows start at 480 - 20 - 120 - 0.5 = 339.5, while three would fit
	// from 399.5 and so stay at 390.5. The check for no rows matters because size() - 1 is
	// unsigned and would wrap round.
	if (!texts.empty())
		top = std::min(top, std::floor(ScreenHeight - height - RowStep * float(texts.size() - 1) - 0.5f) + 0.5f);
	// Too many rows for the window start at its top and run off the bottom, so the beginning of
	// the message stays readable.
	top = std::max(top, 0.5f);
	std::vector<CTextRow> rows;
	for (size_t i = 0; i < texts.size(); ++i)
		rows.push_back({texts[i], top + RowStep * float(i)});
	return rows;
}

// The marker stays at the end of the first line: "Failed. Socket error: timed out" becomes
// "Failed. Socket error: " and "timed out".
void splitConnectError(const std::string &text, std::string &line1, std::string &line2)
{
	size_t at = text.find(SocketError);
	if (at == std::string::npos)
	{
		line1 = text;
		// The caller reuses its strings between attempts, so an earlier failure's second line has
		// to go.
		line2.clear();
		return;
	}
	size_t end = at + std::string(SocketError).size();
	line1 = text.substr(0, end);
	line2 = text.substr(end);
}

void quitFromScreen()
{
	// Flushed by hand, because _Exit runs no destructors or exit handlers that would do it.
	NLMISC::DebugLog->flush();
	NLMISC::InfoLog->flush();
	NLMISC::WarningLog->flush();
	std::fflush(nullptr);
	// Not exit(): the audio and network threads still run, and static
	// objects would be destroyed under them.
	std::_Exit(0);
}

void CHud::prefillLogin(const std::string &login, const std::string &password)
{
	// Without a login the fields stay as they are, and the password given is ignored too.
	if (login.empty())
		return;
	CLoginFields &fields = loginFields();
	fields.Login = login.substr(0, LoginFieldLength);
	fields.Password = password.substr(0, LoginFieldLength);
	// Input starts in the password field, so Enter alone accepts the prefilled pair.
	fields.Active = 1;
}

void CHud::drawBackground(double t)
{
	// The outer cosine stays between 0.54 and 1, so ox moves between about -90 and -58 and oy
	// between about -96 and -68. The 4 by 3 tiles of 256 therefore cover the 640 by 480 screen at
	// every moment.
	float ox = (float)(std::cos(std::sin(1.2 * t + 0.5)) * 70 - 128);
	float oy = (float)(std::cos(std::cos(0.9 * t + 3)) * 60 - 128);
	for (int i = 0; i < 3; ++i)
		for (int j = 0; j < 4; ++j)
			m_Sprites.addSprite(&backgroundSprite(), 256.0f * j + ox - 0.5f, 256.0f * i + oy - 0.5f, White);
	m_Sprites.addSprite(&logoSprite(), 200, 50, White);
}

void CHud::drawLoginFrame(double t)
{
	m_Sprites.clear();
	drawBackground(t);
	const CLoginFields &fields = loginFields();
	Color pulse = pulseColor(t);
	CFont &hudFont = font();
	hudFont.setColor(fields.Active == 0 ? pulse : LoginInactiveColor);
	hudFont.printf(&m_Sprites, 232, 350, "LOGIN:");
	// Typed text goes in as an argument, never as the format, so a percent sign in it is harmless.
	hudFont.printf(&m_Sprites, 320.5f, 350.5f, "%s", fields.Login.c_str());
	hudFont.setColor(fields.Active == 1 ? pulse : LoginInactiveColor);
	hudFont.printf(&m_Sprites, 188.5f, 390.5f, "PASSWORD:");
	// The password itself is never drawn.
	hudFont.printf(&m_Sprites, 320.5f, 390.5f, "%s", std::string(fields.Password.size(), 'X').c_str());
}

TScreenStep CHud::loginStep()
{
	timer().update();
	if (keyboard())
		keyboard()->update();
	// Text is handled before drawing, so the frame already shows it; a step that ends the screen
	// draws nothing more.
	TScreenStep step = handleLoginText(loginFields(), keyboard() ? keyboard()->getTypedText() : "");
	if (step != ScreenGoesOn)
		return step;
	drawLoginFrame(timer().getTime());
	showScreenFrame(m_Sprites, "login");
	return ScreenGoesOn;
}

// Both strings are input and output: they prefill the fields and are overwritten only when the
// player finishes. Escape in the login field or the end of the message pump ends the process
// instead of returning.
void CHud::loginScreen(std::string &login, std::string &password)
{
	prefillLogin(login, password);
	while (g_renderer->pumpMessages(true))
	{
		TScreenStep step = loginStep();
		if (step == ScreenQuit)
			quitFromScreen();
		if (step == ScreenDone)
		{
			login = loginFields().Login;
			password = loginFields().Password;
			return;
		}
	}
	quitFromScreen();
}

void CHud::drawConnectFrame(const CConnectScreen &screen, double t)
{
	m_Sprites.clear();
	drawBackground(t);
	CFont &hudFont = font();
	hudFont.setColor(White);
	float promptY = PromptY;
	// A failure at 12.0 is shown until 17.0, then the prompt drops back to its usual row. Empty
	// lines give no rows and leave the prompt alone.
	if (t - screen.FailureTime < FailureShown)
	{
		// Wrapped within the window; the prompt stays above a lifted block.
		for (const CTextRow &row : layoutConnectFailure(hudFont, screen.Line1, screen.Line2))
		{
			hudFont.printf(&m_Sprites, FailureX, row.Y, "%s", row.Text.c_str());
			// The smallest Y wins, so the topmost row decides: a block lifted to 339.5 puts the
			// prompt at 309.5.
			promptY = std::min(promptY, row.Y - RowStep);
		}
	}
	const char *prompt =
	    screen.FirstAttempt ? "press enter to connect to server" : "press enter to retry to connect to server";
	hudFont.printf(&m_Sprites, centredX((int)std::string(prompt).size(), 15), promptY, "%s", prompt);
}

TScreenStep CHud::connectStep(CConnectScreen &screen)
{
	timer().update();
	CKeyboard *keys = keyboard();
	if (keys)
		keys->update();
	if (keys && keys->keyPressed(DIK_ESCAPE))
		return ScreenQuit;
	if (keys && keys->keyPressed(DIK_RETURN))
	{
		std::string error;
		// Success leaves at once without another frame; a failure is logged, stored in screen for
		// drawConnectFrame, and the loop goes on so that Enter can try again.
		if (vxConnect(error))
			return ScreenDone;
		nlwarning("%s", error.c_str());
		splitConnectError(error, screen.Line1, screen.Line2);
		screen.FirstAttempt = false;
		screen.FailureTime = timer().getTime();
	}
	drawConnectFrame(screen, timer().getTime());
	showScreenFrame(m_Sprites, "connect");
	return ScreenGoesOn;
}

// Returns only once connected; Escape or the end of the message pump ends the process.
void CHud::connectScreen()
{
	CConnectScreen screen;
	timer().update();
	screen.FailureTime = timer().getTime();
	while (g_renderer->pumpMessages(true))
	{
		TScreenStep step = connectStep(screen);
		if (step == ScreenQuit)
			quitFromScreen();
		if (step == ScreenDone)
			return;
	}
	quitFromScreen();
}
