#include "testing/server_process.h"
#include "testing/wire_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>

namespace
{

// Short timings so a whole session fits in a few seconds; no gravity, so the
// balls rest on their start points and nothing freezes them. bob is a
// returning player written by hand, his total in a form that only a rewrite
// changes, so the saved file shows the session's totals really went back.
const char *const QuickSession = "NbWaitingPlayers = 2.0;\n"
                                 "TimeBeforeStart = 300.0;\n"
                                 "TimeBeforeCheck = 3000.0;\n"
                                 "TimeBeforeRestart = 60000.0;\n"
                                 "MinVelBeforeEnd = 1000000.0;\n"
                                 "Gravity = 0.0;\n"
                                 "Accounts = { \"root\", \"rootpw\", \"100\", \"bob\", \"bpw\", \"007\" };\n"
                                 "Admin = { \"root\", \"boss\" };\n";

// How long a test waits for what a loaded machine may be slow to deliver.
const int Patience = 10000;

struct CLogin
{
	bool Self = false;
	uint8_t Id = 0;
	std::string Name;
	uint32_t Total = 0;
};

CLogin readLogin(const CWireMessage &m)
{
	CReader r(m.Payload);
	CLogin l;
	l.Self = r.u8() != 0;
	l.Id = r.u8();
	if (!l.Self)
		l.Name = r.str();
	l.Total = r.u32();
	EXPECT_FALSE(r.failed());
	EXPECT_EQ(r.left(), 0u);
	return l;
}

std::string readText(const CWireMessage &m)
{
	CReader r(m.Payload);
	std::string s = r.str();
	EXPECT_FALSE(r.failed()) << m.Name;
	return s;
}

// The names and texts of a message list, for comparing sequences.
std::vector<std::string> describe(const std::vector<CWireMessage> &msgs)
{
	std::vector<std::string> out;
	for (const CWireMessage &m : msgs)
	{
		if (m.Name == "CHAT" || m.Name == "ERROR")
			out.push_back(m.Name + " " + readText(m));
		else if (m.Name == "LOGIN")
		{
			CLogin l = readLogin(m);
			out.push_back(l.Self ? "LOGIN self" : "LOGIN " + l.Name);
		}
		else
			out.push_back(m.Name);
	}
	return out;
}

// The player's own id, from the join sequence. Callers assert the sequence first, since they index into it.
uint8_t selfId(const std::vector<CWireMessage> &msgs)
{
	for (const CWireMessage &m : msgs)
		if (m.Name == "LOGIN" && readLogin(m).Self)
			return readLogin(m).Id;
	ADD_FAILURE() << "no LOGIN for the player itself";
	return 0;
}

bool answersPing(int timeoutMs = Patience)
{
	CWireClient c;
	if (!c.connect(ServerPort, timeoutMs) || !c.send("PING"))
		return false;
	CWireMessage m;
	return c.receiveNamed("PING", m, timeoutMs) && m.Payload.empty();
}

std::string accountsLine(const std::string &cfg)
{
	size_t at = cfg.find("Accounts");
	if (at == std::string::npos)
		return "";
	size_t end = cfg.find("};", at);
	return cfg.substr(at, end == std::string::npos ? std::string::npos : end + 2 - at);
}

// The strings of the saved Accounts list, in order.
std::vector<std::string> accountStrings(const std::string &cfg)
{
	std::vector<std::string> out;
	std::string line = accountsLine(cfg);
	size_t p = 0;
	while ((p = line.find('"', p)) != std::string::npos)
	{
		size_t q = line.find('"', p + 1);
		out.push_back(line.substr(p + 1, q - p - 1));
		p = q + 1;
	}
	return out;
}

// The players leave before the operator quits: the server does not free the
// records of players still registered at exit, which the leak checker of a
// sanitizer build would report.
void waitUntilEveryoneLeft(CServerProcess &server)
{
	EXPECT_TRUE(server.waitForVariable("NbPlayers", "0")) << server.output();
}

}  // namespace

TEST(ServerEndToEnd, TwoPlayersPlayASessionChatToggleAndGetKicked)
{
	CServerProcess server(QuickSession);
	ASSERT_TRUE(server.start()) << server.output();

	CWireClient alice, bob;
	ASSERT_TRUE(alice.connect(ServerPort));
	ASSERT_TRUE(alice.login("alice", "apw"));
	std::vector<CWireMessage> a1 = alice.receiveEvents(Patience, "CHAT");
	std::vector<CWireMessage> a2 = alice.receiveEvents(Patience, "CHAT");
	a1.insert(a1.end(), a2.begin(), a2.end());
	ASSERT_EQ(describe(a1),
	          (std::vector<std::string>{"CHAT alice comes in !", "LOGIN self", "CHAT Welcome to Vorlix."}));
	uint8_t aliceId = selfId(a1);
	EXPECT_EQ(readLogin(a1[1]).Total, 0u);

	ASSERT_TRUE(bob.connect(ServerPort));
	ASSERT_TRUE(bob.login("bob", "bpw"));
	std::vector<CWireMessage> b1 = bob.receiveEvents(Patience, "START_SESSION");
	ASSERT_EQ(describe(b1), (std::vector<std::string>{"CHAT bob comes in !", "LOGIN self", "CHAT Welcome to Vorlix.",
	                                                  "LOGIN alice", "START_SESSION"}));
	uint8_t bobId = selfId(b1);
	EXPECT_EQ(readLogin(b1[1]).Total, 7u);
	EXPECT_NE(aliceId, bobId);
	std::vector<CWireMessage> a3 = alice.receiveEvents(Patience, "START_SESSION");
	ASSERT_EQ(describe(a3), (std::vector<std::string>{"LOGIN bob", "CHAT bob comes in !", "START_SESSION"}));
	{
		CReader r(a3.back().Payload);
		EXPECT_EQ(r.f32(), 300.0f);
	}

	// UPDATE reaches both, every tick, with both players.
	CWireMessage up;
	ASSERT_TRUE(alice.receiveNamed("UPDATE", up, Patience));
	{
		CReader r(up.Payload);
		r.u16();
		EXPECT_EQ(r.u8(), 2);
		EXPECT_EQ(up.Payload.size(), 3u + 2 * 41);
	}

	bob.send("CHAT", CPayload().str("hi"));
	EXPECT_EQ(describe(alice.receiveEvents(Patience, "CHAT")), std::vector<std::string>{"CHAT bob> hi"});
	EXPECT_EQ(describe(bob.receiveEvents(Patience, "CHAT")), std::vector<std::string>{"CHAT bob> hi"});

	// Play begins 300 ms after START_SESSION; the toggle comes back to all.
	ASSERT_TRUE(server.waitForVariable("SessionState", "Run")) << server.output();
	const float nan = std::numeric_limits<float>::quiet_NaN();
	alice.send("UPDATE", CPayload().u8(aliceId).f32(nan).f32(nan).f32(nan));
	alice.send("UPDATE", CPayload().u8(aliceId).f32(1).f32(0).f32(0));
	alice.send("OPEN_CLOSE");
	for (CWireClient *c : {&alice, &bob})
	{
		CWireMessage oc;
		ASSERT_TRUE(c->receiveNamed("OPEN_CLOSE", oc, Patience));
		CReader r(oc.Payload);
		EXPECT_EQ(r.u8(), aliceId);
	}

	// No ball moves enough: the first end test ends the session.
	std::vector<uint32_t> totals(256, 12345);
	for (CWireClient *c : {&alice, &bob})
	{
		CWireMessage end;
		ASSERT_TRUE(c->receiveNamed("END_SESSION", end, 3 * Patience));
		CReader r(end.Payload);
		ASSERT_EQ(r.u8(), 2);
		for (int i = 0; i < 2; ++i)
		{
			uint8_t id = r.u8();
			uint32_t score = r.u32();
			uint32_t total = r.u32();
			EXPECT_EQ(total, score + (id == bobId ? 7 : 0));
			totals[id] = total;
		}
		EXPECT_FALSE(r.failed());
	}

	// The saved file: the new account hashed, bob's clear password replaced
	// by its hash at his login, totals as in END_SESSION and rewritten ("007"
	// becomes "7"), root's account as written, no played password in clear.
	std::string cfg = server.readFile("vorlix_service.cfg");
	std::vector<std::string> acc = accountStrings(cfg);
	ASSERT_EQ(acc.size(), 9u) << accountsLine(cfg);
	EXPECT_EQ(acc[0], "root");
	EXPECT_EQ(acc[1], "rootpw");
	EXPECT_EQ(acc[2], "100");
	EXPECT_EQ(acc[3], "bob");
	EXPECT_EQ(acc[4].rfind("$argon2id$", 0), 0u);
	EXPECT_EQ(cfg.find("bpw"), std::string::npos);
	EXPECT_EQ(acc[5], std::to_string(totals[bobId]));
	EXPECT_EQ(acc[6], "alice");
	EXPECT_EQ(acc[7].rfind("$argon2id$", 0), 0u);
	EXPECT_EQ(acc[8], std::to_string(totals[aliceId]));
	EXPECT_EQ(cfg.find("apw"), std::string::npos);
	EXPECT_NE(cfg.find("PhysicLevel"), std::string::npos);
	EXPECT_EQ(server.output().find("apw"), std::string::npos);

	// The same login again names where the first one plays from.
	CWireClient again;
	ASSERT_TRUE(again.connect(ServerPort));
	again.login("alice", "apw");
	EXPECT_EQ(describe(again.receiveEvents(Patience, "ERROR")),
	          std::vector<std::string>{"ERROR player alice already online from " + alice.localAddress()});

	// The operator kicks bob: LOGOUT with his own id, the leave line to alice.
	server.console("kick bob");
	CWireMessage out;
	ASSERT_TRUE(bob.receiveNamed("LOGOUT", out, Patience));
	EXPECT_EQ(CReader(out.Payload).u8(), bobId);
	std::vector<CWireMessage> a4 = alice.receiveEvents(Patience, "CHAT");
	EXPECT_EQ(describe(a4), (std::vector<std::string>{"LOGOUT", "CHAT bob leaves !"}));
	EXPECT_EQ(CReader(a4[0].Payload).u8(), bobId);
	EXPECT_TRUE(bob.isOpen()) << "the server never closes a connection itself";

	EXPECT_TRUE(server.running());
	for (CWireClient *c : {&alice, &bob, &again})
		c->close();
	waitUntilEveryoneLeft(server);
	EXPECT_EQ(server.stop(), 0) << server.output();
}

TEST(ServerEndToEnd, RefusedLoginsAndAdminCommandsOverTheWire)
{
	CServerProcess server(QuickSession);
	ASSERT_TRUE(server.start()) << server.output();
	struct Case
	{
		std::string Login, Password, Error;
	};
	const Case cases[] = {
	    {"", "x", "Bad login, it must not be empty"},
	    {"carl", "", "Bad password, it must not be empty"},
	    {std::string(21, 'c'), "x", "Bad login, it must be <= 20 char"},
	    {"carl", std::string(21, 'p'), "Bad password, it must be <= 20 char"},
	    {"root", "wrong", "Bad password"},
	    {"boss", "x", "Bad login, an admin login must already have an account"},
	    {"a\"b", "x", "Bad login, it must only contain letters, digits, '_', '-' or '.'"},
	};
	for (const Case &c : cases)
	{
		CWireClient cl;
		ASSERT_TRUE(cl.connect(ServerPort));
		cl.login(c.Login, c.Password);
		EXPECT_EQ(describe(cl.receiveEvents(Patience, "ERROR")), std::vector<std::string>{"ERROR " + c.Error})
		    << c.Login;
		EXPECT_TRUE(cl.isOpen());
	}
	CWireClient ok;
	ASSERT_TRUE(ok.connect(ServerPort));
	ok.login(std::string(20, 'c'), std::string(20, 'p'));
	EXPECT_EQ(describe(ok.receiveEvents(Patience, "CHAT")),
	          std::vector<std::string>{"CHAT " + std::string(20, 'c') + " comes in !"});
	CWireClient root;
	ASSERT_TRUE(root.connect(ServerPort));
	root.login("root", "rootpw");
	std::vector<CWireMessage> j = root.receiveEvents(Patience, "START_SESSION");
	ASSERT_GE(j.size(), 2u);
	EXPECT_EQ(readLogin(j[1]).Total, 100u) << "hand-written plain-text account";

	// COMMAND runs for the admin only; its output stays in the server's log.
	ok.send("COMMAND", CPayload().str("broadcast \"not for you\""));
	root.send("COMMAND", CPayload().str("broadcast \"from the admin\""));
	std::vector<std::string> heard;
	const auto admins = [&] { return std::find(heard.begin(), heard.end(), "CHAT from the admin") != heard.end(); };
	for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Patience);
	     !admins() && std::chrono::steady_clock::now() < until;)
		for (const std::string &h : describe(ok.receiveEvents(500, "CHAT")))
			heard.push_back(h);
	// Whatever the server did with ok's own COMMAND reached ok before the
	// answer to a PING sent after it.
	ok.send("PING");
	for (const std::string &h : describe(ok.receiveEvents(Patience, "PING")))
		heard.push_back(h);
	EXPECT_TRUE(admins());
	for (const std::string &h : heard)
		EXPECT_EQ(h.find("not for you"), std::string::npos);

	// An admin reaches the game's console only: NeL's quit stays the
	// operator's, alone or behind an allowed command.
	root.send("COMMAND", CPayload().str("quit"));
	root.send("COMMAND", CPayload().str("forceEnd; quit"));
	// Both refused once root's PING after them is answered.
	root.send("PING");
	CWireMessage pong;
	EXPECT_TRUE(root.receiveNamed("PING", pong, Patience));
	EXPECT_TRUE(server.running());
	EXPECT_TRUE(answersPing());
	EXPECT_NE(server.output().find("Command 'quit' is not allowed from an admin"), std::string::npos);
	// Quit with both still in the game: their balls go with the world (a
	// sanitizer build exits non-zero on anything left allocated).
	EXPECT_EQ(server.stop(), 0) << server.output();
	ok.close();
	root.close();
}

TEST(ServerEndToEnd, HostileInputLeavesTheServerRunning)
{
	CServerProcess server("NbWaitingPlayers = 1.0;\nTimeBeforeStart = 0.0;\nTimeBeforeCheck = 600000.0;\n"
	                      "Gravity = 0.0;\n");
	ASSERT_TRUE(server.start()) << server.output();

	// A player in a running session sends inputs that would upset the physics.
	CWireClient player;
	ASSERT_TRUE(player.connect(ServerPort));
	player.login("pat", "pw");
	std::vector<CWireMessage> j = player.receiveEvents(Patience, "START_SESSION");
	uint8_t id = selfId(j);
	ASSERT_TRUE(server.waitForVariable("SessionState", "Run")) << server.output();
	const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
	                     -std::numeric_limits<float>::infinity(), 3.4e38f};
	for (float f : bad)
		player.send("UPDATE", CPayload().u8(id).f32(f).f32(f).f32(f));
	player.send("OPEN_CLOSE");
	for (float f : bad)
		player.send("UPDATE", CPayload().u8(id).f32(f).f32(0.5f).f32(f));
	// Some physics steps with those inputs: a few ticks later.
	CWireMessage up;
	for (int tick = 0; tick < 5; ++tick)
		ASSERT_TRUE(player.receiveNamed("UPDATE", up, Patience));
	{
		CReader r(up.Payload);
		r.u16();
		ASSERT_EQ(r.u8(), 1);
		r.u8();
		for (int i = 0; i < 10; ++i)
			EXPECT_TRUE(std::isfinite(r.f32())) << i;
	}
	EXPECT_TRUE(answersPing());

	// Truncated messages: each is dropped; a peer that keeps at it is cut off.
	{
		CWireClient c;
		ASSERT_TRUE(c.connect(ServerPort));
		c.send("LOGIN", CPayload().str("half"));
		c.send("LOGIN", CPayload().u32(1000).raw({'a', 'b'}));
		c.send("CHAT");
		c.send("UPDATE", CPayload().u8(1));
		EXPECT_TRUE(answersPing());
		c.send("COMMAND");
		c.send("LOGIN");
		EXPECT_TRUE(c.closedByPeer(Patience));
	}
	// A block shorter than its header, and an unknown name.
	{
		CWireClient c;
		ASSERT_TRUE(c.connect(ServerPort));
		c.sendRaw({0, 0, 0, 3, 1, 2, 3});
		c.send("NO_SUCH_MESSAGE", CPayload().u32(7));
		EXPECT_TRUE(answersPing());
	}
	// Oversized: a block over the server's limit drops that connection only.
	{
		CWireClient c;
		ASSERT_TRUE(c.connect(ServerPort));
		std::vector<uint8_t> huge = encodeBlock("CHAT", CPayload().str(std::string(100 * 1024, 'x')).bytes());
		c.sendRaw(huge);
		EXPECT_TRUE(c.closedByPeer(Patience));
		EXPECT_TRUE(answersPing());
	}
	// Garbage bytes.
	{
		std::mt19937 rng(12345);
		for (int round = 0; round < 5; ++round)
		{
			CWireClient c;
			ASSERT_TRUE(c.connect(ServerPort));
			std::vector<uint8_t> junk(4096);
			for (uint8_t &b : junk)
				b = (uint8_t)rng();
			c.sendRaw(junk);
		}
		EXPECT_TRUE(answersPing());
	}
	// A client that never reads: its answers pile up until the server lets it go.
	{
		CWireClient c;
		ASSERT_TRUE(c.connect(ServerPort));
		std::vector<uint8_t> pings;
		std::vector<uint8_t> one = encodeBlock("PING", {});
		for (int i = 0; i < 20000; ++i)
			pings.insert(pings.end(), one.begin(), one.end());
		auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		bool sent = true;
		while (sent && c.isOpen() && std::chrono::steady_clock::now() < until)
		{
			sent = c.sendRaw(pings);
			if (!answersPing())
			{
				ADD_FAILURE() << "the server stopped answering others";
				break;
			}
		}
		EXPECT_FALSE(sent) << "the server went on queueing for a peer that never reads";
	}
	// Many quick connections.
	for (int i = 0; i < 300; ++i)
	{
		CWireClient c;
		ASSERT_TRUE(c.connect(ServerPort));
		if (i % 3 == 0)
			c.send("PING");
	}
	EXPECT_TRUE(answersPing());

	// The player's session went on through all of it, on the same connection.
	player.send("PING");
	CWireMessage pong;
	ASSERT_TRUE(player.receiveNamed("PING", pong, Patience));
	ASSERT_TRUE(player.receiveNamed("UPDATE", up, Patience));
	EXPECT_TRUE(player.isOpen());
	EXPECT_TRUE(server.running());
	player.close();
	waitUntilEveryoneLeft(server);
	EXPECT_EQ(server.stop(), 0) << server.output();
}
