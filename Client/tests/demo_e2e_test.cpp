// Recording, playback and spectating with the real programs: a session two
// clients play against the real server, recorded by one of them, played back
// headless to the same pictures; the replay's keys; recordings cut short or
// damaged; and a spectator joining a running server.
#include "client_process.h"
#include "demo_note.h"
#include "demo_sample.h"
#include "glyph_text.h"

#include "demo_file.h"

#include "testing/server_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include <sys/wait.h>

namespace
{

const uint32_t StateColor = 0xfd7b55;
const uint32_t ScoreColor = 0xf5ee8d;
const uint32_t OwnRowColor = 0x6cd9ec;
const uint32_t White = 0xffffff;
const char *const Closing = "This application will close. Try to fix the problem before relaunching it.";
const int DikTab = 15, DikSpace = 57, DikLeft = 203, DikRight = 205, DikEquals = 13, DikMinus = 12, DikSubtract = 74,
          DikAdd = 78, DikF9 = 67, DikF10 = 68, DikF11 = 87;
// The console row of the replay's status: the chat's input line.
const int StatusRow = 3;

void sleepMs(int ms)
{
	std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int exitCode(int status)
{
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - status;
}

std::string press(int key)
{
	return "d " + std::to_string(key) + "\nu " + std::to_string(key) + "\n";
}

// A frame's picture and the state note the client wrote for it.
struct CShot
{
	CScreen Screen;
	std::string Note;
	CNote State;
};

bool shoot(CClientProcess &client, CShot &shot)
{
	if (!client.screenshot(shot.Screen, 10000))
		return false;
	shot.Note = client.read("hook/screen.txt");
	shot.State = readNote(shot.Note);
	return !shot.Note.empty();
}

// Shots until one satisfies the test, for at most timeoutMs.
bool shootUntil(CClientProcess &client, CShot &shot, const std::function<bool(const CShot &)> &test,
                int timeoutMs = 30000)
{
	auto start = std::chrono::steady_clock::now();
	for (;;)
	{
		if (shoot(client, shot) && test(shot))
			return true;
		if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeoutMs))
			return false;
		sleepMs(20);
	}
}

// The replay put at t and paused, through the test hook, once it is taken.
bool seekReplay(CClientProcess &viewer, double t)
{
	char line[64];
	std::snprintf(line, sizeof line, "seek %.6f\n", t);
	std::string path = viewer.dir() + "/hook/replay";
	{
		std::ofstream(path + ".tmp") << line;
	}
	if (std::rename((path + ".tmp").c_str(), path.c_str()) != 0)
		return false;
	for (int waited = 0; std::filesystem::exists(path); waited += 10)
	{
		if (waited > 30000)
			return false;
		sleepMs(10);
	}
	return true;
}

std::string lineOf(const CNote &note, const std::string &kind)
{
	for (const std::string &l : note.Lines)
		if (l.compare(0, kind.size() + 1, kind + " ") == 0)
			return l.substr(kind.size() + 1);
	return "";
}

bool spriteText(const CScreen &s, const std::string &text, float x, float y, uint32_t tint)
{
	return matchText(s, CGlyphFont::sprites(), text, x, y, tint).matches();
}

// The replay's status line; the left of the view, clear of the sky's sun.
std::string status(const CShot &s)
{
	return consoleRow(s.Screen, StatusRow, 40);
}

// The state text at its centred place, empty for none.
std::string stateText(const CScreen &s)
{
	for (const char *t : {"Waiting for a new session", "Ready ?", "5", "4", "3", "2", "1", "Go"})
		if (spriteText(s, t, centredSpriteX(t), 140.5f, StateColor))
			return t;
	return "";
}

// A watch key and the player it makes the watched one.
struct CWatch
{
	int Key;
	const char *Watched;
};

// The key pressed, then shots until the note and the HUD's name say the
// player is watched (the name is drawn from the frame after the key's).
bool watchWith(CClientProcess &client, const CWatch &w, CShot &shot)
{
	return client.keys(press(w.Key)) &&
	       shootUntil(client, shot,
	                  [&](const CShot &s)
	                  {
		                  return lineOf(s.State, "watched") == w.Watched &&
		                         spriteText(s.Screen, w.Watched, centredSpriteX(w.Watched), 460.5f, White);
	                  });
}

std::string row(const char *format, const std::string &name, unsigned a, unsigned b = 0)
{
	char text[128];
	std::snprintf(text, sizeof text, format, name.c_str(), a, b);
	return text;
}

std::string total(unsigned v)
{
	char text[16];
	std::snprintf(text, sizeof text, "%5u", v);
	return text;
}

const std::string TableHeader = "name       score total";

bool tableUp(const CScreen &s)
{
	return spriteText(s, TableHeader, 40.5f, 70.5f, White);
}

// What the HUD must show of the note's players: the watched name, the own
// total, and the table when it is up (Tab, or the session's scores), highest
// total first, the own row in its colour.
void expectHudOfNote(const CShot &shot, bool table, const std::string &who)
{
	const CNote &n = shot.State;
	std::string watched = lineOf(n, "watched");
	std::string own = lineOf(n, "own");
	EXPECT_TRUE(spriteText(shot.Screen, watched, centredSpriteX(watched), 460.5f, White)) << who << shot.Note;
	struct CRow
	{
		std::string Id, Name;
		unsigned Score, Total;
	};
	std::vector<CRow> rows;
	for (const CNote::CPlayerLine &p : n.Players)
	{
		std::istringstream key(p.Key);
		CRow r;
		int open = 0;
		key >> r.Id >> r.Name >> open >> r.Score >> r.Total;
		// Highest total first; equal totals keep the list's order.
		auto at = rows.begin();
		while (at != rows.end() && at->Total >= r.Total)
			++at;
		rows.insert(at, r);
	}
	for (const CRow &r : rows)
		if (r.Id == own)
		{
			EXPECT_TRUE(spriteText(shot.Screen, "Score", 530.5f, 0.5f, ScoreColor)) << who;
			EXPECT_TRUE(spriteText(shot.Screen, total(r.Total), 530.5f, 20.5f, ScoreColor)) << who << shot.Note;
		}
	if (!table)
		return;
	EXPECT_TRUE(tableUp(shot.Screen)) << who;
	for (size_t i = 0; i < rows.size(); ++i)
	{
		const CRow &r = rows[i];
		std::string text =
		    n.State == 5 ? row("%-10s %5u %5u", r.Name, r.Score, r.Total) : row("%-10s       %5u", r.Name, r.Total);
		EXPECT_TRUE(spriteText(shot.Screen, text, 40.5f, 90.5f + 20 * i, r.Id == own ? OwnRowColor : White))
		    << who << " row " << i << ": " << text << "\n"
		    << shot.Note;
	}
}

// The replay's picture of a moment against the live client's: the same
// note, and a HUD that shows it in both.
void expectSameMoment(const CShot &live, const CShot &replay, bool table)
{
	expectSameNote(replay.Note, live.Note);
	expectHudOfNote(live, table, "live");
	expectHudOfNote(replay, table, "replay");
	if (!(live.State.State == 4 && std::fabs(live.State.Session - 2.0) < 0.2))
	{
		EXPECT_EQ(stateText(replay.Screen), stateText(live.Screen)) << live.Note;
	}
	for (int row = 0; row < 3; ++row)
		EXPECT_EQ(consoleRow(replay.Screen, row, 40), consoleRow(live.Screen, row, 40)) << row;
	EXPECT_EQ(consoleRow(live.Screen, StatusRow, 40), ">");
	EXPECT_EQ(status(replay).substr(0, 9), "> replay ");
}

bool writeFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
	std::ofstream out(path, std::ios::binary);
	out.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
	return bool(out);
}

std::vector<uint8_t> fileBytes(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The sample session as recorded on the sample level.
CDemoHeader levelHeader()
{
	CDemoHeader h = sampleHeader();
	EXPECT_TRUE(levelFingerprint(VORLIX_LEVEL_FILE, h.LevelCrc, h.LevelSize));
	return h;
}

class DemoE2E : public ::testing::Test
{
protected:
	void SetUp() override { ASSERT_TRUE(CGlyphFont::sprites().valid()); }
};

TEST_F(DemoE2E, ARecordedSessionPlaysBackAsTheLiveClientShowedIt)
{
	// Only the console's forceEnd ends the session.
	CServerProcess server("NbWaitingPlayers = 2.0;\nTimeBeforeStart = 4000.0;\nTimeBeforeCheck = 1000.0;\n"
	                      "MinVelBeforeEnd = -1.0;\nTimeBeforeRestart = 600000.0;\n"
	                      "Accounts = { \"alice\", \"apw\", \"7\", \"bob\", \"bpw\", \"30\" };\n");
	ASSERT_TRUE(server.start()) << server.output();

	CClientProcess alice("alice", "apw");
	// A predicted own ball is drawn from inputs that a recording does not
	// hold: the live client and the replay both show every ball as sent.
	std::ofstream(alice.dir() + "/Vorlix.cfg", std::ios::app) << "Prediction = 0;\n";
	ASSERT_TRUE(alice.launch({"--record", "alice.vxd"}));
	ASSERT_TRUE(alice.enterGame());
	ASSERT_TRUE(alice.waitForLog("je suis le joueur")) << alice.errors() << alice.output();
	CClientProcess bob("bob", "bpw");
	// Bob records through his configuration instead.
	{
		std::ofstream(bob.dir() + "/Vorlix.cfg", std::ios::app) << "RecordDemos = 1;\n";
	}
	ASSERT_TRUE(bob.launch());
	ASSERT_TRUE(bob.enterGame());
	ASSERT_TRUE(bob.waitForLog("je suis le joueur")) << bob.errors();

	// The moments: the countdown, the run with both balls rolling, the Tab
	// table, a chat line, the session's score table.
	std::vector<CShot> moments;
	std::vector<bool> tables;
	CShot s;
	ASSERT_TRUE(shootUntil(alice, s, [](const CShot &s) { return s.State.State == 3 && s.State.Session < 3.2; }));
	moments.push_back(s);
	tables.push_back(false);
	ASSERT_TRUE(shootUntil(alice, s, [](const CShot &s) { return s.State.State == 4; }));
	ASSERT_TRUE(alice.keys("d " + std::to_string(DikRight) + "\n"));
	ASSERT_TRUE(bob.keys("d " + std::to_string(DikLeft) + "\n"));
	ASSERT_TRUE(shootUntil(alice, s, [](const CShot &s) { return s.State.State == 4 && s.State.Session > 3.0; }));
	moments.push_back(s);
	tables.push_back(false);
	ASSERT_TRUE(alice.keys("d " + std::to_string(DikTab) + "\n"));
	ASSERT_TRUE(shootUntil(alice, s, [](const CShot &s) { return tableUp(s.Screen); }));
	moments.push_back(s);
	tables.push_back(true);
	ASSERT_TRUE(alice.keys("u " + std::to_string(DikTab) + "\n"));
	ASSERT_TRUE(bob.type("hello\r"));
	ASSERT_TRUE(shootUntil(
	    alice, s, [](const CShot &s) { return consoleRow(s.Screen, 2, 40) == "bob> hello" && !tableUp(s.Screen); }));
	moments.push_back(s);
	tables.push_back(false);
	server.console("forceEnd");
	ASSERT_TRUE(shootUntil(alice, s, [](const CShot &s) { return s.State.State == 5 && tableUp(s.Screen); }));
	moments.push_back(s);
	tables.push_back(true);
	// The balls moved between the moments the replay must reach.
	ASSERT_EQ(moments[1].State.Players.size(), 2u);
	EXPECT_GT(std::hypot(moments[1].State.Players[1].X - moments[0].State.Players[1].X,
	                     moments[1].State.Players[1].Y - moments[0].State.Players[1].Y),
	          0.5)
	    << moments[0].Note << moments[1].Note;

	// A later message, so that the recording reaches past the last moment.
	double last = moments.back().State.Clock;
	ASSERT_TRUE(shootUntil(alice, s, [last](const CShot &s) { return s.State.Clock > last + 0.5; }));
	for (CClientProcess *c : {&alice, &bob})
		c->pressEscape();
	for (CClientProcess *c : {&alice, &bob})
		EXPECT_EQ(exitCode(c->waitExit()), 0) << c->errors();

	// Bob's configuration made a file of its own, named by date and time.
	std::vector<std::filesystem::path> bobs;
	for (const auto &e : std::filesystem::directory_iterator(bob.dir() + "/demos"))
		bobs.push_back(e.path());
	ASSERT_EQ(bobs.size(), 1u);
	EXPECT_EQ(bobs[0].extension(), ".vxd");
	EXPECT_EQ(bobs[0].stem().string().size(), std::string("2024-05-01_18-30-05").size()) << bobs[0];
	CDemo bobDemo, aliceDemo;
	std::string error;
	ASSERT_TRUE(readDemoFile(bobs[0].string(), bobDemo, error)) << error;
	EXPECT_EQ(bobDemo.Header.OwnName, "bob");
	EXPECT_EQ(bobDemo.Header.OwnId, 2);
	ASSERT_TRUE(readDemoFile(alice.dir() + "/alice.vxd", aliceDemo, error)) << error;
	EXPECT_EQ(aliceDemo.Header.OwnId, 1);
	EXPECT_EQ(aliceDemo.Header.LevelName, "level.txt");
	EXPECT_EQ(aliceDemo.Header.LevelCrc, levelHeader().LevelCrc);
	EXPECT_FALSE(aliceDemo.Truncated);

	// Played back headless by a client of another login, with no server.
	EXPECT_EQ(server.stop(), 0);
	CClientProcess viewer("carol", "cpw");
	std::ofstream(viewer.dir() + "/Vorlix.cfg", std::ios::app) << "Prediction = 0;\n";
	ASSERT_TRUE(writeFile(viewer.dir() + "/alice.vxd", fileBytes(alice.dir() + "/alice.vxd")));
	ASSERT_TRUE(viewer.launch({"--replay", "alice.vxd"}));
	ASSERT_TRUE(viewer.waitForScreen("game")) << viewer.errors();
	// Back and forth: each moment from the one before, the last from the start.
	for (size_t order : {0, 1, 2, 3, 4, 0, 4})
	{
		if (tables[order])
		{
			ASSERT_TRUE(viewer.keys("d " + std::to_string(DikTab) + "\n"));
		}
		ASSERT_TRUE(seekReplay(viewer, moments[order].State.Clock)) << viewer.errors();
		CShot r;
		ASSERT_TRUE(shootUntil(viewer, r, [&](const CShot &r) { return tableUp(r.Screen) == tables[order]; })) << order;
		SCOPED_TRACE("moment " + std::to_string(order));
		expectSameMoment(moments[order], r, tables[order]);
		EXPECT_NE(status(r).find("paused"), std::string::npos) << status(r);
		if (tables[order])
		{
			ASSERT_TRUE(viewer.keys("u " + std::to_string(DikTab) + "\n"));
		}
		if (std::getenv("VORLIX_E2E_KEEP") != nullptr)
		{
			keepScreen(moments[order].Screen, viewer.dir() + "_live" + std::to_string(order) + ".ppm");
			keepScreen(r.Screen, viewer.dir() + "_replay" + std::to_string(order) + ".ppm");
		}
	}
	viewer.pressEscape();
	EXPECT_EQ(exitCode(viewer.waitExit()), 0) << viewer.errors();
}

TEST_F(DemoE2E, SpacePausesArrowsSeekPlusAndMinusSetTheSpeedAndF9WatchesAnother)
{
	CClientProcess viewer("carol", "cpw");
	ASSERT_TRUE(writeFile(viewer.dir() + "/sample.vxd", demoBytes(levelHeader(), sampleSession(30.0))));
	ASSERT_TRUE(viewer.launch({"--replay", "sample.vxd"}));
	ASSERT_TRUE(viewer.waitForScreen("game")) << viewer.errors();
	CShot s;
	ASSERT_TRUE(shootUntil(viewer, s, [](const CShot &s) { return s.State.Clock > 1.0; })) << viewer.errors();
	// The recording's own player, named by its login.
	EXPECT_EQ(lineOf(s.State, "own"), "1");
	EXPECT_EQ(lineOf(s.State, "watched"), "alice");
	ASSERT_TRUE(viewer.keys(press(DikSpace)));
	ASSERT_TRUE(shootUntil(viewer, s, [&](const CShot &s) { return status(s).find("paused") != std::string::npos; }))
	    << status(s);
	// Paused, a later frame shows the same moment.
	const double paused = s.State.Clock;
	ASSERT_TRUE(shoot(viewer, s));
	EXPECT_EQ(s.State.Clock, paused);

	struct
	{
		int Key;
		double Clock;  // from the paused one
	} seeks[] = {{DikRight, 5}, {DikRight, 10}, {DikLeft, 5}, {DikLeft, 0}};
	for (const auto &k : seeks)
	{
		ASSERT_TRUE(viewer.keys(press(k.Key)));
		ASSERT_TRUE(
		    shootUntil(viewer, s, [&](const CShot &s) { return std::fabs(s.State.Clock - paused - k.Clock) < 1e-5; }))
		    << k.Key << ": " << s.State.Clock;
	}
	// Back past the start stays at the start.
	ASSERT_TRUE(viewer.keys(press(DikLeft) + press(DikLeft)));
	ASSERT_TRUE(shootUntil(viewer, s, [](const CShot &s) { return s.State.Clock == 0; })) << s.State.Clock;

	struct
	{
		std::string Keys;
		const char *Speed;
	} speeds[] = {{press(DikEquals) + press(DikAdd), "x4"},
	              {press(DikMinus) + press(DikMinus) + press(DikSubtract), "x1/2"}};
	for (const auto &k : speeds)
	{
		ASSERT_TRUE(viewer.keys(k.Keys));
		ASSERT_TRUE(shootUntil(viewer, s,
		                       [&](const CShot &s)
		                       { return status(s) == std::string("> replay 0.0 / 30.0 s ") + k.Speed + " paused"; }))
		    << status(s);
	}

	// Watching: bob with F9, back with F10, the own player with F11.
	ASSERT_TRUE(seekReplay(viewer, 3.0));
	for (const CWatch &w : std::vector<CWatch>{{DikF9, "bob"}, {DikF10, "alice"}, {DikF9, "bob"}, {DikF11, "alice"}})
		ASSERT_TRUE(watchWith(viewer, w, s)) << w.Key << s.Note;

	// Going on at half speed.
	ASSERT_TRUE(viewer.keys(press(DikSpace)));
	auto start = std::chrono::steady_clock::now();
	ASSERT_TRUE(shootUntil(viewer, s, [](const CShot &s) { return s.State.Clock > 3.5; }));
	double realSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	EXPECT_GT(realSeconds, 0.9);
	viewer.pressEscape();
	EXPECT_EQ(exitCode(viewer.waitExit()), 0) << viewer.errors();
}

TEST_F(DemoE2E, ACutRecordingPlaysToItsCutAndABadOneEndsWithAnErrorBox)
{
	std::vector<CTimedMessage> session = sampleSession(10.0);
	std::vector<uint8_t> whole = demoBytes(levelHeader(), session);
	std::vector<size_t> starts = recordStarts(levelHeader(), session);
	const size_t cutRecord = session.size() / 2;

	CClientProcess viewer("carol", "cpw");
	std::vector<uint8_t> cut(whole.begin(), whole.begin() + starts[cutRecord] + 7);
	ASSERT_TRUE(writeFile(viewer.dir() + "/cut.vxd", cut));
	ASSERT_TRUE(viewer.launch({"--replay", "cut.vxd"}));
	ASSERT_TRUE(viewer.waitForScreen("game")) << viewer.errors();
	ASSERT_TRUE(seekReplay(viewer, 1e6));
	CShot s;
	ASSERT_TRUE(shoot(viewer, s));
	EXPECT_NEAR(s.State.Clock, session[cutRecord - 1].TimeUs * 1e-6, 1e-6);
	EXPECT_NE(status(s).find(" end"), std::string::npos) << status(s);
	EXPECT_EQ(s.State.Players.size(), 2u);
	viewer.pressEscape();
	EXPECT_EQ(exitCode(viewer.waitExit()), 0) << viewer.errors();
	EXPECT_NE(viewer.log().find("is cut short"), std::string::npos);

	std::vector<uint8_t> damaged = whole, otherLevel, fuzzed = whole;
	damaged[starts[cutRecord] + 25] ^= 0x10;
	CDemoHeader h = levelHeader();
	h.LevelCrc ^= 0x100;
	h.LevelName = "elsewhere.txt";
	otherLevel = demoBytes(h, session);
	std::mt19937 random(7);
	for (int i = 0; i < 40; ++i)
		fuzzed[std::uniform_int_distribution<size_t>(0, fuzzed.size() - 1)(random)] = uint8_t(random());
	struct
	{
		const char *Name;
		std::vector<uint8_t> Bytes;
		std::string Error;
	} bad[] = {
	    {"damaged.vxd", damaged,
	     "Can't replay damaged.vxd: it is damaged at byte " + std::to_string(starts[cutRecord])},
	    {"other.vxd", otherLevel, "Can't replay other.vxd: it was recorded on the level elsewhere.txt"},
	    {"fuzzed.vxd", fuzzed, "Can't replay fuzzed.vxd: "},
	    {"empty.vxd", {}, "Can't replay empty.vxd: it is not a Vorlix recording"},
	    {"missing.vxd", {}, "Can't replay missing.vxd: No such file or directory"},
	};
	for (const auto &b : bad)
	{
		CClientProcess client("carol", "cpw");
		if (std::string(b.Name) != "missing.vxd")
		{
			ASSERT_TRUE(writeFile(client.dir() + "/" + b.Name, b.Bytes));
		}
		ASSERT_TRUE(client.launch({"--replay", b.Name}));
		EXPECT_EQ(exitCode(client.waitExit(30000)), 1) << b.Name;
		EXPECT_NE(client.errors().find(b.Error), std::string::npos) << b.Name << ": " << client.errors();
		EXPECT_NE(client.errors().find(Closing), std::string::npos) << b.Name;
	}
	// A command line it does not know.
	CClientProcess client("carol", "cpw");
	ASSERT_TRUE(client.launch({"--replay"}));
	EXPECT_EQ(exitCode(client.waitExit()), 1);
	EXPECT_NE(client.errors().find("usage: Vorlix"), std::string::npos) << client.errors();
}

TEST_F(DemoE2E, ASpectatorJoinsARunningServerWithoutABallAndWatchesEachPlayer)
{
	CServerProcess server("NbWaitingPlayers = 2.0;\nTimeBeforeStart = 2000.0;\nTimeBeforeCheck = 1000.0;\n"
	                      "MinVelBeforeEnd = -1.0;\nTimeBeforeRestart = 600000.0;\n"
	                      "Accounts = { \"watcher\", \"wpw\", \"3\" };\nSpectators = { \"watcher\" };\n");
	ASSERT_TRUE(server.start()) << server.output();
	CClientProcess alice("alice", "apw"), bob("bob", "bpw"), watcher("watcher", "wpw");
	ASSERT_TRUE(alice.launch());
	ASSERT_TRUE(alice.enterGame());
	ASSERT_TRUE(alice.waitForLog("je suis le joueur")) << alice.errors();
	ASSERT_TRUE(watcher.launch());
	ASSERT_TRUE(watcher.enterGame());
	ASSERT_TRUE(watcher.waitForLog("je regarde la partie")) << watcher.errors() << watcher.log();

	// One player and a spectator: the server counts one, and waits.
	server.console("NbPlayers");
	ASSERT_TRUE(server.waitFor("Variable NbPlayers = 1")) << server.output();
	CShot s;
	ASSERT_TRUE(shootUntil(watcher, s, [](const CShot &s) { return lineOf(s.State, "watched") == "alice"; })) << s.Note;
	EXPECT_EQ(s.State.State, 2);
	EXPECT_EQ(lineOf(s.State, "own"), "-");

	// Bob comes: the session starts for all three; nobody else learns of the
	// spectator.
	ASSERT_TRUE(bob.launch());
	ASSERT_TRUE(bob.enterGame());
	ASSERT_TRUE(bob.waitForLog("je suis le joueur")) << bob.errors();
	ASSERT_TRUE(shootUntil(watcher, s, [](const CShot &s) { return s.State.State == 4; })) << s.Note;
	ASSERT_EQ(s.State.Players.size(), 2u) << s.Note;
	for (CClientProcess *c : {&alice, &bob})
	{
		CShot p;
		ASSERT_TRUE(shootUntil(*c, p, [](const CShot &p) { return p.State.State == 4; }));
		EXPECT_EQ(p.State.Players.size(), 2u) << p.Note;
		EXPECT_EQ(c->log().find("watcher"), std::string::npos);
	}

	// F9 and F10 go round the players; the HUD's name and score are the
	// watched player's.
	for (const CWatch &w : std::vector<CWatch>{{DikF9, "bob"}, {DikF9, "alice"}, {DikF10, "bob"}, {DikF11, "alice"}})
	{
		ASSERT_TRUE(watchWith(watcher, w, s)) << w.Key << s.Note;
		EXPECT_TRUE(spriteText(s.Screen, "Score", 530.5f, 0.5f, ScoreColor));
	}
	// It chats like a player, and the server still counts two.
	ASSERT_TRUE(watcher.type("hi all\r"));
	ASSERT_TRUE(shootUntil(alice, s, [](const CShot &s) { return consoleRow(s.Screen, 2, 40) == "watcher> hi all"; }));
	server.console("NbPlayers");
	EXPECT_TRUE(server.waitFor("Variable NbPlayers = 2")) << server.output();

	for (CClientProcess *c : {&alice, &bob, &watcher})
		c->pressEscape();
	for (CClientProcess *c : {&alice, &bob, &watcher})
		EXPECT_EQ(exitCode(c->waitExit()), 0) << c->errors();
	EXPECT_EQ(server.stop(), 0);
}

}  // namespace
