// Spectators: logins listed in Spectators join without a ball, see what the
// players see, and change nothing of the game; what an older client sends
// from such a login is ignored.
#include "play_fixture.h"

#include "handlers.h"
#include "login.h"
#include "session.h"
#include "spectators.h"

#include <fstream>

namespace
{

// fakeSock turns 1, 2 and 3 into the ids 16, 32 and 48. Further connections in the tests use other
// numbers (4, 9, 98 and up), so no two of them clash.
const NLNET::TSockId Alice = fakeSock(1);
const NLNET::TSockId Bob = fakeSock(2);
const NLNET::TSockId Watcher = fakeSock(3);

// Every test starts with "watcher" and "boss" listed as spectators, and "boss" also in the admin
// list.
class SpectatorTest : public PlayTest
{
protected:
	void SetUp() override
	{
		PlayTest::SetUp();
		useSpectators("Spectators = { \"watcher\", \"boss\" };\n");
	}

	// The sample accounts and admin list, with the given extra keys.
	void useSpectators(const std::string &extra)
	{
		{
			// Opening the stream truncates the file, so a repeated call replaces the earlier
			// Spectators line. The inner block closes the stream, which flushes the text to disk
			// before load reads it.
			std::ofstream out(m_CfgPath);
			out << configText("\"watcher\", \"wpw\", \"12\", \"boss\", \"bpw\", \"0\"", "\"boss\"") << extra;
		}
		m_Cfg.load(m_CfgPath);
		initAccounts(m_Cfg);
	}

	// What a connection received: the names in order.
	std::vector<std::string> namesTo(NLNET::TSockId to)
	{
		std::vector<std::string> names;
		for (const CSent &s : sentTo(to))
			names.push_back(s.Name);
		return names;
	}

	CLoginInfo loginInfo(const CSent &s)
	{
		// Zeroed first, so a failed parse leaves empty fields to compare. The check is an EXPECT
		// because gtest's ASSERT macros can't be used in a function that returns a value.
		CLoginInfo info{};
		NLNET::CMessage in = s.input();
		EXPECT_TRUE(parseLoginAnswer(in, info));
		return info;
	}

	// The ids of the balls in an UPDATE, in message order. The interval is read only because the
	// parser needs somewhere to put it.
	std::vector<uint8> updateIds(const CSent &s)
	{
		NLNET::CMessage in = s.input();
		uint16 interval = 0;
		std::vector<CUpdateEntry> entries;
		EXPECT_TRUE(parseServerUpdate(in, interval, entries));
		std::vector<uint8> ids;
		for (const CUpdateEntry &e : entries)
			ids.push_back(e.Id);
		return ids;
	}

	// Takes the handler as a parameter, so one test can drive cbUpdate, cbOpenClose, cbChat or
	// cbCommand in the name of a chosen connection.
	void send(void (*cb)(NLNET::CMessage &, NLNET::TSockId, NLNET::CCallbackNetBase &), NLNET::CMessage &msg,
	          NLNET::TSockId from)
	{
		deliver(cb, msg, from);
	}
};

TEST_F(SpectatorTest, JoinsWithoutABallAndLearnsThePlayersPresent)
{
	login(Alice, "alice", "pw");
	login(Bob, "bob", "pw");
	// Drops what the players' own logins sent. Without this the checks below that Alice and Bob
	// received nothing would fail.
	SentMessages.clear();
	login(Watcher, "watcher", "wpw");

	EXPECT_EQ(NbPlayers, 2u);
	EXPECT_EQ(players().size(), 2u);
	EXPECT_EQ(spectatorCount(), 1u);
	std::vector<CSent> got = sentTo(Watcher);
	// Its own LOGIN comes first, then the welcome line, then one LOGIN for each player present.
	// This must be an ASSERT, since got is indexed up to 3 below.
	ASSERT_EQ(namesTo(Watcher), (std::vector<std::string>{"LOGIN", "CHAT", "LOGIN", "LOGIN"}));
	CLoginInfo self = loginInfo(got[0]);
	EXPECT_TRUE(self.Self);
	EXPECT_EQ(self.Id, SpectatorPlayerId);
	// The 12 is the third field of watcher's account in useSpectators: a spectator keeps its total
	// though it has no ball to score with.
	EXPECT_EQ(self.TotalScore, 12u);
	EXPECT_EQ(chatsTo(Watcher), (std::vector<std::string>{WelcomeLine}));
	EXPECT_EQ(loginInfo(got[2]).Name, "alice");
	EXPECT_EQ(loginInfo(got[3]).Name, "bob");
	// The players are told nothing.
	EXPECT_TRUE(sentTo(Alice).empty());
	EXPECT_TRUE(sentTo(Bob).empty());
}

TEST_F(SpectatorTest, AFullServerTakesSpectatorsUpToTheirBound)
{
	// Two start points give room for two players, so carol is turned away, while the watchers
	// after her still get in.
	setStartPoints(2);
	login(Alice, "alice", "pw");
	login(Bob, "bob", "pw");
	login(fakeSock(9), "carol", "pw");
	EXPECT_EQ(errorsTo(fakeSock(9)), (std::vector<std::string>{"Server full, 2 players connected"}));
	// One account fills all 32 places from connections 100 to 131, so the same login may watch
	// many times over.
	for (uint32 i = 0; i < MaxSpectators; ++i)
		login(fakeSock(100 + i), "watcher", "wpw");
	EXPECT_EQ(spectatorCount(), MaxSpectators);
	login(fakeSock(99), "watcher", "wpw");
	EXPECT_EQ(errorsTo(fakeSock(99)), (std::vector<std::string>{"Server full, 32 spectators connected"}));
	EXPECT_EQ(spectatorCount(), MaxSpectators);
	// A spectator's login is checked like any other.
	login(fakeSock(98), "watcher", "nope");
	// The spectator places are still full here, so this answer also shows that the password is
	// checked before the room.
	EXPECT_EQ(errorsTo(fakeSock(98)), (std::vector<std::string>{"Bad password"}));
	EXPECT_EQ(NbPlayers, 2u);
}

TEST_F(SpectatorTest, SeesWhatPlayersSeeButCountsInNoSession)
{
	const NLMISC::TTime T0 = FakeNow;
	tickAt(T0);
	login(Alice, "alice", "pw");
	login(Watcher, "watcher", "wpw");
	SentMessages.clear();
	// One player and a spectator: no session for NbWaitingPlayers 2.
	tickAt(T0 + 101);
	EXPECT_EQ(SessionState, "WaitingPlayers");
	ASSERT_EQ(namesTo(Watcher), (std::vector<std::string>{"UPDATE"}));
	EXPECT_EQ(updateIds(sentTo(Watcher)[0]), (std::vector<uint8>{1}));
	// Alice gets a DEBUG that the watcher does not, which is why it is filtered out of her list
	// below.
	EXPECT_EQ(namesTo(Alice), (std::vector<std::string>{"UPDATE", "DEBUG"}));
	EXPECT_TRUE(sentTo(Watcher)[0].Flushed);

	// A newcomer, a session, a toggle, chat, the end, a leaver: each as a
	// player with a connection gets it.
	SentMessages.clear();
	login(Bob, "bob", "pw");
	// Bob makes two players, enough to leave WaitingPlayers; the watcher had not counted towards
	// that at the tick before.
	tickAt(T0 + 202);
	EXPECT_EQ(SessionState, "WaitStarting");
	tickAt(T0 + 202 + 3001);
	NLNET::CMessage m;
	buildOpenCloseRequest(m);
	send(cbOpenClose, m, Bob);
	buildChat(m, "hi");
	send(cbChat, m, Alice);
	ForceEnd = true;
	tickAt(T0 + 202 + 3001 + 2001);
	EXPECT_EQ(SessionState, "Finished");
	cbDisconnect(Bob, nullptr);

	std::vector<std::string> toAlice, toWatcher;
	// Only Alice's list is rid of DEBUG. One sent to the watcher would stay in its list and break
	// the comparison.
	for (const std::string &n : namesTo(Alice))
		if (n != "UPDATE" && n != "DEBUG")
			toAlice.push_back(n);
	for (const std::string &n : namesTo(Watcher))
		if (n != "UPDATE")
			toWatcher.push_back(n);
	EXPECT_EQ(toWatcher, toAlice);
	// Equal lists could both be empty, so the names are spelled out too. The first LOGIN and CHAT
	// are Bob's arrival, the middle CHAT is Alice's "hi", and the last two are Bob leaving.
	EXPECT_EQ(toWatcher, (std::vector<std::string>{"LOGIN", "CHAT", "START_SESSION", "OPEN_CLOSE", "CHAT",
	                                               "END_SESSION", "LOGOUT", "CHAT"}));
	EXPECT_EQ(chatsTo(Watcher), chatsTo(Alice));
	EXPECT_TRUE(sentTo(Watcher, "DEBUG").empty());
	std::vector<CSent> end = sentTo(Watcher, "END_SESSION");
	ASSERT_EQ(end.size(), 1u);
	NLNET::CMessage in = end[0].input();
	std::vector<CScoreEntry> scores;
	ASSERT_TRUE(parseEndSession(in, scores));
	// Alice has id 1 and Bob id 2; the spectator gets no score entry.
	ASSERT_EQ(scores.size(), 2u);
	EXPECT_EQ(scores[0].Id, 1);
	EXPECT_EQ(scores[1].Id, 2);
	// UPDATE was left out of the lists above, so its content is checked here: no entry may carry
	// the spectator id.
	for (const CSent &u : sentTo(Watcher, "UPDATE"))
		for (uint8 id : updateIds(u))
			EXPECT_NE(id, SpectatorPlayerId);
}

TEST_F(SpectatorTest, ChatsAndRunsCommandsAsItsLoginAllows)
{
	login(Alice, "alice", "pw");
	login(Watcher, "watcher", "wpw");
	login(fakeSock(4), "boss", "bpw");
	SentMessages.clear();
	NLNET::CMessage m;
	buildChat(m, "nice roll");
	send(cbChat, m, Watcher);
	// The line reaches the player, the sender itself and the other spectator alike.
	for (NLNET::TSockId to : {Alice, Watcher, fakeSock(4)})
		EXPECT_EQ(chatsTo(to), (std::vector<std::string>{"watcher> nice roll"}));

	struct
	{
		NLNET::TSockId From;
		bool Runs;
	} commands[] = {{Watcher, false}, {fakeSock(4), true}};
	for (const auto &c : commands)
	{
		// Reset for each sender, so that a true left by one case can't pass for the next one's
		// result.
		ForceEnd = false;
		buildCommand(m, "forceEnd");
		send(cbCommand, m, c.From);
		EXPECT_EQ(ForceEnd, c.Runs);
	}
}

TEST_F(SpectatorTest, WhatAnOlderClientSendsFromASpectatorLoginChangesNothing)
{
	login(Alice, "alice", "pw");
	login(Watcher, "watcher", "wpw");
	// With the start time already past and Alice's ball not frozen, neither can be what keeps
	// Input and Open unchanged below.
	StartTime = FakeNow - 1;
	EndTime = 0;
	Client *alice = player("alice");
	alice->Frozen = false;
	SentMessages.clear();

	// An older client takes id 0 for its own ball and steers it, toggles it,
	// and may log in again.
	NLNET::CMessage m;
	buildClientUpdate(m, SpectatorPlayerId, 1, 1, 0);
	send(cbUpdate, m, Watcher);
	// The same steering again, now naming Alice's ball: the sending connection decides, not the id
	// in the message.
	buildClientUpdate(m, alice->Id, 1, 1, 0);
	send(cbUpdate, m, Watcher);
	buildOpenCloseRequest(m);
	send(cbOpenClose, m, Watcher);
	// A second login on a connection that already watches makes no player, and the connection
	// stays a spectator.
	login(Watcher, "alice2", "pw");
	EXPECT_EQ(alice->Input[0], 0);
	EXPECT_FALSE(alice->Open);
	// Not even an error goes back to the sender.
	EXPECT_TRUE(SentMessages.empty());
	EXPECT_EQ(NbPlayers, 1u);
	EXPECT_EQ(spectatorCount(), 1u);

	// Leaving tells nobody.
	cbDisconnect(Watcher, nullptr);
	EXPECT_EQ(spectatorCount(), 0u);
	EXPECT_TRUE(SentMessages.empty());
}

TEST_F(SpectatorTest, WithoutTheKeyEveryLoginPlaysAndAKeyOfAnotherTypeIsRefused)
{
	struct
	{
		const char *Extra;
		bool Spectates;
	} configs[] = {
	    {"", false},
	    {"Spectators = {};\n", false},
	    {"Spectators = { \"watcher\" };\n", true},
	};
	for (const auto &c : configs)
	{
		useSpectators(c.Extra);
		// The account exists in all three configs, so the Spectators key alone decides whether
		// this login gets a ball.
		login(Watcher, "watcher", "wpw");
		EXPECT_EQ(spectatorCount(), c.Spectates ? 1u : 0u) << c.Extra;
		EXPECT_EQ(NbPlayers, c.Spectates ? 0u : 1u) << c.Extra;
		// Both counts must be back at 0 before the next config, whose expected values assume an
		// empty server.
		cbDisconnect(Watcher, nullptr);
		EXPECT_EQ(NbPlayers, 0u);
		EXPECT_EQ(spectatorCount(), 0u);
	}
	// A key that is not a list of logins stops the start, as Admin does.
	EXPECT_THROW(useSpectators("Spectators = 3;\n"), NLMISC::EBadType);
}

}  // namespace
