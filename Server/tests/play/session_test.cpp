/*
 * Plays sessions by moving the fake clock tick by tick, and checks the state texts, the messages,
 * the scores and the saved totals. SessionTest loads two accounts and sets velocities by hand,
 * while FrozenBallSessionTest adds boxes and water and runs physics passes between the ticks. With
 * the fixture's settings a session needs two players, counts down 3000 ms, tests for its end from
 * 2000 ms into play and waits 5000 ms before the next. The delays in the tests are chosen just
 * before or after those limits.
 */
#include "play_fixture.h"

#include "handlers.h"
#include "session.h"

namespace
{

class SessionTest : public PlayTest
{
protected:
	void SetUp() override
	{
		PlayTest::SetUp();
		useConfig("\"alice\", \"pw\", \"100\", \"bob\", \"pw\", \"5\"");
		T0 = FakeNow;
		tickAt(T0);  // starts the grid; ticks run once the clock is past it
		// A tick runs only once the clock is past a grid point, not on it. One extra millisecond
		// makes after(100) land on T0 + 101, past T0 + 100.
		Last = T0 + 1;
	}

	// A tick ms after the previous one (at least 100 so it runs).
	void after(NLMISC::TTime ms)
	{
		Last += ms;
		tickAt(Last);
	}

	float gravityZ()
	{
		dVector3 g;
		dWorldGetGravity(World, g);
		return (float)g[2];
	}

	// Expects exactly one END_SESSION for the connection, so a test that plays a second session
	// must clear SentMessages in between. Without a message the list is empty and the caller's
	// size check fails.
	std::vector<CScoreEntry> endSessionTo(NLNET::TSockId s)
	{
		std::vector<CSent> m = sentTo(s, "END_SESSION");
		EXPECT_EQ(m.size(), 1u);
		std::vector<CScoreEntry> e;
		if (!m.empty())
		{
			NLNET::CMessage in = m[0].input();
			EXPECT_TRUE(parseEndSession(in, e));
		}
		return e;
	}

	void startWithTwo()
	{
		login(fakeSock(1), "alice", "pw");
		login(fakeSock(2), "bob", "pw");
		after(100);
		// A failed assertion leaves just this helper; the test that called it goes on.
		ASSERT_EQ(SessionState, "WaitStarting");
	}

	NLMISC::TTime T0 = 0, Last = 0;
};

}  // namespace

TEST_F(SessionTest, WholeCycleThroughItsStateTexts)
{
	EXPECT_EQ(SessionState, "WaitingPlayers");
	login(fakeSock(1), "alice", "pw");
	after(100);
	EXPECT_EQ(SessionState, "WaitingPlayers") << "one player of two";
	EXPECT_TRUE(sentTo(fakeSock(1), "START_SESSION").empty());
	// 18 bytes plus 41 for each player, so 59 with one player.
	EXPECT_EQ(UpdatePacketSize, 18u + 41u);

	login(fakeSock(2), "bob", "pw");
	Client *alice = player("alice"), *bob = player("bob");
	// Speed, open state and open count are changed first, so that the checks below show the start
	// of the session resetting them.
	dBodySetLinearVel(alice->Body, 5, 5, 5);
	alice->NbOpenClose = 2;
	alice->Open = true;
	SentMessages.clear();
	after(100);
	EXPECT_EQ(SessionState, "WaitStarting");
	EXPECT_TRUE(m_Log.contains("Session starts with 2 player(s): alice, bob"));
	for (NLNET::TSockId s : {fakeSock(1), fakeSock(2)})
	{
		std::vector<CSent> st = sentTo(s, "START_SESSION");
		ASSERT_EQ(st.size(), 1u);
		NLNET::CMessage in = st[0].input();
		float countdown = 0;
		ASSERT_TRUE(parseStartSession(in, countdown));
		EXPECT_EQ(countdown, 3000.0f);
	}
	// Play begins 3000 ms after the tick that started the countdown, not after the logins.
	const NLMISC::TTime start = Last + 3000;
	EXPECT_EQ(StartTime, start);
	EXPECT_EQ((float)dBodyGetPosition(alice->Body)[0], 0.0f);
	EXPECT_EQ((float)dBodyGetPosition(bob->Body)[0], 10.0f);
	EXPECT_EQ((float)dGeomGetPosition(bob->Geom)[2], 50.0f);
	EXPECT_EQ((float)dBodyGetLinearVel(alice->Body)[0], 0.0f);
	EXPECT_TRUE(alice->Playing && !alice->Frozen && !alice->Open);
	EXPECT_EQ(alice->NbOpenClose, 0u);
	EXPECT_EQ(gravityZ(), 0.0f);
	EXPECT_FALSE(sessionRunning());

	after(2950);  // 50 ms before play
	EXPECT_EQ(SessionState, "WaitStarting");
	EXPECT_EQ(gravityZ(), 0.0f);
	// 2950 + 110 is 3060, so this tick is 60 ms into play. Gravity comes on at this change of
	// state, having been zero through the countdown.
	after(110);
	EXPECT_EQ(SessionState, "Run");
	EXPECT_EQ(gravityZ(), -9.8f);
	EXPECT_TRUE(sessionRunning());

	// A ball still rolling keeps the session going past the check time.
	dBodySetLinearVel(bob->Body, 2, 0, 0);
	// One millisecond past the 2000 ms before the end test, set from the start time and not added
	// to the last tick.
	Last = start + 2001;
	tickAt(Last);
	EXPECT_EQ(SessionState, "RunAndTest");
	dBodySetLinearVel(bob->Body, 0, 0, 0);
	// The rolling sample stays in the ten-sample history for nine more ticks.
	for (int i = 0; i < 9; ++i)
	{
		after(100);
		ASSERT_EQ(SessionState, "RunAndTest") << i;
	}
	// The scores are set before the tick that drops the rolling sample, because that tick ends the
	// session and adds them to the totals.
	alice->Score = 30;
	bob->Score = 0;
	after(100);
	EXPECT_EQ(SessionState, "Finished");
	EXPECT_EQ(EndTime, Last);
	EXPECT_FALSE(sessionRunning());
	std::vector<CScoreEntry> e = endSessionTo(fakeSock(2));
	ASSERT_EQ(e.size(), 2u);
	EXPECT_EQ(e[0].Id, alice->Id);
	EXPECT_EQ(e[0].Score, 30u);
	// Alice's saved 100 plus 30 from this session; bob keeps his 5.
	EXPECT_EQ(e[0].TotalScore, 130u);
	EXPECT_EQ(e[1].TotalScore, 5u);
	EXPECT_TRUE(m_Log.contains("Session ended, 2 player(s): alice 30 (total 130), bob 0 (total 5)"));
	std::vector<std::string> acc = savedAccounts();
	EXPECT_EQ(acc[2], "130");
	EXPECT_EQ(acc[5], "5");

	after(4950);
	EXPECT_EQ(SessionState, "Finished");
	// 4950 + 100 passes the 5000 ms wait. The state text is now WaitingPlayer, without the s it
	// has at SetUp.
	after(100);
	EXPECT_EQ(SessionState, "WaitingPlayer");
	EXPECT_EQ(StartTime, 0);
	EXPECT_EQ(EndTime, 0);
	after(100);
	EXPECT_EQ(SessionState, "WaitStarting") << "a new session with the same two";
}

// A forced end set before the start is dropped, and one set during the countdown is kept. It still
// takes effect only at the first end test: the ticks are 100, 1100 and 2100 ms into play, and the
// last is the first one past 2000.
TEST_F(SessionTest, ForceEndWaitsForTheFirstEndTest)
{
	ForceEnd = true;  // while waiting: cleared by the start
	startWithTwo();
	EXPECT_FALSE(ForceEnd);
	Client *alice = player("alice");
	dBodySetLinearVel(alice->Body, 0, 50, 0);

	ForceEnd = true;  // during the countdown
	after(3100);
	EXPECT_EQ(SessionState, "Run");
	after(1000);
	EXPECT_EQ(SessionState, "Run");
	EXPECT_TRUE(ForceEnd);
	after(1000);
	EXPECT_EQ(SessionState, "Finished") << "moving ball, but the end was forced";
	EXPECT_FALSE(ForceEnd);
	EXPECT_EQ(endSessionTo(fakeSock(1)).size(), 2u);
	// The end of the session also stops the ball that was still moving.
	EXPECT_EQ((float)dBodyGetLinearVel(alice->Body)[1], 0.0f);
}

namespace
{
std::string SessionCfgPath;
std::string AliceTotalAtEndSession;

// Reads alice's total from disk at the moment the first END_SESSION is sent; later ones don't
// overwrite it. The message is then recorded as the fixture's sink would, so that endSessionTo
// still works.
void recordTotalAtEndSession(NLNET::CMessage &msg, NLNET::TSockId to, bool flush)
{
	if (msg.getName() == "END_SESSION" && AliceTotalAtEndSession.empty())
	{
		NLMISC::CConfigFile f;
		f.load(SessionCfgPath);
		AliceTotalAtEndSession = f.getVar("Accounts").asString(2);
	}
	SentMessages.push_back(
	    CSent{to, msg.getName(), std::vector<uint8>(msg.buffer(), msg.buffer() + msg.length()), flush});
}
}  // namespace

TEST_F(SessionTest, EndSessionGoesOutOnceTheTotalsAreOnDiskOrTheirSaveFailed)
{
	SessionCfgPath = m_CfgPath;
	AliceTotalAtEndSession.clear();
	setMessageSink(recordTotalAtEndSession);
	startWithTwo();
	player("alice")->Score = 7;
	// Set after startWithTwo, since the start of a session clears it.
	ForceEnd = true;
	after(3100);
	after(2100);
	ASSERT_EQ(SessionState, "Finished");
	// 100 + 7 is already in the file when the message goes out, so players aren't told of totals
	// before they are stored.
	EXPECT_EQ(AliceTotalAtEndSession, "107");
	EXPECT_EQ(endSessionTo(fakeSock(1)).size(), 2u);

	// A save that fails still ends the session for the players, with a warning.
	after(5100);
	after(100);
	ASSERT_EQ(SessionState, "WaitStarting");
	// The first session's END_SESSION is still recorded, and endSessionTo accepts one per
	// connection.
	SentMessages.clear();
	ASSERT_TRUE(m_Dir.remove());
	ForceEnd = true;
	after(3100);
	after(2100);
	ASSERT_EQ(SessionState, "Finished");
	EXPECT_EQ(endSessionTo(fakeSock(2)).size(), 2u);
	EXPECT_TRUE(m_Log.contains("The session's totals could not be saved"));
}

// Carl joins too late to play, so his speed of 100 doesn't hold up the end. His score is still
// reported and saved: his new account is the third triple, with 0 + 7 at index 8.
TEST_F(SessionTest, PlayersNotPlayingNeverKeepTheSessionGoing)
{
	startWithTwo();
	login(fakeSock(3), "carl", "pw");  // joins during the countdown
	Client *carl = player("carl");
	EXPECT_FALSE(carl->Playing);
	dBodySetLinearVel(carl->Body, 100, 0, 0);
	carl->Score = 7;
	after(3100);
	after(2000);
	EXPECT_EQ(SessionState, "Finished");
	std::vector<CScoreEntry> e = endSessionTo(fakeSock(3));
	ASSERT_EQ(e.size(), 3u);
	EXPECT_EQ(e[2].Id, carl->Id);
	EXPECT_EQ(e[2].TotalScore, 7u);
	std::vector<std::string> acc = savedAccounts();
	ASSERT_EQ(acc.size(), 9u);
	EXPECT_EQ(acc[8], "7");
}

// The dummy counts as the second player needed to start, but it has no login behind it, so its
// 1000 points don't reach the account of the same name. Bob's total goes from 5 to 6.
TEST_F(SessionTest, DummyNamedAfterAnAccountLeavesItsTotalAlone)
{
	ASSERT_TRUE(addClient("alice", NLNET::InvalidSockId, 0));
	login(fakeSock(2), "bob", "pw");
	after(100);
	ASSERT_EQ(SessionState, "WaitStarting");
	player("alice")->Score = 1000;
	player("bob")->Score = 1;
	after(3100);
	after(2000);
	ASSERT_EQ(SessionState, "Finished");
	std::vector<std::string> acc = savedAccounts();
	EXPECT_EQ(acc[2], "100");
	EXPECT_EQ(acc[5], "6");
}

// A session without players runs through its states by time alone and sends nothing. Afterwards it
// stays waiting, as nobody is there to start another.
TEST_F(SessionTest, EveryoneGoneEndsTheSessionForNobody)
{
	startWithTwo();
	cbDisconnect(fakeSock(1), nullptr);
	cbDisconnect(fakeSock(2), nullptr);
	SentMessages.clear();
	after(3100);
	after(2000);
	EXPECT_EQ(SessionState, "Finished");
	EXPECT_TRUE(SentMessages.empty());
	after(5100);
	EXPECT_EQ(SessionState, "WaitingPlayer");
	after(100);
	EXPECT_EQ(SessionState, "WaitingPlayer");
}

TEST_F(SessionTest, ResetReturnsToWaitingWithoutScores)
{
	startWithTwo();
	after(3100);
	player("alice")->Score = 50;
	StartTime = EndTime = 0;  // what the console's reset does
	// More than the two players present, so the reset isn't followed at once by a new session.
	NbWaitingPlayers.set(3);
	after(100);
	EXPECT_EQ(SessionState, "Run") << "reset leaves the text";
	EXPECT_EQ(StartTime, 0);
	EXPECT_TRUE(sentTo(fakeSock(1), "END_SESSION").empty());
	EXPECT_EQ(savedAccounts()[2], "100");
}

TEST_F(SessionTest, TickMessagesAndTheIntervalAfterAStall)
{
	login(fakeSock(1), "alice", "pw");
	ASSERT_TRUE(addClient("dummy", NLNET::InvalidSockId, 0));
	SentMessages.clear();
	// Keeps a session from starting, which would add its own messages.
	NbWaitingPlayers.set(10);

	// Not past the grid point: nothing.
	tickAt(T0 + 100);
	EXPECT_TRUE(SentMessages.empty());
	after(100);
	after(350);  // a stalled loop
	std::vector<CSent> ups = sentTo(fakeSock(1), "UPDATE");
	ASSERT_EQ(ups.size(), 2u);
	EXPECT_TRUE(ups[1].Flushed);
	NLNET::CMessage in = ups[1].input();
	uint16 interval = 0;
	std::vector<CUpdateEntry> entries;
	ASSERT_TRUE(parseServerUpdate(in, interval, entries));
	// The interval is the real time since the previous tick, 350 ms, and not the 100 ms of the
	// grid.
	EXPECT_EQ(interval, 350);
	ASSERT_EQ(entries.size(), 2u) << "the dummy is in UPDATE";
	// Two entries give 18 + 82 = 100 bytes, the size of the message that was sent.
	EXPECT_EQ(UpdatePacketSize, 18u + 2 * 41u);
	EXPECT_EQ(UpdatePacketSize, ups[1].Bytes.size());
	EXPECT_EQ(entries[0].Pos[2], player("alice")->Pos[2]);
	dQuaternion q;
	dRtoQ(dBodyGetRotation(player("alice")->Body), q);
	EXPECT_EQ(entries[0].Quat[0], (float)q[0]) << "w first";
	EXPECT_EQ(entries[0].Quat[3], (float)q[3]);

	std::vector<CSent> dbg = sentTo(fakeSock(1), "DEBUG");
	ASSERT_EQ(dbg.size(), 2u);
	EXPECT_FALSE(dbg[0].Flushed);
	EXPECT_TRUE(sentTo(NLNET::InvalidSockId).empty());

	// The grid moved on without extra ticks: the next runs once past it.
	SentMessages.clear();
	// The next grid point after the stall: Last is T0 + 451, (451 + 99) / 100 gives 5, so it is T0
	// + 500. That tick does nothing and the one a millisecond later runs once.
	NLMISC::TTime next = ((Last - T0 + 99) / 100) * 100 + T0;
	tickAt(next);
	EXPECT_TRUE(SentMessages.empty());
	tickAt(next + 1);
	EXPECT_EQ(sentTo(fakeSock(1), "UPDATE").size(), 1u);
}

namespace
{

// Sessions played out by the physics passes on a floor over the water.
class FrozenBallSessionTest : public SessionTest
{
protected:
	void SetUp() override
	{
		SessionTest::SetUp();
		OpenAccelCoef.set(10);
		AngularDecreasing.set(0.95f);
		// The plane z = 0, facing up. It belongs to the space and goes with it.
		WaterPlane = dCreatePlane(Space, 0, 0, 1, 0);
	}
	void TearDown() override
	{
		SessionTest::TearDown();  // destroys the space and its geoms
		Entities.clear();
	}

	// A box whose top is at z = 10.
	void addBox(float x, float y, float lx, float ly, uint32 score)
	{
		Entities.emplace_back();
		CSceneEntity &e = Entities.back();
		e.createBox(lx, ly, 1);
		e.setPosition(x, y, 9.5f);
		e.Score = score;
	}
	// Resting on the first box, tilted or not.
	static void place(Client *c, float x, float y, float vx)
	{
		dGeomID floor = Entities.front().Geom;
		// ODE keeps a rotation as three rows of four values, so the third column is at 2, 6 and
		// 10.
		const dReal *r = dGeomGetRotation(floor);
		const dReal *centre = dGeomGetPosition(floor);
		// The top face: the box's z axis n (its rotation's third column) and
		// n . (p - centre) = half the height.
		const dReal n[3] = {r[2], r[6], r[10]};
		// The plane equation solved for z. A flat box gives 9.5 + 0.5 = 10; with a tilt of 0.3 at
		// x = 10 it gives about 6.93.
		dReal top = centre[2] + (0.5 - n[0] * (x - centre[0]) - n[1] * (y - centre[1])) / n[2];
		// The centre of a ball of radius 1 is 1 / n[2] straight above the face: 1 when flat, about
		// 1.05 at a tilt of 0.3. Adding just 1 on a slope would sink the ball into the box.
		dBodySetPosition(c->Body, x, y, top + 1.0 / n[2]);
		dBodySetLinearVel(c->Body, vx, 0, 0);
		// Rolling without slipping along +x, radius 1.
		dBodySetAngularVel(c->Body, 0, vx, 0);
	}
	// Plays ms of physics passes of 10 ms, with a tick every 100 ms; true once
	// the session has finished.
	bool playUntilFinished(NLMISC::TTime ms)
	{
		// Ten passes of 0.01 s match the 100 ms of one tick, so physics and clock keep in step.
		// 5000 ms is at most 50 ticks.
		for (NLMISC::TTime t = 0; t < ms; t += 100)
		{
			for (int i = 0; i < 10; ++i)
				physicsPass(0.01f);
			after(100);
			if (SessionState == "Finished")
				return true;
		}
		return false;
	}
};

}  // namespace

namespace
{

// One way for a ball to be on the floor when it opens. The passes before opening are 10 ms each,
// so 60 of them let it roll for 0.6 s.
struct OpenedOnTheFloor
{
	const char *what;
	float tilt;  // of the floor about y, radians
	float x, vx;
	int passesBeforeOpening;
};

// GoogleTest finds this by the type of its argument and prints the text instead of the raw bytes.
void PrintTo(const OpenedOnTheFloor &c, std::ostream *out)
{
	*out << c.what;
}

class FrozenGliderSessionTest : public FrozenBallSessionTest, public ::testing::WithParamInterface<OpenedOnTheFloor>
{
};

}  // namespace

TEST_P(FrozenGliderSessionTest, ABallOpenedOnTheFloorLetsTheRoundEnd)
{
	const OpenedOnTheFloor &c = GetParam();
	// The floor reaches from x = -35 to 35, so a start at 20 is 15 before the edge and one at 33.5
	// is 1.5 before it.
	addBox(0, 0, 70, 20, 0);
	// Tilted before place is called, which reads the box's rotation to find the surface.
	if (c.tilt != 0)
		Entities.back().setRotation(0, 1, 0, c.tilt);
	startWithTwo();
	after(3100);
	ASSERT_EQ(SessionState, "Run");
	Client *alice = player("alice"), *bob = player("bob");
	// Placed once play has begun, because the start of the session moves players to their start
	// points.
	place(alice, c.x, 0, c.vx);
	// Off the floor: bob falls into the water and stays there.
	dBodySetPosition(bob->Body, -100, 0, 3);
	for (int i = 0; i < c.passesBeforeOpening; ++i)
		physicsPass(0.01f);
	NLNET::CMessage toggle;
	buildOpenCloseRequest(toggle);
	deliver(cbOpenClose, toggle, fakeSock(1));
	ASSERT_TRUE(alice->Open);

	// The check starts 2 s into play; ten still samples end it.
	EXPECT_TRUE(playUntilFinished(5000)) << "alice at x = " << dBodyGetPosition(alice->Body)[0];
	EXPECT_TRUE(alice->Frozen);
	// A ball that had left the floor would be down near the water at z = 0.
	EXPECT_GT(dBodyGetPosition(alice->Body)[2], 5.0) << "still on the floor";
	std::vector<CScoreEntry> e = endSessionTo(fakeSock(1));
	ASSERT_EQ(e.size(), 2u);
	EXPECT_EQ(e[0].Score, 0u) << "frozen by the scenery in open mode";
}

INSTANTIATE_TEST_SUITE_P(Cases, FrozenGliderSessionTest,
                         ::testing::Values(OpenedOnTheFloor{"rolling at 8 m/s, 15 m before the +x edge", 0, 20, 8, 10},
                                           OpenedOnTheFloor{"at rest near the +x edge", 0, 33.5f, 0, 10},
                                           OpenedOnTheFloor{"rolling down a ramp", 0.3f, 10, 0, 60}));

// Alice rests on the box worth 40 and freezes there, bob on one worth nothing and doesn't freeze.
// The session ends for both, and alice's 100 becomes 140.
TEST_F(FrozenBallSessionTest, AClosedBallFrozenOnAScoringBoxKeepsItsScore)
{
	addBox(0, 0, 20, 20, 0);
	addBox(30, 0, 20, 20, 40);
	startWithTwo();
	after(3100);
	Client *alice = player("alice"), *bob = player("bob");
	// The height comes from the first box, which fits here because both are flat with their tops
	// at 10. The second spans x from 20 to 40.
	place(alice, 30, 0, 0);
	place(bob, 0, 0, 0);
	EXPECT_TRUE(playUntilFinished(5000));
	EXPECT_TRUE(alice->Frozen);
	EXPECT_FALSE(bob->Frozen);
	std::vector<CScoreEntry> e = endSessionTo(fakeSock(1));
	ASSERT_EQ(e.size(), 2u);
	EXPECT_EQ(e[0].Score, 40u);
	EXPECT_EQ(e[1].Score, 0u);
	EXPECT_EQ(savedAccounts()[2], "140");
}
