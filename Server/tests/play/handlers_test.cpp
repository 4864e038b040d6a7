/*
 * Hands network messages to the server's callbacks as if they had come from fake connections, then
 * checks the players' state and the messages sent in return. The fixture logs in alice and bob on
 * connections 1 and 2, and each helper builds one kind of message and delivers it to its callback.
 * The sender is known by its connection, so a test changes the socket to play another player or a
 * stranger. Steering and toggling also depend on the session's times, which runSession sets
 * relative to FakeNow.
 */
#include "play_fixture.h"

#include "handlers.h"
#include "session.h"

#include <cmath>
#include <limits>

namespace
{

class HandlersTest : public PlayTest
{
protected:
	void SetUp() override
	{
		PlayTest::SetUp();
		useConfig("", "\"root\"");
		// The admin needs an account of its own.
		m_Cfg.getVar("Accounts").setAsString("root", 0);
		m_Cfg.getVar("Accounts").setAsString("rootpw", 1);
		m_Cfg.getVar("Accounts").setAsString("0", 2);
		login(fakeSock(1), "alice", "pw");
		login(fakeSock(2), "bob", "pw");
		alice = player("alice");
		bob = player("bob");
		// The logins sent messages of their own; a test should find only those it causes.
		SentMessages.clear();
	}

	void runSession()
	{
		// Play is on when StartTime lies in the past and EndTime is 0. The balls must also be
		// unfrozen, or steering and toggling are refused.
		StartTime = FakeNow - 1;
		EndTime = 0;
		for (Client *c : players())
		{
			c->Frozen = false;
			c->Playing = true;
		}
	}

	// The id is given apart from the connection, so that a test can send one that does not belong
	// to the sender.
	void update(NLNET::TSockId from, uint8 id, float a, float b, float c)
	{
		NLNET::CMessage msg;
		buildClientUpdate(msg, id, a, b, c);
		deliver(cbUpdate, msg, from);
	}

	void toggle(NLNET::TSockId from)
	{
		NLNET::CMessage msg;
		buildOpenCloseRequest(msg);
		deliver(cbOpenClose, msg, from);
	}

	void chat(NLNET::TSockId from, const std::string &text)
	{
		NLNET::CMessage msg;
		buildChat(msg, text);
		deliver(cbChat, msg, from);
	}

	void command(NLNET::TSockId from, const std::string &line)
	{
		NLNET::CMessage msg;
		buildCommand(msg, line);
		deliver(cbCommand, msg, from);
	}

	std::vector<float> input(Client *c) { return {c->Input[0], c->Input[1], c->Input[2]}; }

	// These point at the records in the player list and are valid only until that player leaves.
	Client *alice = nullptr;
	Client *bob = nullptr;
};

typedef std::vector<float> V;

}  // namespace

TEST_F(HandlersTest, UpdateOnlyDuringPlayAndOnlyForOwnBall)
{
	// Countdown: START_SESSION sent, play not begun.
	StartTime = FakeNow + 500;
	// Unfrozen, so that the clock alone is the reason for the refusal.
	alice->Frozen = false;
	update(fakeSock(1), alice->Id, 1, 2, 0);
	EXPECT_EQ(input(alice), V({0, 0, 0}));

	// After the end.
	StartTime = FakeNow - 10;
	EndTime = FakeNow - 5;
	update(fakeSock(1), alice->Id, 1, 2, 0);
	EXPECT_EQ(input(alice), V({0, 0, 0}));

	runSession();
	// Another player's id from alice's connection moves nobody.
	update(fakeSock(1), bob->Id, 1, 2, 0);
	EXPECT_EQ(input(bob), V({0, 0, 0}));
	EXPECT_EQ(input(alice), V({0, 0, 0}));
	// An unknown id and an unknown connection neither.
	update(fakeSock(1), 200, 1, 2, 0);
	update(fakeSock(9), alice->Id, 1, 2, 0);
	EXPECT_EQ(input(alice), V({0, 0, 0}));

	// Closed ball: scaled by CloseAccelCoef (100).
	update(fakeSock(1), alice->Id, 1, 2, 0);
	EXPECT_EQ(input(alice), V({100, 200, 0}));
	// Open ball: stored as it came.
	bob->Open = true;
	update(fakeSock(2), bob->Id, 0.5f, 0, 0.3f);
	EXPECT_EQ(input(bob), V({0.5f, 0, 0.3f}));
}

TEST_F(HandlersTest, UpdateValuesThatWouldUpsetThePhysicsAreRefusedOrBounded)
{
	runSession();
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float inf = std::numeric_limits<float>::infinity();
	// Puts a known input in place, 1 x 100 on each axis. The three refused messages below must
	// leave it as it is, including the axes whose values were finite.
	update(fakeSock(1), alice->Id, 1, 1, 1);
	update(fakeSock(1), alice->Id, nan, 0, 0);
	update(fakeSock(1), alice->Id, 0, inf, 0);
	update(fakeSock(1), alice->Id, 0, 0, -inf);
	EXPECT_EQ(input(alice), V({100, 100, 100})) << "non-finite inputs are dropped whole";
	EXPECT_TRUE(m_Log.contains("not a finite number"));

	update(fakeSock(1), alice->Id, 1e30f, -1e30f, 3);
	// With a coefficient of 100 a closed ball stops at 1000 either way, ten times the coefficient,
	// while 3 is within bounds and gives 300.
	EXPECT_EQ(input(alice), V({1000, -1000, 300}));

	// A huge but finite coefficient (an admin may set one) keeps the torque
	// finite: an infinite one aborts the physics.
	CloseAccelCoef.set(3e38f);
	// 10 x 3e38 is 3e39, past the largest float of about 3.4e38, so a plain product would be
	// infinite.
	update(fakeSock(1), alice->Id, 10, -10, 1);
	for (float v : input(alice))
		EXPECT_TRUE(std::isfinite(v)) << v;
	EXPECT_GT(input(alice)[0], 1e38f);
	EXPECT_LT(input(alice)[1], -1e38f);
	CloseAccelCoef.set(100);
	// Sets the input that the truncated message at the end has to leave unchanged.
	update(fakeSock(1), alice->Id, 1e30f, -1e30f, 3);

	bob->Open = true;
	update(fakeSock(2), bob->Id, 1e30f, 0, 7);
	// On an open ball the third value is held between 0 and 1, so 7 becomes 1 and -0.5 becomes 0.
	// On the first axis 1e30 comes down to 1000, and -2 passes as it is.
	EXPECT_EQ(input(bob), V({1000, 0, 1}));
	update(fakeSock(2), bob->Id, -2, 0, -0.5f);
	EXPECT_EQ(input(bob), V({-2, 0, 0}));

	// A truncated UPDATE is dropped.
	NLNET::CMessage shortMsg("UPDATE");
	uint8 id = alice->Id;
	// Only the id is written, so reading the three floats runs past the end of the message. The
	// callback must handle that itself and let no exception out.
	shortMsg.serial(id);
	EXPECT_NO_THROW(deliver(cbUpdate, shortMsg, fakeSock(1)));
	EXPECT_EQ(input(alice), V({1000, -1000, 300}));
}

TEST_F(HandlersTest, OpenCloseWithinTheLimitEchoedToEveryone)
{
	toggle(fakeSock(1));
	EXPECT_TRUE(m_Log.contains("can't open close, no session"));
	EXPECT_TRUE(SentMessages.empty());

	runSession();
	dBodySetLinearVel(alice->Body, 3, 4, -10);
	dBodySetAngularVel(alice->Body, 1, 2, 3);
	// Gives alice an input, so that the test can see which toggle clears it.
	update(fakeSock(1), alice->Id, 1, 1, 1);

	toggle(fakeSock(1));
	EXPECT_TRUE(alice->Open);
	EXPECT_TRUE(m_Log.contains("player alice open"));
	const dReal *v = dBodyGetLinearVel(alice->Body);
	// Opening stops the fall and keeps the horizontal motion: (3, 4, -10) becomes (3, 4, 0).
	EXPECT_EQ(V({(float)v[0], (float)v[1], (float)v[2]}), V({3, 4, 0}));
	const dReal *w = dBodyGetAngularVel(alice->Body);
	EXPECT_EQ(V({(float)w[0], (float)w[1], (float)w[2]}), V({0, 0, 0}));
	// ODE stores the rotation as rows of four values, so the diagonal is at 0, 5 and 10. Ones
	// there and zeros beside them mean that the ball was turned back upright.
	const dReal *r = dBodyGetRotation(alice->Body);
	EXPECT_EQ(V({(float)r[0], (float)r[5], (float)r[10], (float)r[1], (float)r[2], (float)r[4]}),
	          V({1, 1, 1, 0, 0, 0}));
	for (NLNET::TSockId s : {fakeSock(1), fakeSock(2)})
	{
		std::vector<CSent> oc = sentTo(s, "OPEN_CLOSE");
		ASSERT_EQ(oc.size(), 1u);
		NLNET::CMessage in = oc[0].input();
		uint8 id = 0;
		ASSERT_TRUE(parseOpenCloseAnswer(in, id));
		EXPECT_EQ(id, alice->Id);
	}

	// Closing keeps the velocity.
	dBodySetLinearVel(alice->Body, 1, 1, -5);
	toggle(fakeSock(1));
	EXPECT_FALSE(alice->Open);
	EXPECT_EQ((float)dBodyGetLinearVel(alice->Body)[2], -5.0f);
	EXPECT_EQ(input(alice), V({100, 100, 100})) << "toggles below the limit keep the input";

	// The third reaches MaxOpenClose: spin and input go.
	dBodySetAngularVel(alice->Body, 1, 1, 1);
	// Open, close, open: the last toggle allowed leaves the ball open, and from then on it can
	// neither close nor steer.
	toggle(fakeSock(1));
	EXPECT_EQ(alice->NbOpenClose, 3u);
	EXPECT_EQ(input(alice), V({0, 0, 0}));
	EXPECT_EQ((float)dBodyGetAngularVel(alice->Body)[0], 0.0f);
	update(fakeSock(1), alice->Id, 1, 1, 1);
	EXPECT_EQ(input(alice), V({0, 0, 0})) << "no steering once out of toggles";

	SentMessages.clear();
	toggle(fakeSock(1));
	EXPECT_TRUE(m_Log.contains("player alice try to close but can't"));
	EXPECT_TRUE(SentMessages.empty());
	EXPECT_TRUE(alice->Open);
}

TEST_F(HandlersTest, FrozenBallCanNeitherSteerNorToggle)
{
	runSession();
	// The session is running, so being frozen is the only reason left to refuse bob.
	bob->Frozen = true;
	toggle(fakeSock(2));
	EXPECT_TRUE(m_Log.contains("player bob try to open but is frozzen"));
	EXPECT_FALSE(bob->Open);
	update(fakeSock(2), bob->Id, 1, 1, 1);
	EXPECT_EQ(input(bob), V({0, 0, 0}));
	EXPECT_TRUE(SentMessages.empty());
}

TEST_F(HandlersTest, ChatGoesToEveryoneAsNameAndText)
{
	ASSERT_TRUE(addClient("dummy", NLNET::InvalidSockId, 0));
	SentMessages.clear();
	chat(fakeSock(2), "hi");
	EXPECT_EQ(chatsTo(fakeSock(1)), std::vector<std::string>{"bob> hi"});
	EXPECT_EQ(chatsTo(fakeSock(2)), std::vector<std::string>{"bob> hi"});
	// Two messages for three players: the dummy has no connection.
	EXPECT_EQ(SentMessages.size(), 2u);

	SentMessages.clear();
	chat(fakeSock(7), "from nowhere");
	EXPECT_TRUE(SentMessages.empty());

	// Over-long lines and floods are dropped.
	chat(fakeSock(1), std::string(201, 'x'));
	EXPECT_TRUE(SentMessages.empty());
	// 200 characters is the longest line accepted.
	chat(fakeSock(1), std::string(200, 'x'));
	EXPECT_EQ(chatsTo(fakeSock(2)).size(), 1u);
	for (int i = 0; i < 20; ++i)
		chat(fakeSock(1), "spam");
	// The count includes the 200-character line, so fewer than 7 of the 20 get through. The test
	// does not move the clock during the loop; the 3 seconds added next restore enough allowance
	// for another line.
	EXPECT_LT(chatsTo(fakeSock(2)).size(), 8u);
	FakeNow += 3000;
	SentMessages.clear();
	chat(fakeSock(1), "later");
	EXPECT_EQ(chatsTo(fakeSock(2)), std::vector<std::string>{"alice> later"});
}

TEST_F(HandlersTest, CommandsRunOnlyForAdminLogins)
{
	command(fakeSock(1), "forceEnd");
	EXPECT_FALSE(ForceEnd);

	login(fakeSock(3), "root", "rootpw");
	ASSERT_EQ(players().size(), 3u);
	command(fakeSock(3), "forceEnd");
	EXPECT_TRUE(ForceEnd);

	// An admin kicking itself: its record goes while the handler runs.
	uint8 rootId = player("root")->Id;
	command(fakeSock(3), "kick " + std::to_string(rootId));
	EXPECT_EQ(players().size(), 2u);
	// Malformed COMMAND from an admin is dropped.
	login(fakeSock(4), "root", "rootpw");
	// It holds no text, so reading the command line fails. This second login as root is possible
	// because the kick removed the first.
	NLNET::CMessage bad("COMMAND");
	EXPECT_NO_THROW(deliver(cbCommand, bad, fakeSock(4)));
}

TEST_F(HandlersTest, PingAnsweredAtOnceAndStrangersChangeNothing)
{
	NLNET::CMessage ping;
	buildPing(ping);
	// Connection 8 has not logged in: a PING needs no player.
	deliver(cbPing, ping, fakeSock(8));
	ASSERT_EQ(SentMessages.size(), 1u);
	EXPECT_EQ(SentMessages[0].Name, "PING");
	EXPECT_EQ(SentMessages[0].To, fakeSock(8));
	EXPECT_TRUE(SentMessages[0].Flushed);

	SentMessages.clear();
	cbConnect(fakeSock(8), nullptr);
	EXPECT_TRUE(m_Log.contains("cbConnect from: "));
	// No player belongs to this connection, so nobody is told of a departure. Alice's leaving,
	// below, sends bob one LOGOUT.
	cbDisconnect(fakeSock(8), nullptr);
	EXPECT_TRUE(SentMessages.empty());
	EXPECT_EQ(players().size(), 2u);

	cbDisconnect(fakeSock(1), nullptr);
	EXPECT_EQ(players().size(), 1u);
	EXPECT_EQ(sentTo(fakeSock(2), "LOGOUT").size(), 1u);
}

TEST_F(HandlersTest, CallbackArrayInItsOrder)
{
	// Asserted first, because the loop reads six entries of the array.
	ASSERT_EQ(CallbackArraySize, 6u);
	const char *names[] = {"PING", "LOGIN", "UPDATE", "CHAT", "COMMAND", "OPEN_CLOSE"};
	NLNET::TMsgCallback cbs[] = {cbPing, cbLogin, cbUpdate, cbChat, cbCommand, cbOpenClose};
	for (int i = 0; i < 6; ++i)
	{
		EXPECT_STREQ(CallbackArray[i].Key, names[i]);
		EXPECT_EQ(CallbackArray[i].Callback, cbs[i]);
	}
}

TEST_F(HandlersTest, DisconnectionForgetsAllThatWasKeptAboutTheConnection)
{
	// Connection ids are never reused by the network; tests reuse them, so a
	// record that outlived its connection would show here.
	NLNET::TSockId s = fakeSock(5);
	// A CHAT without text is malformed. It is delivered once before and once after a
	// disconnection, to show that the count of such messages starts again at 1.
	NLNET::CMessage bad("CHAT");
	for (int i = 0; i < 3; ++i)
		login(s, "carl", "");
	// The password is acceptable this time, but the connection has used up its tries and is
	// ignored.
	login(s, "carl", "pw");
	EXPECT_EQ(players().size(), 2u) << "three refusals silence the connection";
	cbDisconnect(s, nullptr);

	login(s, "carl", "pw");
	ASSERT_EQ(players().size(), 3u);
	for (int i = 0; i < 10; ++i)
		chat(s, "flood");
	deliver(cbChat, bad, s);
	cbDisconnect(s, nullptr);
	EXPECT_EQ(players().size(), 2u) << "its player goes with it";
	EXPECT_EQ(findClientBySocket(s), nullptr);

	m_Log.clear();
	login(s, "carl", "pw");
	ASSERT_EQ(players().size(), 3u);
	deliver(cbChat, bad, s);
	EXPECT_TRUE(m_Log.contains("(1 so far)"));
	SentMessages.clear();
	// The flood used up the allowance of the earlier connection. Five lines getting through mean
	// that this one began with a full allowance.
	for (int i = 0; i < 5; ++i)
		chat(s, "line");
	EXPECT_EQ(chatsTo(fakeSock(1)).size(), 5u) << "a full chat burst";
}
