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
#include <map>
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

// The state text at its centred place: the one candidate that matches,
// empty for none, "?" when several would.
std::string stateText(const CScreen &s)
{
	static const char *const texts[] = {"Waiting for a new session", "Ready ?", "6", "5", "4", "3", "2", "1", "Go"};
	std::string found;
	for (const char *t : texts)
		if (spriteText(s, t, centredSpriteX(t), 140.5f, StateColor))
			found = found.empty() ? t : "?";
	return found;
}

// The top row of the altitude marker, drawn white at x 580.5: whole rows
// k + 1 from a y in (k, k + 1], or -1 when it is not there.
int markerRow(const CScreen &s)
{
	for (int k = 200; k < 452; ++k)
	{
		CTextMatch m = matchSprite(s, 1, 580.5f, float(k) + 0.5f);
		// The sky's sun is as white as the marker: only the arrow's own
		// texels must be right.
		if (m.Opaque > 0 && m.Wrong == 0)
			return k + 1;
	}
	return -1;
}

// The totals of the accounts the server saved, by login.
std::map<std::string, unsigned> savedTotals(const std::string &cfg)
{
	std::map<std::string, unsigned> totals;
	size_t at = cfg.find("Accounts");
	size_t open = cfg.find('{', at), close = cfg.find('}', open);
	if (at == std::string::npos || open == std::string::npos || close == std::string::npos)
		return totals;
	std::vector<std::string> values;
	for (size_t q = cfg.find('"', open); q < close; q = cfg.find('"', q + 1))
	{
		size_t end = cfg.find('"', q + 1);
		values.push_back(cfg.substr(q + 1, end - q - 1));
		q = end;
	}
	for (size_t i = 0; i + 2 < values.size(); i += 3)
		totals[values[i]] = unsigned(std::strtoul(values[i + 2].c_str(), nullptr, 10));
	return totals;
}

// A row of the table as the HUD formats it: in the Tab view the name and
// the total, in the session's score table the score too.
std::string tabRow(const std::string &name, unsigned total)
{
	char text[256];
	std::snprintf(text, sizeof(text), "%-10s       %5u", name.c_str(), total);
	return text;
}

std::string scoreRow(const std::string &name, unsigned score, unsigned total)
{
	char text[256];
	std::snprintf(text, sizeof(text), "%-10s %5u %5u", name.c_str(), score, total);
	return text;
}

const std::string TableHeader = "name       score total";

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

TEST_F(HudE2E, CountdownMarkerTabTableAndAForcedEndOrderedByTheSavedTotals)
{
	// The session never ends by itself (every speed sum exceeds -1): only the
	// admin's forced end closes it. Admin's total is the higher, though alice
	// comes first in the list. "Ready ?" shows for the countdown's first 4 s,
	// long enough to be seen after the admin's join on a loaded machine.
	CServerProcess server("NbWaitingPlayers = 2.0;\nTimeBeforeStart = 9000.0;\nTimeBeforeCheck = 1000.0;\n"
	                      "MinVelBeforeEnd = -1.0;\nTimeBeforeRestart = 600000.0;\n"
	                      "Accounts = { \"alice\", \"apw\", \"12\", \"admin\", \"adm\", \"30\" };\n"
	                      "Admin = { \"admin\" };\n");
	ASSERT_TRUE(server.start()) << server.output();

	CClientProcess alice("alice", "apw");
	ASSERT_TRUE(alice.launch());
	ASSERT_TRUE(alice.enterGame());
	ASSERT_TRUE(alice.waitForLog("je suis le joueur")) << alice.errors() << alice.output();
	CScreen s;
	ASSERT_TRUE(waitForScreen(alice, s, [](const CScreen &s) { return stateText(s) == "Waiting for a new session"; }));
	// No table without Tab.
	EXPECT_FALSE(spriteText(s, TableHeader, 40.5f, 70.5f, White));

	CClientProcess admin("admin", "adm");
	ASSERT_TRUE(admin.launch());
	ASSERT_TRUE(admin.enterGame());
	ASSERT_TRUE(admin.waitForLog("je suis le joueur")) << admin.errors();

	// The state texts in the order they show, each at its centred place.
	std::vector<std::string> seen;
	auto start = std::chrono::steady_clock::now();
	while (std::chrono::steady_clock::now() - start < std::chrono::seconds(40))
	{
		if (!alice.screenshot(s, 10000))
			break;
		std::string t = stateText(s);
		if (!t.empty() && t != "Waiting for a new session" && (seen.empty() || seen.back() != t))
			seen.push_back(t);
		if (!seen.empty() && seen.back() == "Go")
			break;
		sleepMs(20);
	}
	// A clock of exactly five seconds would show 6 for that frame.
	if (seen.size() > 1 && seen[1] == "6")
		seen.erase(seen.begin() + 1);
	EXPECT_EQ(seen, (std::vector<std::string>{"Ready ?", "5", "4", "3", "2", "1", "Go"}));

	// The gauge, and the marker at the ball's height: lifted by the console,
	// it falls back and the marker goes down with it.
	ASSERT_TRUE(waitForScreen(alice, s, [](const CScreen &s) { return markerRow(s) > 0; }));
	EXPECT_EQ(matchSprite(s, 0, 600.5f, 224.5f).Wrong, 0);
	EXPECT_GT(matchSprite(s, 0, 600.5f, 224.5f).Opaque, 0);
	const int resting = markerRow(s);
	for (int i = 0; i < 8; ++i)
		server.console("levite");
	std::vector<int> rows;
	start = std::chrono::steady_clock::now();
	while (std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
	{
		if (!alice.screenshot(s, 10000))
			break;
		int row = markerRow(s);
		if (row > 0 && (rows.empty() || rows.back() != row))
			rows.push_back(row);
		if (rows.size() > 3 && row >= resting - 1)
			break;
		sleepMs(20);
	}
	ASSERT_GE(rows.size(), 4u) << resting;
	int highest = 0;
	for (size_t i = 1; i < rows.size(); ++i)
		if (rows[i] < rows[highest])
			highest = int(i);
	// 160 units up put the marker about 39 rows higher.
	EXPECT_LT(rows[highest], resting - 30) << resting;
	for (size_t i = highest + 1; i < rows.size(); ++i)
		EXPECT_GT(rows[i], rows[i - 1]) << i;
	EXPECT_GE(rows.back(), resting - 1);

	// Tab held: the header and the two-column rows, highest total first, the
	// own row in its colour; let go, the table is gone.
	ASSERT_TRUE(alice.keys("d 15\n"));
	EXPECT_TRUE(waitForScreen(alice, s,
	                          [](const CScreen &s)
	                          {
		                          return spriteText(s, TableHeader, 40.5f, 70.5f, White) &&
		                                 spriteText(s, tabRow("admin", 30), 40.5f, 90.5f, White) &&
		                                 spriteText(s, tabRow("alice", 12), 40.5f, 110.5f, OwnRowColor);
	                          }));
	EXPECT_FALSE(spriteText(s, scoreRow("admin", 0, 30), 40.5f, 90.5f, White));
	ASSERT_TRUE(alice.keys("u 15\n"));
	EXPECT_TRUE(
	    waitForScreen(alice, s, [](const CScreen &s) { return !spriteText(s, TableHeader, 40.5f, 70.5f, White); }));

	// The admin's command typed as chat ends the session; both clients show
	// the score table in the order of the totals the server saved.
	ASSERT_TRUE(admin.type("/forceEnd\r"));
	ASSERT_TRUE(alice.waitForLog("score du joueur", 20000)) << alice.log();
	std::map<std::string, unsigned> totals = savedTotals(server.readFile("vorlix_service.cfg"));
	ASSERT_EQ(totals.size(), 2u) << server.readFile("vorlix_service.cfg");
	std::vector<std::string> order = {"alice", "admin"};
	if (totals["admin"] > totals["alice"])
		order = {"admin", "alice"};
	const std::map<std::string, unsigned> before = {{"alice", 12}, {"admin", 30}};
	for (CClientProcess *c : {&alice, &admin})
	{
		const std::string own = c == &alice ? "alice" : "admin";
		EXPECT_TRUE(waitForScreen(*c, s,
		                          [&](const CScreen &s)
		                          {
			                          if (!spriteText(s, TableHeader, 40.5f, 70.5f, White))
				                          return false;
			                          for (size_t i = 0; i < order.size(); ++i)
			                          {
				                          const std::string &name = order[i];
				                          const unsigned total = totals[name];
				                          if (!spriteText(s, scoreRow(name, total - before.at(name), total), 40.5f,
				                                          90.5f + 20 * i, name == own ? OwnRowColor : White))
					                          return false;
			                          }
			                          return true;
		                          }))
		    << own;
		// No state text over the table.
		EXPECT_EQ(stateText(s), "") << own;
	}

	for (CClientProcess *c : {&alice, &admin})
		c->pressEscape();
	for (CClientProcess *c : {&alice, &admin})
		EXPECT_EQ(c->waitExit(), 0) << c->errors();
	EXPECT_EQ(server.stop(), 0);
}

}  // namespace
