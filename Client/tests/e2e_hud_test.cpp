// The HUD and the modal screens of real clients against the real server,
// read from back-buffer screenshots by glyph templates rendered from the
// data set's sprite bank and login font.
#include "client_process.h"
#include "glyph_text.h"

#include "testing/server_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{

const uint32_t StateColor = 0xfd7b55;
const uint32_t ScoreColor = 0xf5ee8d;
const uint32_t OwnRowColor = 0x6cd9ec;
const uint32_t White = 0xffffff;
const uint32_t Inactive = 0x404040;
// The pulse of the active login field: any opaque grey from 192 up.
const uint32_t Pulse = 0;

void sleepMs(int ms)
{
	std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Screenshots until one satisfies the test, for at most timeoutMs; the last
// one taken stays in screen.
bool waitForScreen(CClientProcess &client, CScreen &screen, const std::function<bool(const CScreen &)> &test,
                   int timeoutMs = 20000)
{
	auto start = std::chrono::steady_clock::now();
	for (int n = 0;; ++n)
	{
		if (client.screenshot(screen, 10000) && test(screen))
			return true;
		if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeoutMs))
			break;
		sleepMs(20);
	}
	if (std::getenv("VORLIX_E2E_KEEP") != nullptr)
		keepScreen(screen, client.dir() + "_last.ppm");
	return false;
}

bool spriteText(const CScreen &s, const std::string &text, float x, float y, uint32_t tint)
{
	return matchText(s, CGlyphFont::sprites(), text, x, y, tint).matches();
}

bool loginText(const CScreen &s, const std::string &text, float x, float y, uint32_t tint)
{
	return matchText(s, CGlyphFont::login(), text, x, y, tint).matches();
}

class HudE2E : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_TRUE(CGlyphFont::sprites().valid());
		ASSERT_TRUE(CGlyphFont::login().valid());
	}
};

TEST_F(HudE2E, LoginScreenConnectPromptAndTheWaitingHud)
{
	CServerProcess server("NbWaitingPlayers = 2.0;\nAccounts = { \"alice\", \"apw\", \"42\" };\n");
	ASSERT_TRUE(server.start()) << server.output();

	CClientProcess alice("Alice", "ApW");
	ASSERT_TRUE(alice.launch());
	// The prefilled login lower-cased in the inactive grey, the password
	// field active: one X a character in the pulse, and no more.
	CScreen s;
	EXPECT_TRUE(waitForScreen(alice, s,
	                          [](const CScreen &s) {
		                          return loginText(s, "alice", 320.5f, 350.5f, Inactive) &&
		                                 loginText(s, "XXX", 320.5f, 390.5f, Pulse);
	                          }))
	    << alice.errors();
	EXPECT_FALSE(loginText(s, "XXXX", 320.5f, 390.5f, Pulse));
	EXPECT_FALSE(loginText(s, "alice", 320.5f, 350.5f, Pulse));
	EXPECT_FALSE(loginText(s, "XXX", 321.5f, 390.5f, Pulse));

	// Enter on the password field: the connect screen's first prompt,
	// centred at 15 pixels a character.
	ASSERT_TRUE(alice.type("\r"));
	const std::string prompt = "press enter to connect to server";
	const float promptX = float((640 - 15 * int(prompt.size())) / 2) + 0.5f;
	EXPECT_TRUE(waitForScreen(alice, s, [&](const CScreen &s) { return loginText(s, prompt, promptX, 360.5f, White); }))
	    << alice.errors();

	ASSERT_TRUE(alice.type("\r"));
	ASSERT_TRUE(alice.waitForLog("je suis le joueur")) << alice.errors() << alice.output();
	// Alone on the server: the waiting text, the own total and the own name
	// as the watched one.
	const std::string waiting = "Waiting for a new session";
	EXPECT_TRUE(waitForScreen(alice, s,
	                          [&](const CScreen &s)
	                          {
		                          return spriteText(s, waiting, centredSpriteX(waiting), 140.5f, StateColor) &&
		                                 spriteText(s, "Score", 530.5f, 0.5f, ScoreColor) &&
		                                 spriteText(s, "   42", 530.5f, 20.5f, ScoreColor) &&
		                                 spriteText(s, "alice", centredSpriteX("alice"), 460.5f, White);
	                          }));
	// Templates tell digits and names apart.
	EXPECT_FALSE(spriteText(s, "   43", 530.5f, 20.5f, ScoreColor));
	EXPECT_FALSE(spriteText(s, "alicf", centredSpriteX("alice"), 460.5f, White));
	EXPECT_FALSE(spriteText(s, "Score", 530.5f, 1.5f, ScoreColor));

	alice.pressEscape();
	EXPECT_EQ(alice.waitExit(), 0) << alice.errors();
	EXPECT_EQ(server.stop(), 0);
}

}  // namespace
