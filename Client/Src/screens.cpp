// The modal login and connect screens over the animated background.
#include "hud.h"

#include "network.h"
#include "test_hook.h"

#include "nel/misc/debug.h"

#include "input/input.h"
#include "render/font.h"
#include "render/renderer.h"
#include "system/timer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{

const Color White = 0xffffffff;
const char *const SocketError = "Socket error: ";
// Seconds a failure's text stays on the connect screen.
const double FailureShown = 5.0;

// The frame's device calls around the batch the screen has built.
void showScreenFrame(CSpriteBatch &sprites, const char *name)
{
	g_renderer->clear(3, 0, 0, 0, 1.0f, 0);
	g_renderer->beginScene();
	sprites.draw();
	g_renderer->endScene();
	testHookFrame(name);
	g_renderer->present();
}

}  // namespace

Color pulseColor(double t)
{
	int g = (int)((std::cos(5 * t) + 1) * 32 + 192);
	// At the very peak the sum reaches 256, which as a byte would flash the
	// active field black for a frame.
	if (g > 255)
		g = 255;
	return 0xff000000u | (uint32)g << 16 | (uint32)g << 8 | (uint32)g;
}

TScreenStep handleLoginText(CLoginFields &fields, const char *typed)
{
	for (const char *p = typed; p && *p; ++p)
	{
		char c = *p;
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
		else if (line.size() < LoginTypedLength && isAsciiLetterOrDigit(c))
			line += c;
	}
	return ScreenGoesOn;
}

void splitConnectError(const std::string &text, std::string &line1, std::string &line2)
{
	size_t at = text.find(SocketError);
	if (at == std::string::npos)
	{
		line1 = text;
		line2.clear();
		return;
	}
	size_t end = at + std::string(SocketError).size();
	line1 = text.substr(0, end);
	line2 = text.substr(end);
}

void quitFromScreen()
{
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
	if (login.empty())
		return;
	CLoginFields &fields = loginFields();
	fields.Login = login.substr(0, LoginFieldLength);
	fields.Password = password.substr(0, LoginFieldLength);
	fields.Active = 1;
}

void CHud::drawBackground(double t)
{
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
	TScreenStep step = handleLoginText(loginFields(), keyboard() ? keyboard()->getTypedText() : "");
	if (step != ScreenGoesOn)
		return step;
	drawLoginFrame(timer().getTime());
	showScreenFrame(m_Sprites, "login");
	return ScreenGoesOn;
}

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
	if (t - screen.FailureTime < FailureShown)
	{
		hudFont.printf(&m_Sprites, 0.5f, 390.5f, "%s", screen.Line1.c_str());
		hudFont.printf(&m_Sprites, 0.5f, 420.5f, "%s", screen.Line2.c_str());
	}
	const char *prompt =
	    screen.FirstAttempt ? "press enter to connect to server" : "press enter to retry to connect to server";
	hudFont.printf(&m_Sprites, centredX((int)std::string(prompt).size(), 15), 360.5f, "%s", prompt);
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
