// Two real clients against the real server, each in a run directory of its
// own, headless, watched through their screens, logs, mixed audio and exit
// statuses.
#include "client_process.h"

#include "testing/server_process.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace
{

const char *const Closing = "This application will close. Try to fix the problem before relaunching it.";

// The console rows 0 to 3 once row 2 reads as expected, or the last ones seen.
std::vector<std::string> consoleOnce(CClientProcess &client, const std::string &row2)
{
	std::vector<std::string> rows;
	for (int attempt = 0; attempt < 100; ++attempt)
	{
		CScreen screen;
		if (!client.screenshot(screen))
			break;
		rows.clear();
		// The left half: the lines are short, and the sample sky's sun, as
		// white as the glyphs, stands on the right of the view at the start.
		for (int r = 0; r < 4; ++r)
			rows.push_back(consoleRow(screen, r, 40));
		if (rows[2] == row2)
			break;
	}
	return rows;
}

int exitCode(int status)
{
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - status;
}

TEST(ClientE2E, TwoClientsJoinFollowASessionAndQuitWithEscape)
{
	// A countdown above five seconds, then an end at the first check; the
	// score table stays up.
	CServerProcess server("NbWaitingPlayers = 2.0;\nTimeBeforeStart = 6500.0;\nTimeBeforeCheck = 1000.0;\n"
	                      "MinVelBeforeEnd = 1000000.0;\nTimeBeforeRestart = 600000.0;\n"
	                      "Accounts = { \"alice\", \"apw\", \"7\" };\n");
	ASSERT_TRUE(server.start()) << server.output();

	CClientProcess alice("alice", "apw");
	ASSERT_TRUE(alice.launch());
	ASSERT_TRUE(alice.enterGame());
	ASSERT_TRUE(alice.waitForLog("je suis le joueur")) << alice.errors() << alice.output();
	CClientProcess bob("bob", "bpw");
	ASSERT_TRUE(bob.launch());
	ASSERT_TRUE(bob.enterGame());
	ASSERT_TRUE(bob.waitForLog("je suis le joueur")) << bob.errors() << bob.output();
	ASSERT_TRUE(alice.waitForLog("du nom de bob")) << alice.log();
	EXPECT_NE(bob.log().find("du nom de alice et de score 7"), std::string::npos) << bob.log();

	// Oldest line on top, the input line under the three.
	std::vector<std::string> a = consoleOnce(alice, "bob comes in !");
	ASSERT_EQ(a.size(), 4u);
	EXPECT_EQ(a[0], "alice comes in !");
	EXPECT_EQ(a[1], "Welcome to Vorlix.");
	EXPECT_EQ(a[2], "bob comes in !");
	EXPECT_EQ(a[3], ">");
	// Alice's join line went out before bob was there.
	std::vector<std::string> b = consoleOnce(bob, "Welcome to Vorlix.");
	ASSERT_EQ(b.size(), 4u);
	EXPECT_EQ(b[0], "");
	EXPECT_EQ(b[1], "bob comes in !");
	EXPECT_EQ(b[2], "Welcome to Vorlix.");
	EXPECT_EQ(b[3], ">");

	// END_SESSION lists both players to both clients.
	for (CClientProcess *c : {&alice, &bob})
	{
		ASSERT_TRUE(c->waitForLog("score du joueur 2", 20000)) << c->log() << c->errors();
		EXPECT_NE(c->log().find("score du joueur 1"), std::string::npos);
	}

	for (CClientProcess *c : {&alice, &bob})
		c->pressEscape();
	for (CClientProcess *c : {&alice, &bob})
	{
		int status = c->waitExit();
		EXPECT_EQ(exitCode(status), 0) << c->errors();
	}

	// The ready cue (1000 Hz) is replayed once a second through the
	// countdown's last five seconds, and never before or after.
	for (CClientProcess *c : {&alice, &bob})
	{
		std::vector<double> beeps = toneStarts(c->audio(), 1000.0);
		ASSERT_GE(beeps.size(), 4u) << c->audio().size();
		EXPECT_LE(beeps.size(), 6u);
		for (size_t i = 1; i < beeps.size(); ++i)
		{
			EXPECT_GT(beeps[i] - beeps[i - 1], 0.85) << i;
			EXPECT_LT(beeps[i] - beeps[i - 1], 1.2) << i;
		}
	}
	EXPECT_EQ(server.stop(), 0);
}

TEST(ClientE2E, AClientStartedFirstRetriesUntilTheServerIsUpAndEndsWithStatusTwoWhenKicked)
{
	CClientProcess alice("alice", "apw");
	ASSERT_TRUE(alice.launch());
	// The first attempt fails; Enter on the retry prompt connects.
	ASSERT_TRUE(alice.enterGame());
	ASSERT_TRUE(alice.waitForLog("Can't connect to server: ")) << alice.errors() << alice.output();
	CServerProcess server("NbWaitingPlayers = 2.0;\n");
	ASSERT_TRUE(server.start()) << server.output();
	ASSERT_TRUE(alice.type("\r"));
	ASSERT_TRUE(alice.waitForLog("je suis le joueur")) << alice.errors();
	server.console("kick alice");
	int status = alice.waitExit();
	EXPECT_EQ(exitCode(status), 2) << alice.errors();
	// The error box (on stderr under tests) as for the other fatal errors.
	EXPECT_NE(alice.errors().find(std::string("Error: You have been kicked\n\n") + Closing), std::string::npos)
	    << alice.errors();
	EXPECT_NE(alice.log().find("You have been kicked"), std::string::npos);
	EXPECT_EQ(server.stop(), 0);
}

TEST(ClientE2E, AServerThatGoesAwayEndsTheGameWithTheLostConnectionBoxAndStatusTwo)
{
	CServerProcess server("NbWaitingPlayers = 2.0;\n");
	ASSERT_TRUE(server.start()) << server.output();
	CClientProcess alice("alice", "apw");
	ASSERT_TRUE(alice.launch());
	ASSERT_TRUE(alice.enterGame());
	ASSERT_TRUE(alice.waitForLog("je suis le joueur")) << alice.errors();
	EXPECT_EQ(server.stop(), 0);
	int status = alice.waitExit(20000);
	EXPECT_EQ(exitCode(status), 2) << alice.errors();
	EXPECT_NE(alice.errors().find(std::string("Error: Lost connection to the server :(\n\n") + Closing),
	          std::string::npos)
	    << alice.errors();
}

TEST(ClientE2E, ALoginWithUnderscoreDashAndDotTypedOnTheLoginScreenIsTheOneTheServerRegisters)
{
	CServerProcess server("NbWaitingPlayers = 2.0;\n");
	ASSERT_TRUE(server.start()) << server.output();
	CClientProcess client("", "");
	ASSERT_TRUE(client.launch());
	ASSERT_TRUE(client.waitForScreen("login"));
	ASSERT_TRUE(client.type("Al_ic-e.9\tp-w_.\r"));
	ASSERT_TRUE(client.waitForScreen("connect"));
	ASSERT_TRUE(client.type("\r"));
	ASSERT_TRUE(client.waitForLog("je suis le joueur")) << client.errors() << client.log();
	EXPECT_NE(server.readFile("vorlix_service.cfg").find("\"al_ic-e.9\""), std::string::npos)
	    << server.readFile("vorlix_service.cfg");
	client.pressEscape();
	EXPECT_EQ(exitCode(client.waitExit()), 0) << client.errors();
	EXPECT_EQ(server.stop(), 0);
}

// Vorlix.cfg once it holds text, or as it stands after about ten seconds.
std::string configOnceItHolds(CClientProcess &client, const std::string &text)
{
	std::string cfg;
	for (int i = 0; i < 1000; ++i)
	{
		cfg = client.read("Vorlix.cfg");
		if (cfg.find(text) != std::string::npos)
			break;
		usleep(10000);
	}
	return cfg;
}

TEST(ClientE2E, ARefusedPasswordIsNotStoredAndTheKeptOneLogsInAtTheNextStart)
{
	CServerProcess server("NbWaitingPlayers = 2.0;\nAccounts = { \"alice\", \"right\", \"0\" };\n");
	ASSERT_TRUE(server.start()) << server.output();
	CClientProcess alice("alice", "right");
	const std::string before = alice.read("Vorlix.cfg");
	ASSERT_TRUE(alice.launch());
	ASSERT_TRUE(alice.waitForScreen("login"));
	// The prefilled password replaced by a wrong one.
	ASSERT_TRUE(alice.type("\b\b\b\b\bwrong\r"));
	ASSERT_TRUE(alice.waitForScreen("connect"));
	ASSERT_TRUE(alice.type("\r"));
	EXPECT_EQ(exitCode(alice.waitExit()), 1) << alice.errors();
	EXPECT_NE(alice.errors().find("Error: Bad password\n"), std::string::npos) << alice.errors();
	EXPECT_EQ(alice.read("Vorlix.cfg"), before);

	// The next start offers the kept password, which the server takes; only
	// then is it written back, protected.
	ASSERT_TRUE(alice.launch());
	ASSERT_TRUE(alice.enterGame());
	ASSERT_TRUE(alice.waitForLog("je suis le joueur")) << alice.errors();
	std::string cfg = configOnceItHolds(alice, "\"vxprot1:");
	EXPECT_NE(cfg.find("\"vxprot1:"), std::string::npos) << cfg;
	EXPECT_EQ(cfg.find("right"), std::string::npos) << cfg;
	alice.pressEscape();
	EXPECT_EQ(exitCode(alice.waitExit()), 0) << alice.errors();
	EXPECT_EQ(server.stop(), 0);
}

TEST(ClientE2E, TheCloseButtonEndsTheProgramWithStatusZeroOnEveryScreen)
{
	CServerProcess server("NbWaitingPlayers = 2.0;\n");
	ASSERT_TRUE(server.start()) << server.output();
	for (const char *screen : {"login", "connect", "game"})
	{
		SCOPED_TRACE(screen);
		CClientProcess client(std::string("close") + screen, "pw");
		ASSERT_TRUE(client.launch());
		ASSERT_TRUE(client.waitForScreen("login"));
		if (std::string(screen) != "login")
		{
			ASSERT_TRUE(client.type("\r") && client.waitForScreen("connect"));
		}
		if (std::string(screen) == "game")
		{
			ASSERT_TRUE(client.type("\r") && client.waitForScreen("game"));
		}
		client.pressClose();
		EXPECT_EQ(exitCode(client.waitExit()), 0) << client.errors();
		EXPECT_EQ(client.errors().find("Error"), std::string::npos) << client.errors();
	}
	EXPECT_EQ(server.stop(), 0);
}

TEST(ClientE2E, WrongPasswordEndsWithStatusOneAndTheErrorBox)
{
	CServerProcess server("Accounts = { \"alice\", \"right\", \"0\" };\n");
	ASSERT_TRUE(server.start()) << server.output();
	CClientProcess alice("alice", "wrong");
	ASSERT_TRUE(alice.launch());
	ASSERT_TRUE(alice.enterGame());
	int status = alice.waitExit();
	EXPECT_EQ(exitCode(status), 1) << alice.errors();
	std::string errors = alice.errors();
	EXPECT_NE(errors.find("Error: Bad password\n"), std::string::npos) << errors;
	EXPECT_NE(errors.find(Closing), std::string::npos) << errors;
	EXPECT_NE(alice.log().find("Bad password"), std::string::npos);
	EXPECT_EQ(server.stop(), 0);
}

}  // namespace
