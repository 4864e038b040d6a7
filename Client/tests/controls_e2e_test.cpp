// The controls of two real clients against the real server: the server's
// displayClients shows where the balls are, the screens show what is drawn.
#include "client_process.h"

#include "testing/server_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

#include <sys/wait.h>

namespace
{

const int DikLeft = 203;
const int DikRightControl = 157;
const int DikF9 = 67;

void sleepMs(int ms)
{
	std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

struct CPos
{
	float X = 0, Y = 0, Z = 0;
};

float horizontalDistance(const CPos &a, const CPos &b)
{
	return std::hypot(a.X - b.X, a.Y - b.Y);
}

// One displayClients listing, by name: the lines after the server's count
// line, once as many as it announced have been printed.
bool displayClients(CServerProcess &server, std::map<std::string, CPos> &positions, int timeoutMs = 10000)
{
	size_t from = server.output().size();
	server.console("displayClients");
	for (int waited = 0; waited < timeoutMs; waited += 20)
	{
		std::string out = server.output();
		size_t at = out.find("Displaying ", from);
		if (at != std::string::npos)
		{
			std::istringstream lines(out.substr(at));
			std::string line;
			std::getline(lines, line);
			int count = std::atoi(line.c_str() + line.find("Displaying ") + 11);
			positions.clear();
			for (int i = 0; i < count && std::getline(lines, line) && !lines.eof(); ++i)
			{
				// After the log line's header: id, name, x, y, z, address.
				size_t text = line.find(" : ");
				int id = 0;
				char name[64];
				CPos p;
				if (text == std::string::npos ||
				    std::sscanf(line.c_str() + text + 3, "%d %63s %f %f %f", &id, name, &p.X, &p.Y, &p.Z) != 5)
					break;
				positions[name] = p;
			}
			if ((int)positions.size() == count)
				return true;
		}
		if (!server.running())
			return false;
		sleepMs(20);
	}
	return false;
}

// What the centre of the view shows. The camera looks at the watched ball's
// centre, where the box within every ball sits: seen through the closed
// ball's tinted shell it turns to the ball's colour, between the glider's
// wings it stays bare, its own gold.
struct CCentre
{
	int Green = 0;  // of 81 pixels: green tint dominant (player 1's colour)
	int Bare = 0;   // of 81: red over green over blue, the untinted box
	int Wings = 0;  // strongly green pixels within 60 pixels of the centre
};

CCentre centreOf(const CScreen &s)
{
	CCentre c;
	auto at = [&s](int x, int y) { return &s.Rgb[(size_t(y) * s.Width + x) * 3]; };
	const int cx = s.Width / 2, cy = s.Height / 2;
	for (int y = cy - 4; y <= cy + 4; ++y)
		for (int x = cx - 4; x <= cx + 4; ++x)
		{
			const uint8_t *p = at(x, y);
			if (p[1] > p[0] + 20 && p[1] > p[2] + 20)
				++c.Green;
			else if (p[0] > p[1] && p[1] > p[2])
				++c.Bare;
		}
	for (int y = cy - 60; y < cy + 60; ++y)
		for (int x = cx - 60; x < cx + 60; ++x)
		{
			const uint8_t *p = at(x, y);
			if (p[1] >= p[0] + 40 && p[1] >= p[2] + 40)
				++c.Wings;
		}
	return c;
}

bool closedGreenAtCentre(const CCentre &c)
{
	return c.Green >= 60 && c.Bare <= 5;
}

bool openGreenAtCentre(const CCentre &c)
{
	return c.Bare >= 20 && c.Wings >= 50;
}

// The watched name's horizontal extent: pure white, the sprite font's colour,
// in its band at the foot of the view, left of the altitude gauge.
bool nameExtent(const CScreen &s, int &x0, int &x1)
{
	x0 = s.Width;
	x1 = -1;
	for (int y = 456; y < s.Height; ++y)
		for (int x = 0; x < 560; ++x)
		{
			const uint8_t *p = &s.Rgb[(size_t(y) * s.Width + x) * 3];
			if (p[0] == 255 && p[1] == 255 && p[2] == 255)
			{
				x0 = std::min(x0, x);
				x1 = std::max(x1, x);
			}
		}
	return x1 >= 0;
}

// Screens until pass holds for one; false after the time-out. The last one
// is left in the run directory as name.ppm when none did.
template <class TPass>
bool screenUntil(CClientProcess &client, const std::string &name, TPass pass, int timeoutMs = 15000)
{
	CScreen screen;
	for (int waited = 0; waited < timeoutMs; waited += 100)
	{
		if (!client.screenshot(screen, 10000))
			return false;
		if (pass(screen))
			return true;
		sleepMs(100);
	}
	FILE *f = std::fopen((client.dir() + "/" + name + ".ppm").c_str(), "wb");
	if (f)
	{
		std::fprintf(f, "P6\n%d %d\n255\n", screen.Width, screen.Height);
		std::fwrite(screen.Rgb.data(), 1, screen.Rgb.size(), f);
		std::fclose(f);
	}
	return false;
}

// Lines for the hook's virtual game controller, once the last ones were taken.
bool padLines(CClientProcess &client, const std::string &lines, int timeoutMs = 5000)
{
	std::string path = client.dir() + "/hook/pad";
	for (int waited = 0; access(path.c_str(), F_OK) == 0; waited += 10)
	{
		if (waited >= timeoutMs)
			return false;
		sleepMs(10);
	}
	std::string temp = path + ".tmp";
	{
		std::ofstream out(temp);
		out << lines;
		if (!out)
			return false;
	}
	return std::rename(temp.c_str(), path.c_str()) == 0;
}

bool waitForErrors(CClientProcess &client, const std::string &text, int timeoutMs = 10000)
{
	for (int waited = 0; client.errors().find(text) == std::string::npos; waited += 20)
	{
		if (waited >= timeoutMs)
			return false;
		sleepMs(20);
	}
	return true;
}

std::string held(int dik)
{
	return "d " + std::to_string(dik) + "\n";
}

std::string released(int dik)
{
	return "u " + std::to_string(dik) + "\n";
}

TEST(ControlsE2E, LeftRollsOnlyItsOwnBallF9WatchesTheOtherRightControlOpensTheGliderOnBothScreens)
{
	// A countdown, then play that no end test stops.
	CServerProcess server("NbWaitingPlayers = 2.0;\nTimeBeforeStart = 6000.0;\nTimeBeforeCheck = 600000.0;\n"
	                      "TimeBeforeRestart = 600000.0;\nPhysicLevel = \"apart.txt\";\n");
	// The sample level with bob's start point at the platform's far end, so
	// that his ball is never between his camera and alice's.
	std::string level = server.readFile("level.txt");
	const std::string second = "pos = -7.5 38 20";
	ASSERT_NE(level.find(second), std::string::npos);
	level.replace(level.find(second), second.size(), "pos = 10.5 42 20");
	ASSERT_TRUE(std::ofstream(server.dir() + "/apart.txt") << level);
	ASSERT_TRUE(server.start()) << server.output();
	CClientProcess alice("alice", "apw");
	ASSERT_TRUE(alice.launch());
	ASSERT_TRUE(alice.enterGame());
	ASSERT_TRUE(alice.waitForLog("je suis le joueur 1", 20000)) << alice.errors();
	CClientProcess bob("bob", "bpw");
	ASSERT_TRUE(bob.launch());
	ASSERT_TRUE(bob.enterGame());
	ASSERT_TRUE(bob.waitForLog("je suis le joueur 2", 20000)) << bob.errors();
	ASSERT_TRUE(bob.waitForLog("un nouveau joueur 1 du nom de alice")) << bob.log();
	// Bob's own LOGIN came first, so his list is bob, alice: one F9 reaches her.
	EXPECT_LT(bob.log().find("je suis le joueur 2"), bob.log().find("du nom de alice"));

	bool running = false;
	for (int waited = 0; !running && waited < 40000; waited += 200)
	{
		server.console("SessionState");
		sleepMs(200);
		running = server.output().find("SessionState = Run") != std::string::npos;
	}
	ASSERT_TRUE(running) << server.output();

	// The balls drop onto the platform, then rest.
	std::map<std::string, CPos> before, now;
	bool resting = false;
	for (int waited = 0; !resting && waited < 20000; waited += 300)
	{
		ASSERT_TRUE(displayClients(server, before)) << server.output();
		sleepMs(300);
		ASSERT_TRUE(displayClients(server, now)) << server.output();
		ASSERT_EQ(now.size(), 2u);
		resting = horizontalDistance(before["alice"], now["alice"]) < 1e-3f &&
		          horizontalDistance(before["bob"], now["bob"]) < 1e-3f &&
		          std::fabs(before["alice"].Z - now["alice"].Z) < 1e-3f &&
		          std::fabs(before["bob"].Z - now["bob"].Z) < 1e-3f;
	}
	ASSERT_TRUE(resting) << server.output();
	before = now;

	// Each camera looks at its own ball: alice's closed green ball in her view,
	// bob's blue one in his, each client showing its own name.
	int ax0 = 0, ax1 = 0, bx0 = 0, bx1 = 0;
	CScreen screen;
	ASSERT_TRUE(screenUntil(alice, "alice_closed",
	                        [&](const CScreen &s)
	                        { return closedGreenAtCentre(centreOf(s)) && nameExtent(s, ax0, ax1); }))
	    << alice.errors();
	ASSERT_TRUE(bob.screenshot(screen, 10000));
	EXPECT_EQ(centreOf(screen).Green, 0);
	ASSERT_TRUE(nameExtent(screen, bx0, bx1));
	// "BOB" is two glyphs narrower than "ALICE", centred the same.
	EXPECT_NE(bx0, ax0);
	EXPECT_NE(bx1, ax1);

	// F9 on bob: the HUD names alice, as alice's own HUD does.
	ASSERT_TRUE(bob.keys(held(DikF9) + released(DikF9)));
	EXPECT_TRUE(screenUntil(bob, "bob_f9",
	                        [&](const CScreen &s)
	                        {
		                        int x0 = 0, x1 = 0;
		                        return nameExtent(s, x0, x1) && x0 == ax0 && x1 == ax1;
	                        }))
	    << "alice's name at " << ax0 << ".." << ax1 << ", bob's at " << bx0 << ".." << bx1;

	// Left held on alice for 1.2 s rolls her ball; bob's stays where it was.
	ASSERT_TRUE(alice.keys(held(DikLeft)));
	sleepMs(1200);
	ASSERT_TRUE(alice.keys(released(DikLeft)));
	ASSERT_TRUE(displayClients(server, now)) << server.output();
	EXPECT_GT(horizontalDistance(before["alice"], now["alice"]), 0.3f)
	    << before["alice"].X << " " << before["alice"].Y << " -> " << now["alice"].X << " " << now["alice"].Y;
	EXPECT_LT(horizontalDistance(before["bob"], now["bob"]), 0.01f)
	    << before["bob"].X << " " << before["bob"].Y << " -> " << now["bob"].X << " " << now["bob"].Y;
	EXPECT_LT(std::fabs(before["bob"].Z - now["bob"].Z), 0.01f);

	// Right Ctrl pressed and released on alice, before her ball reaches the
	// platform's edge: the server opens it, and both clients draw the glider's
	// wings around the bare box. Bob's own ball stands still, so his camera
	// shows hers in the middle only because it watches her since F9.
	ASSERT_TRUE(alice.keys(held(DikRightControl) + released(DikRightControl)));
	ASSERT_TRUE(server.waitFor("player alice open", 10000)) << server.output();
	EXPECT_TRUE(screenUntil(alice, "alice_open", [](const CScreen &s) { return openGreenAtCentre(centreOf(s)); }));
	EXPECT_TRUE(screenUntil(bob, "bob_open", [](const CScreen &s) { return openGreenAtCentre(centreOf(s)); }));
	// One toggle for one press and release.
	size_t first = server.output().find("player alice open");
	EXPECT_EQ(server.output().find("player alice", first + 1), std::string::npos) << server.output();

	for (CClientProcess *c : {&alice, &bob})
		c->pressEscape();
	for (CClientProcess *c : {&alice, &bob})
	{
		int status = c->waitExit(20000);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << c->errors();
	}
	EXPECT_EQ(server.stop(), 0);
}

TEST(ControlsE2E, AGameControllerPluggedInWhilePlayingRollsTheBallAndOpensIt)
{
	CServerProcess server("NbWaitingPlayers = 1.0;\nTimeBeforeStart = 3000.0;\nTimeBeforeCheck = 600000.0;\n"
	                      "TimeBeforeRestart = 600000.0;\n");
	ASSERT_TRUE(server.start()) << server.output();
	CClientProcess alice("alice", "apw");
	ASSERT_TRUE(alice.launch());
	ASSERT_TRUE(alice.enterGame());
	ASSERT_TRUE(alice.waitForLog("je suis le joueur 1", 20000)) << alice.errors();
	bool running = false;
	for (int waited = 0; !running && waited < 40000; waited += 200)
	{
		server.console("SessionState");
		sleepMs(200);
		running = server.output().find("SessionState = Run") != std::string::npos;
	}
	ASSERT_TRUE(running) << server.output();
	std::map<std::string, CPos> before, now;
	bool resting = false;
	for (int waited = 0; !resting && waited < 20000; waited += 300)
	{
		ASSERT_TRUE(displayClients(server, before)) << server.output();
		sleepMs(300);
		ASSERT_TRUE(displayClients(server, now)) << server.output();
		resting = horizontalDistance(before["alice"], now["alice"]) < 1e-3f &&
		          std::fabs(before["alice"].Z - now["alice"].Z) < 1e-3f;
	}
	ASSERT_TRUE(resting) << server.output();
	before = now;

	// Plugged in during play: the client takes it.
	ASSERT_TRUE(padLines(alice, "attach\n"));
	ASSERT_TRUE(waitForErrors(alice, "game controller Virtual game controller\n")) << alice.errors();

	// The left stick pushed left rolls the ball.
	ASSERT_TRUE(padLines(alice, "axis 0 -32768\n"));
	bool rolled = false;
	for (int waited = 0; !rolled && waited < 10000; waited += 100)
	{
		ASSERT_TRUE(displayClients(server, now)) << server.output();
		rolled = horizontalDistance(before["alice"], now["alice"]) > 0.3f;
		sleepMs(100);
	}
	ASSERT_TRUE(padLines(alice, "axis 0 0\n"));
	EXPECT_TRUE(rolled) << before["alice"].X << " " << before["alice"].Y << " -> " << now["alice"].X << " "
	                    << now["alice"].Y;

	// A pressed and let go opens the ball, once.
	ASSERT_TRUE(padLines(alice, "button 0 1\nbutton 0 0\n"));
	ASSERT_TRUE(server.waitFor("player alice open", 10000)) << server.output();
	ASSERT_TRUE(padLines(alice, "detach\n"));
	ASSERT_TRUE(waitForErrors(alice, "game controller Virtual game controller unplugged\n")) << alice.errors();
	size_t first = server.output().find("player alice open");
	EXPECT_EQ(server.output().find("player alice", first + 1), std::string::npos) << server.output();

	alice.pressEscape();
	int status = alice.waitExit(20000);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << alice.errors();
	EXPECT_EQ(server.stop(), 0);
}

}  // namespace
