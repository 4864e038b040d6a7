// The HUD and the screens of two real clients against the real server,
// read from back-buffer screenshots by exact colours and the console font.
#include "client_process.h"

#include "testing/server_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{

bool hasRow(CClientProcess &client, const std::string &text)
{
	for (int attempt = 0; attempt < 100; ++attempt)
	{
		CScreen screen;
		if (!client.screenshot(screen))
			return false;
		for (int r = 0; r < 4; ++r)
			if (consoleRow(screen, r) == text)
				return true;
	}
	return false;
}

// The horizontal extent of pixels of exactly the colour in the rows.
bool extent(const CScreen &s, uint32_t rgb, int y0, int y1, int &x0, int &x1)
{
	x0 = s.Width;
	x1 = -1;
	for (int y = y0; y < y1; ++y)
		for (int x = 0; x < s.Width; ++x)
		{
			const uint8_t *p = &s.Rgb[(size_t(y) * s.Width + x) * 3];
			if (p[0] == (rgb >> 16 & 0xff) && p[1] == (rgb >> 8 & 0xff) && p[2] == (rgb & 0xff))
			{
				x0 = std::min(x0, x);
				x1 = std::max(x1, x);
			}
		}
	return x1 >= 0;
}

TEST(HudE2E, LoginStoresTheProtectedPasswordChatReachesBothAndTheCountdownShows)
{
	CServerProcess server("NbWaitingPlayers = 2.0;\nTimeBeforeStart = 7000.0;\nTimeBeforeCheck = 1000.0;\n"
	                      "MinVelBeforeEnd = 1000000.0;\nTimeBeforeRestart = 600000.0;\n");
	ASSERT_TRUE(server.start()) << server.output();

	CClientProcess alice("Alice", "ApW");
	ASSERT_TRUE(alice.launch());
	// The login screen: the login field drawn in the inactive grey, since the
	// prefilled login makes the password field active.
	CScreen login;
	ASSERT_TRUE(alice.screenshot(login, 10000)) << alice.errors();
	int x0 = 0, x1 = 0;
	EXPECT_TRUE(extent(login, 0x404040, 350, 380, x0, x1));
	EXPECT_GE(x0, 232);
	EXPECT_LT(x1, 640);
	ASSERT_TRUE(alice.enterGame());
	ASSERT_TRUE(alice.waitForLog("je suis le joueur")) << alice.errors() << alice.output();

	// The login in clear and lower-cased, the password only protected,
	// written once the server has accepted them.
	std::string cfg = alice.read("Vorlix.cfg");
	for (int i = 0; i < 1000 && cfg.find("\"vxprot1:") == std::string::npos; ++i)
	{
		usleep(10000);
		cfg = alice.read("Vorlix.cfg");
	}
	EXPECT_NE(cfg.find("\"alice\""), std::string::npos) << cfg;
	EXPECT_NE(cfg.find("\"vxprot1:"), std::string::npos) << cfg;
	EXPECT_EQ(cfg.find("apw"), std::string::npos) << cfg;
	EXPECT_EQ(cfg.find("ApW"), std::string::npos) << cfg;

	CClientProcess bob("bob", "bpw");
	ASSERT_TRUE(bob.launch());
	ASSERT_TRUE(bob.enterGame());
	ASSERT_TRUE(bob.waitForLog("je suis le joueur")) << bob.errors();
	ASSERT_TRUE(alice.waitForLog("du nom de bob"));

	// The countdown's state texts in order by their extent: "Ready ?" wide,
	// the digits one cell, "Go" two cells, centred at y 140.5.
	std::vector<std::string> seen;
	for (int i = 0; i < 200 && seen.empty(); ++i)
	{
		usleep(5000);
		CScreen s;
		if (!alice.screenshot(s))
			break;
		std::string kind;
		if (extent(s, 0xfd7b55, 140, 162, x0, x1))
		{
			if (x0 >= 243 && x1 < 243 + 22 * 5)
				kind = "ready";
			else if (x0 >= 309 && x1 < 331)
				kind = "digit";
			else if (x0 >= 298 && x1 < 342)
				kind = "go";
		}
		if (kind.empty() && std::getenv("VORLIX_E2E_KEEP") && extent(s, 0xfd7b55, 140, 162, x0, x1))
			fprintf(stderr, "state text at %d..%d\n", x0, x1);
		if (!kind.empty() && (seen.empty() || seen.back() != kind))
			seen.push_back(kind);
	}
	// The countdown's first text; its digits and "Go" in order are checked by glyph in e2e_hud_test.
	ASSERT_FALSE(seen.empty());
	EXPECT_EQ(seen[0], "ready");

	// A line typed on one client reaches both, once the server sends it back.
	ASSERT_TRUE(alice.type("hello Bob\r"));
	EXPECT_TRUE(hasRow(alice, "alice> hello Bob"));
	EXPECT_TRUE(hasRow(bob, "alice> hello Bob"));

	// Bob leaves with Escape; alice shows the leave line.
	bob.pressEscape();
	EXPECT_EQ(bob.waitExit(), 0) << bob.errors();
	EXPECT_TRUE(hasRow(alice, "bob leaves !"));
	alice.pressEscape();
	EXPECT_EQ(alice.waitExit(), 0) << alice.errors();
	EXPECT_EQ(server.stop(), 0);
}

TEST(HudE2E, AFailedConnectionShowsTwoLinesForFiveSecondsAndTheRetryPrompt)
{
	// No server: every attempt fails.
	CClientProcess alice("alice", "apw");
	ASSERT_TRUE(alice.launch());
	ASSERT_TRUE(alice.enterGame());
	int x0 = 0, x1 = 0;
	CScreen s;
	bool lines = false;
	for (int i = 0; i < 200 && !lines; ++i)
	{
		ASSERT_TRUE(alice.screenshot(s)) << alice.errors();
		lines = extent(s, 0xffffff, 390, 415, x0, x1) && extent(s, 0xffffff, 420, 445, x0, x1);
	}
	EXPECT_TRUE(lines);
	// The retry prompt is wider than the first: it starts at x 12.5.
	ASSERT_TRUE(extent(s, 0xffffff, 360, 385, x0, x1));
	EXPECT_LT(x0, 40);
	// Gone after five seconds, the prompt stays.
	for (int i = 0; i < 70; ++i)
	{
		ASSERT_TRUE(alice.screenshot(s));
		usleep(100000);
	}
	EXPECT_FALSE(extent(s, 0xffffff, 390, 415, x0, x1));
	EXPECT_FALSE(extent(s, 0xffffff, 420, 445, x0, x1));
	EXPECT_TRUE(extent(s, 0xffffff, 360, 385, x0, x1));
	alice.pressEscape();
	EXPECT_EQ(alice.waitExit(), 0) << alice.errors();
}

}  // namespace
