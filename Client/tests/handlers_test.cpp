/*
 * Hands server messages to the client's handlers and checks what they change in the world, the
 * game, the controller and the HUD. Payloads come from the protocol's build functions, or are put
 * together byte by byte where they have to stop short. Players exist only once a login has been
 * delivered, so tests log them in first; messages about an id that never logged in must change
 * nothing. Handlers that end the program are run in a child process, whose exit status and error
 * output are checked.
 */
#include "client_fixture.h"
#include "protocol.h"

#include "nel/misc/debug.h"
#include "nel/misc/displayer.h"
#include "nel/misc/stream.h"

#include <cmath>
#include <limits>

using NLNET::CMessage;

namespace
{

// The helpers build one message, deliver it and expect a handler to have taken it: deliver()
// answers false for a name without one. A failed expectation is recorded but does not stop the
// test.
class HandlersTest : public CClientTest
{
protected:
	// The self form carries no name; the player gets the client's own login, "alice" in these
	// tests.
	CPlayer *loginSelf(uint8 id, uint32 total = 0)
	{
		CMessage m;
		buildLoginSelf(m, id, total);
		EXPECT_TRUE(deliver(m));
		// Looked up afresh by id, so the caller gets null if the handler added nobody.
		return world().getPlayerById(id);
	}
	CPlayer *loginOther(uint8 id, const std::string &name, uint32 total = 0)
	{
		CMessage m;
		buildLoginOther(m, id, name, total);
		EXPECT_TRUE(deliver(m));
		return world().getPlayerById(id);
	}
	void update(uint16 intervalMs, const std::vector<CUpdateEntry> &entries)
	{
		CMessage m;
		buildServerUpdate(m, intervalMs, entries);
		EXPECT_TRUE(deliver(m));
	}
	// The builder is passed in because logout and open/close messages both carry just a player id.
	void idMessage(void (*build)(CMessage &, uint8), uint8 id)
	{
		CMessage m;
		build(m, id);
		EXPECT_TRUE(deliver(m));
	}
	void startSession(float ms)
	{
		CMessage m;
		buildStartSession(m, ms);
		EXPECT_TRUE(deliver(m));
	}
};

CUpdateEntry entry(uint8 id, float x, float w = 1, float qx = 0, float qy = 0, float qz = 0, float avz = 0)
{
	// The quaternion is written w first, as on the wire, and the defaults give no rotation. Only x
	// varies in the position, which is enough to tell entries apart.
	return CUpdateEntry{id, {x, 0, 0}, {w, qx, qy, qz}, {0, 0, avz}};
}

TEST_F(HandlersTest, TheTenMessagesInTheirOrder)
{
	// Sized by the callback count: one callback more would leave a null name here and fail the
	// comparison, one fewer would not compile.
	const char *names[vxCallbackCount] = {"UPDATE",        "LOGIN",       "LOGOUT", "ERROR", "OPEN_CLOSE",
	                                      "START_SESSION", "END_SESSION", "DEBUG",  "PING",  "CHAT"};
	for (int i = 0; i < vxCallbackCount; ++i)
	{
		EXPECT_STREQ(vxCallbackArray[i].Key, names[i]);
		EXPECT_NE(vxCallbackArray[i].Callback, nullptr);
	}
	// What the client itself sends has no handler here.
	CMessage command;
	buildCommand(command, "reset");
	EXPECT_FALSE(deliver(command));
}

TEST_F(HandlersTest, SelfLoginThenOthersAreColouredById)
{
	// The rows agree with a colour chosen by the id's remainder by 4: 1 and 5 leave 1 and share a
	// colour, 7 and 255 leave 3 and share another, and 4 leaves 0.
	struct
	{
		uint8 Id;
		const char *Name;  // null: the self form
		uint32 Total;
		Color Expected;
	} cases[] = {
	    {2, nullptr, 40, 0x800000c0}, {1, "bob", 7, 0x8000c000}, {5, "carl", 0, 0x8000c000},
	    {7, "dan", 12, 0x80c000c0},   {4, "eve", 3, 0x80c00000}, {255, "max", 1, 0x80c000c0},
	};
	for (const auto &c : cases)
	{
		CPlayer *p = c.Name ? loginOther(c.Id, c.Name, c.Total) : loginSelf(c.Id, c.Total);
		ASSERT_NE(p, nullptr);
		EXPECT_EQ(p->getColor1(), c.Expected) << (int)c.Id;
		EXPECT_EQ(p->getColor2(), c.Expected) << (int)c.Id;
		EXPECT_EQ(p->Name, c.Name ? c.Name : "alice");
		// Starts at 99 so that the 0 expected below must have been written by getScore().
		uint32 score = 99, total = 0;
		p->getScore(score, total);
		EXPECT_EQ(score, 0u);
		EXPECT_EQ(total, c.Total);  // returning players show their total at once
	}
	ASSERT_EQ(world().getPlayerCount(), 6u);
	CPlayer *own = world().getPlayerByIndex(0);
	EXPECT_EQ(own->getId(), 2);
	EXPECT_EQ(controller()->getOwnPlayer(), own);
	EXPECT_EQ(controller()->getTarget(), own);
	EXPECT_EQ(game()->getHud().getWatchedName(), "alice");
	// One past the last index gives null.
	EXPECT_EQ(world().getPlayerByIndex(6), nullptr);
}

TEST_F(HandlersTest, ASecondLoginForAPresentIdReusesItsEntity)
{
	CPlayer *bob = loginOther(3, "bob", 5);
	// Gives the entity one key before it logs in again; the count of 1 further down shows that the
	// second login neither cleared nor added keys.
	update(100, {entry(3, 1)});
	CPlayer *again = loginOther(3, "bobby", 9);
	EXPECT_EQ(again, bob);
	EXPECT_EQ(world().getPlayerCount(), 1u);
	EXPECT_EQ(bob->Name, "bobby");
	EXPECT_EQ(bob->TotalScore, 9u);
	EXPECT_EQ(bob->PositionKeys.size(), 1u);

	// The self form for an id on show makes that entity the own player.
	CPlayer *self = loginSelf(3, 9);
	EXPECT_EQ(self, bob);
	EXPECT_EQ(world().getPlayerCount(), 1u);
	EXPECT_EQ(controller()->getOwnPlayer(), bob);
}

TEST_F(HandlersTest, NamesAreLoggedEscaped)
{
	NLMISC::CMemDisplayer mem;
	// The log is given a pointer to a local object, so it has to be taken out again before the
	// test returns.
	NLMISC::InfoLog->addDisplayer(&mem);
	loginOther(6, "ev\x1b[2Jil\n");
	NLMISC::InfoLog->removeDisplayer(&mem);
	std::vector<std::string> lines = mem.lines();
	ASSERT_FALSE(lines.empty());
	const std::string &line = lines.back();
	// Control bytes must appear as a backslash, an x and two hex digits. Written raw, the escape
	// sequence would act on a terminal and the newline would split the log line.
	EXPECT_NE(line.find("un nouveau joueur 6 du nom de ev\\x1b[2Jil\\x0a et de score 0"), std::string::npos) << line;
	EXPECT_EQ(line.find('\x1b'), std::string::npos);
}

TEST_F(HandlersTest, UpdateFeedsTheKnownPlayersAndSkipsTheRest)
{
	CPlayer *one = loginOther(1, "one");
	CPlayer *two = loginOther(2, "two");
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float inf = std::numeric_limits<float>::infinity();

	// An update without entries is valid, and leaves both players still waiting for their first
	// key.
	update(100, {});
	EXPECT_TRUE(one->FirstKey);
	EXPECT_TRUE(two->FirstKey);

	CUpdateEntry badQuat = entry(2, 7);
	badQuat.Quat[2] = inf;
	CUpdateEntry badSpin = entry(2, 8);
	badSpin.AngVel[1] = nan;
	// Id 9 is nobody, and three of player 2's four entries hold a NaN or an infinity, in the
	// position, the rotation or the spin. The good entry comes last, to show that a refused one
	// does not end the reading of the message.
	update(100, {entry(9, 50), entry(1, 10, 0, 0, 0, 2), entry(2, nan), badQuat, badSpin, entry(2, 20)});
	ASSERT_EQ(one->PositionKeys.size(), 1u);
	ASSERT_EQ(two->PositionKeys.size(), 1u);
	EXPECT_EQ(one->PositionKeys[0].Pos, CVector3(10, 0, 0));
	EXPECT_EQ(two->PositionKeys[0].Pos, CVector3(20, 0, 0));
	// w comes first on the wire; the key holds a unit quaternion.
	const CQuaternion &q = one->OrientationKeys[0].Rotation;
	EXPECT_EQ(q.z, 1.0f);
	EXPECT_EQ(q.w, 0.0f);

	// Three entries of one player in one message: three key pairs, one interval each.
	update(250, {entry(1, 11), entry(1, 12), entry(1, 13)});
	ASSERT_EQ(one->PositionKeys.size(), 4u);
	ASSERT_EQ(one->OrientationKeys.size(), 4u);
	for (int i = 1; i < 4; ++i)
	{
		// The first key stands at 0.1 s from the 100 ms update; the three entries of 250 ms follow
		// at 0.35, 0.6 and 0.85 s.
		EXPECT_NEAR(one->PositionKeys[i].Time, 0.1 + 0.25 * i, 1e-6);
		EXPECT_EQ(one->OrientationKeys[i].Time, one->PositionKeys[i].Time);
	}
	EXPECT_EQ(two->PositionKeys.size(), 1u);
}

TEST_F(HandlersTest, LogoutOfAnotherPlayerRemovesItWithoutEndingTheGame)
{
	CPlayer *own = loginSelf(1);
	loginOther(2, "bob");
	loginOther(3, "carl");
	// Bob is being watched when he leaves: the target must be cleared, while the HUD goes on
	// showing his name.
	controller()->setTarget(world().getPlayerById(2));

	idMessage(buildLogout, 9);  // nobody: ignored
	EXPECT_EQ(world().getPlayerCount(), 3u);

	idMessage(buildLogout, 2);
	EXPECT_EQ(world().getPlayerCount(), 2u);
	EXPECT_EQ(world().getPlayerById(2), nullptr);
	EXPECT_EQ(controller()->getTarget(), nullptr);
	EXPECT_EQ(game()->getHud().getWatchedName(), "bob");

	idMessage(buildLogout, 3);
	EXPECT_EQ(world().getPlayerCount(), 1u);
	EXPECT_EQ(controller()->getOwnPlayer(), own);
}

TEST_F(HandlersTest, LogoutOfTheOwnPlayerEndsTheGame)
{
	// In this style the child starts the test program again and runs this test up to the exit
	// statement, so the login below happens in the child as well.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	loginSelf(4);
	EXPECT_EXIT(idMessage(buildLogout, 4), ::testing::ExitedWithCode(2), "You have been kicked");
}

TEST_F(HandlersTest, ErrorEndsTheGameThroughTheErrorBox)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	struct
	{
		const char *Reason;
		const char *Shown;
	} cases[] = {
	    {"Bad password", "Bad password"},
	    {"Bad\npass\x1bword", "Bad\\\\x0apass\\\\x1bword"},  // a regular expression: \\ is one backslash
	};
	for (const auto &c : cases)
	{
		CMessage m;
		buildError(m, c.Reason);
		// The middle part lets any text, line breaks included, stand between the reason and the
		// closing sentence.
		std::string expected = std::string("Error: ") + c.Shown +
		                       "(.|\n)*This application will close. Try to fix the problem before relaunching it.";
		// The exit happens in the child, so the loop goes on to the next reason here.
		EXPECT_EXIT(deliver(m), ::testing::ExitedWithCode(1), expected);
	}
}

TEST_F(HandlersTest, OpenCloseFlipsTheBallAndTheOwnPlayersSoundCue)
{
	CPlayer *own = loginSelf(1);
	CPlayer *bob = loginOther(2, "bob");
	// The resting state before any toggle, in which no cue is due.
	ASSERT_EQ(game()->getSoundState(), 4);

	// The rows build on one another: every message flips the ball of its player, and the sound
	// state moves only with the own one, to 0 on opening and to 3 on closing.
	struct
	{
		uint8 Id;
		bool OwnOpen, BobOpen;
		int Sound;
	} steps[] = {
	    {9, false, false, 4},  // nobody: ignored
	    {2, false, true, 4},   // another player: no sound change
	    {1, true, true, 0},    // own now open
	    {1, false, true, 3},   // own now closed
	    {2, false, false, 3}, {1, true, false, 0},
	};
	for (const auto &s : steps)
	{
		controller()->getMatrix();
		idMessage(buildOpenCloseAnswer, s.Id);
		EXPECT_EQ(own->isOpen(), s.OwnOpen) << (int)s.Id;
		EXPECT_EQ(bob->isOpen(), s.BobOpen) << (int)s.Id;
		EXPECT_EQ(game()->getSoundState(), s.Sound) << (int)s.Id;
	}
	EXPECT_EQ(controller()->getPitch(), 0.5f);
	EXPECT_EQ(controller()->getYaw(), 0.0f);
}

TEST_F(HandlersTest, StartSessionCountsDownFromItsMillisecondsInEveryState)
{
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float inf = std::numeric_limits<float>::infinity();
	// The clock is the milliseconds divided by 1000 and kept between 0 and MaxCountdown: 250 gives
	// 0.25, a negative value or NaN gives 0, and 1e12 is cut to the maximum. Even a clock of 0
	// begins as a countdown, as no frame has run yet.
	struct
	{
		CGame::TState From;
		float Ms;
		double Clock;
	} cases[] = {
	    {CGame::StateWaiting, 3000, 3.0},
	    {CGame::StateScores, 5000, 5.0},
	    {CGame::StateRunning, 0, 0},
	    {CGame::StateCountdown, 250, 0.25},
	    {CGame::StateWaiting, -1000, 0},
	    {CGame::StateWaiting, nan, 0},
	    {CGame::StateWaiting, inf, MaxCountdown},
	    {CGame::StateWaiting, 1e12f, MaxCountdown},
	};
	for (const auto &c : cases)
	{
		game()->setState(c.From);
		startSession(c.Ms);
		EXPECT_EQ(game()->getState(), CGame::StateCountdown) << c.Ms;
		EXPECT_NEAR(game()->getClock(), c.Clock, 1e-6) << c.Ms;
	}
}

TEST_F(HandlersTest, StartSessionClosesEveryBallAndWatchesTheOwnPlayerAgain)
{
	// Set before the session starts, because the position takes effect only when the start resets
	// the camera.
	controller()->setStartPosition(5, -40, 12);
	CPlayer *own = loginSelf(1);
	CPlayer *bob = loginOther(2, "bob");
	idMessage(buildOpenCloseAnswer, 1);
	idMessage(buildOpenCloseAnswer, 2);
	game()->setSoundState(2);  // gliding
	controller()->setTarget(bob);

	startSession(5000);
	EXPECT_FALSE(own->isOpen());
	EXPECT_FALSE(bob->isOpen());
	EXPECT_EQ(game()->getSoundState(), 4);  // the glide loop stops
	EXPECT_EQ(controller()->getTarget(), own);
	EXPECT_EQ(game()->getHud().getWatchedName(), "alice");
	EXPECT_EQ(controller()->getMatrix().getPos(), CVector3(5, -40, 12));

	// A closed own ball keeps whatever cue is playing out.
	game()->setSoundState(3);
	// The first start has already closed the own ball, so this one finds nothing to close and must
	// not replace 3 with 4, which would lose the closing cue.
	startSession(5000);
	EXPECT_EQ(game()->getSoundState(), 3);
}

TEST_F(HandlersTest, EndSessionStoresTheScoresAndShowsTheTable)
{
	CPlayer *own = loginSelf(1, 10);
	CPlayer *bob = loginOther(2, "bob", 20);
	startSession(1000);
	game()->updateState(0.4);
	CMessage m;
	// The entries come in another order than the logins, and the unknown id 9 stands between the
	// two known ones: its scores have to be read past, or those of player 1 would be taken from
	// the wrong bytes.
	buildEndSession(m, {{2, 5, 25}, {9, 1, 1}, {1, 3, 13}});
	ASSERT_TRUE(deliver(m));
	EXPECT_EQ(game()->getState(), CGame::StateScores);
	// 1.0 - 0.4 = 0.6: the end of the session leaves the countdown's clock where it was.
	EXPECT_NEAR(game()->getClock(), 0.6, 1e-6);
	uint32 s, t;
	own->getScore(s, t);
	EXPECT_EQ(s, 3u);
	EXPECT_EQ(t, 13u);
	bob->getScore(s, t);
	EXPECT_EQ(s, 5u);
	EXPECT_EQ(t, 25u);
}

TEST_F(HandlersTest, ChatLinesGoIntoTheRingCutAndWithoutControlBytes)
{
	// Each message pushes the three lines up by one, and an empty text takes a line too. The 64
	// characters of the second step are cut to 50, which loses the tail. Every control byte
	// becomes one space, so the carriage return and newline give two.
	struct
	{
		std::string Text;
		std::string Oldest, Middle, Newest;
	} steps[] = {
	    {"one", "", "", "one"},
	    {std::string(60, 'x') + "tail", "", "one", std::string(50, 'x')},
	    {"bell\a and\r\nescape\x1b[2J\x7f", "one", std::string(50, 'x'), "bell  and  escape [2J "},
	    {"four", std::string(50, 'x'), "bell  and  escape [2J ", "four"},
	    {"", "bell  and  escape [2J ", "four", ""},
	};
	for (const auto &s : steps)
	{
		CMessage m;
		buildChat(m, s.Text);
		ASSERT_TRUE(deliver(m));
		EXPECT_EQ(game()->getHud().getChatLine(0), s.Oldest);
		EXPECT_EQ(game()->getHud().getChatLine(1), s.Middle);
		EXPECT_EQ(game()->getHud().getChatLine(2), s.Newest);
	}
	// Bytes above 0x7F are not control bytes: they stay.
	CMessage m;
	// Where char is signed this byte is negative, so a plain comparison with 0x20 would take it
	// for a control byte.
	buildChat(m, "caf\xe9");
	ASSERT_TRUE(deliver(m));
	EXPECT_EQ(game()->getHud().getChatLine(2), "caf\xe9");
}

TEST_F(HandlersTest, DebugAndPingChangeNothing)
{
	CPlayer *own = loginSelf(1);
	game()->setState(CGame::StateRunning);
	const float p[3] = {1, 2, 3};
	// The third message has no payload at all and must still pass without an exception, unlike the
	// short payloads of the next test.
	CMessage debug, ping, emptyDebug(MsgDebug);
	buildDebug(debug, p, p, p);
	buildPing(ping);
	for (CMessage *m : {&debug, &ping, &emptyDebug})
		EXPECT_NO_THROW(deliver(*m));
	EXPECT_EQ(game()->getState(), CGame::StateRunning);
	EXPECT_TRUE(own->FirstKey);
	EXPECT_EQ(world().getPlayerCount(), 1u);
}

// A message of that name whose payload stops short.
CMessage truncated(const char *name, const std::vector<uint8> &bytes)
{
	CMessage m(name);
	// Byte by byte, so that the payload is exactly the listed bytes; serialising a whole container
	// would put its length in front. The loop variable is a copy because serial() wants something
	// it may write to.
	for (uint8 b : bytes)
		m.serial(b);
	return m;
}

TEST_F(HandlersTest, ShortPayloadsAreRefusedAndChangeNothing)
{
	CPlayer *own = loginSelf(1);
	game()->setState(CGame::StateRunning);
	// An interval of 100, low byte first, a count of 2 and the id 1. With the 40 zero bytes of ten
	// floats the first entry is complete, 3 + 41 = 44 bytes, and the second is absent. The player
	// must still get no key from it.
	std::vector<uint8> oneEntryOfTwo = {100, 0, 2, 1};
	oneEntryOfTwo.resize(4 + 40, 0);
	struct
	{
		const char *Name;
		std::vector<uint8> Bytes;
	} cases[] = {
	    {"LOGIN", {}},
	    {"LOGIN", {1, 7}},                          // self without its total
	    {"LOGIN", {0, 7, 100, 0, 0, 0, 'a', 'b'}},  // a name longer than what follows
	    {"UPDATE", {100}},
	    {"UPDATE", oneEntryOfTwo},
	    {"LOGOUT", {}},
	    {"ERROR", {}},
	    {"ERROR", {5, 0, 0, 0, 'B', 'a'}},
	    {"OPEN_CLOSE", {}},
	    {"START_SESSION", {0, 0}},
	    {"END_SESSION", {1, 1, 0, 0, 0}},
	    {"CHAT", {10, 0, 0, 0, 'h', 'i'}},
	};
	for (const auto &c : cases)
	{
		// Reading past the end throws out of the handler to the caller. The checks after it run in
		// every round, so a change made before the throw shows at the message that caused it.
		EXPECT_THROW(deliver(truncated(c.Name, c.Bytes)), NLMISC::EStream) << c.Name;
		EXPECT_EQ(world().getPlayerCount(), 1u) << c.Name;
		EXPECT_TRUE(own->FirstKey) << c.Name;
		EXPECT_FALSE(own->isOpen()) << c.Name;
		EXPECT_EQ(game()->getState(), CGame::StateRunning) << c.Name;
		EXPECT_EQ(game()->getHud().getChatLine(2), "") << c.Name;
	}
}

}  // namespace
