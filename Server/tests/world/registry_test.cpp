/*
 * Tests the list of connected players: how ids are given out, how many may join, what each join or
 * leave sends and to whom, and how a ball enters and leaves the physics world. Clients are added
 * with a fake socket or with the null one, which makes a dummy that is announced to others but
 * gets no messages itself. Outgoing messages collect in SentMessages, and the tests turn them into
 * short texts to compare whole sequences in order. That list and the log keep growing, so a test
 * clears them before the step it wants to look at.
 */
#include "world_fixture.h"

#include <random>
#include <set>

namespace
{

// A message reduced to what the join and leave sequences are about.
struct CSeen
{
	NLNET::TSockId To;
	std::string What;

	// Lets EXPECT_EQ compare whole vectors, so receiver, content and order are all checked in one
	// go.
	bool operator==(const CSeen &o) const { return To == o.To && What == o.What; }
};

// GoogleTest uses this to print the two sequences when they differ; without it a failure would
// show raw bytes.
std::ostream &operator<<(std::ostream &os, const CSeen &s)
{
	return os << "{" << (void *)s.To << " " << s.What << "}";
}

// Parses the sent bytes again, so a malformed message fails here too. Chat, login and logout
// become one text with their fields, for example "LOGIN 3 n 11" for id 3, name n and total 11;
// other messages are reduced to their name.
std::string describe(const CSent &s)
{
	NLNET::CMessage in = s.input();
	if (s.Name == MsgChat)
	{
		std::string text;
		EXPECT_TRUE(parseChat(in, text));
		return "CHAT " + text;
	}
	if (s.Name == MsgLogin)
	{
		CLoginInfo info;
		EXPECT_TRUE(parseLoginAnswer(in, info));
		// The self answer has no name, so it gets a text of its own and cannot be taken for the
		// announcement that goes to the others.
		if (info.Self)
			return "LOGIN self " + std::to_string(info.Id) + " " + std::to_string(info.TotalScore);
		return "LOGIN " + std::to_string(info.Id) + " " + info.Name + " " + std::to_string(info.TotalScore);
	}
	if (s.Name == MsgLogout)
	{
		uint8 id = 0;
		EXPECT_TRUE(parseLogout(in, id));
		return "LOGOUT " + std::to_string(id);
	}
	return s.Name;
}

std::vector<CSeen> seen()
{
	std::vector<CSeen> out;
	for (const CSent &s : SentMessages)
		out.push_back(CSeen{s.To, describe(s)});
	return out;
}

// Point i lies at x = 5 * i and height 20, far enough apart that balls of radius 1 do not touch.
std::vector<CStartPoint> startPoints(size_t n)
{
	std::vector<CStartPoint> points;
	for (size_t i = 0; i < n; ++i)
		points.push_back(CStartPoint{(float)i * 5.0f, 0.0f, 20.0f});
	return points;
}

class RegistryTest : public WorldTest
{
protected:
	void SetUp() override
	{
		WorldTest::SetUp();
		// Eight points mean room for eight clients; tests that need another limit set their own
		// points.
		setStartPoints(startPoints(8));
	}

	// Ids in list order and unsorted, so comparisons also check that a newcomer goes to the end
	// even when it takes over a low id.
	std::vector<uint32> ids()
	{
		std::vector<uint32> out;
		for (Client *c : clientList())
			out.push_back(c->Id);
		return out;
	}
};

const NLNET::TSockId NoSock = NLNET::InvalidSockId;

}  // namespace

TEST_F(RegistryTest, SmallestFreeIdAndReuse)
{
	ASSERT_TRUE(addClient("a", NoSock, 0));
	ASSERT_TRUE(addClient("b", NoSock, 0));
	ASSERT_TRUE(addClient("c", NoSock, 0));
	EXPECT_EQ(ids(), (std::vector<uint32>{1, 2, 3}));

	removeClient(2);
	ASSERT_TRUE(addClient("d", NoSock, 0));
	EXPECT_EQ(ids(), (std::vector<uint32>{1, 3, 2}));  // join order, smallest free id

	removeClient(1);
	ASSERT_TRUE(addClient("e", NoSock, 0));
	EXPECT_EQ(ids(), (std::vector<uint32>{3, 2, 1}));
	EXPECT_EQ(NbPlayers, 3u);
}

TEST_F(RegistryTest, NewBallIsPlacedOnTheNextStartPointFrozenAndWaiting)
{
	ASSERT_TRUE(addClient("a", NoSock, 0));
	ASSERT_TRUE(addClient("b", NoSock, 0));
	ASSERT_TRUE(addClient("c", NoSock, 42));
	Client *c = client("c");
	// The third client gets the third point, {10, 0, 20}. These values are exact in floating
	// point, so plain equality works.
	const dReal *p = dBodyGetPosition(c->Body);
	EXPECT_EQ(p[0], 10.0);
	EXPECT_EQ(p[2], 20.0);
	EXPECT_TRUE(c->Frozen);
	EXPECT_FALSE(c->Playing);
	EXPECT_EQ(c->TotalScore, 42u);
	// The links from geom to Client and from geom to body matter because ODE reports collisions as
	// pairs of geoms, and both have to be reachable from there.
	EXPECT_EQ(dGeomGetData(c->Geom), c);
	EXPECT_EQ(dGeomGetBody(c->Geom), c->Body);
	dMass m;
	dBodyGetMass(c->Body, &m);
	EXPECT_NEAR(m.mass, 4.0 / 3.0 * M_PI, 1e-9);  // radius 1, density 1

	// Orientations are random: two balls almost never share one.
	const dReal *ra = dBodyGetRotation(client("a")->Body);
	const dReal *rb = dBodyGetRotation(client("b")->Body);
	// Twelve numbers, as ODE stores a rotation as three rows of four.
	double diff = 0;
	for (int i = 0; i < 12; ++i)
		diff += std::fabs(ra[i] - rb[i]);
	EXPECT_GT(diff, 1e-3);
}

TEST_F(RegistryTest, NonPositiveDensityStillGivesAValidBall)
{
	// ODE needs a positive mass, so a density of zero must not get through to the ball. The join
	// still succeeds and the log names the setting.
	SphereDensity.set(0.0f);
	ASSERT_TRUE(addClient("a", NoSock, 0));
	dMass m;
	dBodyGetMass(client("a")->Body, &m);
	EXPECT_GT(m.mass, 0.0);
	EXPECT_TRUE(m_Log.contains("SphereDensity"));
}

TEST_F(RegistryTest, CapacityIsTheStartPointsAtMost255)
{
	setStartPoints(startPoints(3));
	EXPECT_EQ(clientCapacity(), 3u);
	for (const char *name : {"a", "b", "c"})
		EXPECT_TRUE(addClient(name, NoSock, 0));
	SentMessages.clear();
	// A refused join must leave no trace: the count and the list are both still at three.
	EXPECT_FALSE(addClient("d", NoSock, 0));
	EXPECT_EQ(NbPlayers, 3u);
	EXPECT_EQ(clientList().size(), 3u);

	// Capacity is worked out from the current points and not from who is in: it drops to 0
	// although three clients are still listed.
	setStartPoints({});
	EXPECT_EQ(clientCapacity(), 0u);
	setStartPoints(startPoints(300));
	EXPECT_EQ(clientCapacity(), 255u);
}

TEST_F(RegistryTest, AllIdsUpTo255AreGivenOnce)
{
	setStartPoints(startPoints(300));
	for (int i = 0; i < 255; ++i)
		ASSERT_TRUE(addClient("p" + std::to_string(i), NoSock, 0));
	EXPECT_FALSE(addClient("one too many", NoSock, 0));
	// 255 different values with smallest 1 and largest 255 can only be 1 to 255 without a gap, so
	// 0 is not given out either.
	std::vector<uint32> got = ids();
	std::set<uint32> unique(got.begin(), got.end());
	EXPECT_EQ(unique.size(), 255u);
	EXPECT_EQ(*unique.begin(), 1u);
	EXPECT_EQ(*unique.rbegin(), 255u);
}

TEST_F(RegistryTest, JoinSequence)
{
	NLNET::TSockId x = fakeSock(1), n = fakeSock(2);
	ASSERT_TRUE(addClient("dummy", NoSock, 0));  // id 1, no connection
	ASSERT_TRUE(addClient("x", x, 7));           // id 2
	SentMessages.clear();

	// The newcomer first sees its own join line, then x hears of it, and only then does n learn
	// its id, the welcome and who was there before, in join order. The dummy with id 1 is listed
	// for n but receives nothing.
	ASSERT_TRUE(addClient("n", n, 11));  // id 3
	std::vector<CSeen> expected = {
	    {n, "CHAT n comes in !"},       {x, "LOGIN 3 n 11"},    {x, "CHAT n comes in !"}, {n, "LOGIN self 3 11"},
	    {n, "CHAT Welcome to Vorlix."}, {n, "LOGIN 1 dummy 0"}, {n, "LOGIN 2 x 7"},
	};
	EXPECT_EQ(seen(), expected);

	// A dummy reaches every player with a connection with one LOGIN and one
	// join line, and nothing is sent to the dummy itself.
	SentMessages.clear();
	ASSERT_TRUE(addClient("bot", NoSock, 0));  // id 4
	expected = {
	    {x, "LOGIN 4 bot 0"},
	    {x, "CHAT bot comes in !"},
	    {n, "LOGIN 4 bot 0"},
	    {n, "CHAT bot comes in !"},
	};
	EXPECT_EQ(seen(), expected);
	// None of the messages of a join asks for a flush of its own.
	for (const CSent &s : SentMessages)
		EXPECT_FALSE(s.Flushed);
}

TEST_F(RegistryTest, RegistryOfDummiesSendsNothing)
{
	ASSERT_TRUE(addClient("a", NoSock, 0));
	ASSERT_TRUE(addClient("b", NoSock, 0));
	removeClient(1);
	EXPECT_TRUE(SentMessages.empty());
}

TEST_F(RegistryTest, LeaveSequence)
{
	NLNET::TSockId x = fakeSock(1), y = fakeSock(2);
	ASSERT_TRUE(addClient("x", x, 0));           // 1
	ASSERT_TRUE(addClient("dummy", NoSock, 0));  // 2
	ASSERT_TRUE(addClient("y", y, 0));           // 3
	SentMessages.clear();

	// The leaving player still gets its own LOGOUT.
	removeClient(1);
	std::vector<CSeen> expected = {
	    {x, "LOGOUT 1"},
	    {x, "CHAT x leaves !"},
	    {y, "LOGOUT 1"},
	    {y, "CHAT x leaves !"},
	};
	EXPECT_EQ(seen(), expected);
	EXPECT_EQ(NbPlayers, 2u);

	SentMessages.clear();
	// A dummy's leaving is announced like any other, but it gets no LOGOUT itself, and x is
	// already gone, so y is the only receiver.
	removeClient(2);
	expected = {{y, "LOGOUT 2"}, {y, "CHAT dummy leaves !"}};
	EXPECT_EQ(seen(), expected);
}

TEST_F(RegistryTest, RemovalOfNobodyDoesNothing)
{
	ASSERT_TRUE(addClient("x", fakeSock(1), 0));  // id 1
	SentMessages.clear();
	m_Log.clear();
	// 257 and 513 would be id 1 if cut to 8 bits.
	for (uint32 id : {0u, 2u, 255u, 257u, 513u})
		removeClient(id);
	// Neither an unknown socket nor the null one matches x. The names below miss as well, since
	// case counts and an empty name stands for nobody.
	removeClientBySocket(fakeSock(9));
	removeClientBySocket(NoSock);
	removeClientByName("X");
	removeClientByName("");
	EXPECT_EQ(NbPlayers, 1u);
	EXPECT_TRUE(SentMessages.empty());
	EXPECT_TRUE(m_Log.messages().empty());
}

TEST_F(RegistryTest, RemovalBySocketAndByName)
{
	NLNET::TSockId a = fakeSock(1), b = fakeSock(2);
	ASSERT_TRUE(addClient("twin", NoSock, 0));  // 1, a dummy
	ASSERT_TRUE(addClient("twin", a, 0));       // 2
	ASSERT_TRUE(addClient("other", b, 0));      // 3

	// Client 3 goes first, leaving the two twins. Removal by name then takes id 1, the dummy that
	// joined earlier, and the twin on socket a stays.
	removeClientBySocket(b);
	EXPECT_EQ(ids(), (std::vector<uint32>{1, 2}));

	// The first of two namesakes goes, byte for byte.
	removeClientByName("twin");
	EXPECT_EQ(ids(), (std::vector<uint32>{2}));
	EXPECT_EQ(clientList().front()->From, a);
	EXPECT_TRUE(m_Log.contains("*** Client 'twin' disconnected"));
}

TEST_F(RegistryTest, LogLinesOfAJoinAndALeaveEscapeTheName)
{
	// Dummy names come from the console or an admin's COMMAND.
	ASSERT_TRUE(addClient("ev\nil\x1b[2J", NoSock, 0));
	// The name holds a line break and a terminal escape sequence. Both must appear in the log as
	// the visible text \x0a and \x1b, or a name could start a log line of its own or clear the
	// screen of whoever reads it.
	removeClient(1);
	std::vector<std::string> expected = {
	    "*** New client 'ev\\x0ail\\x1b[2J' connected from 'NULL'",
	    "Adding player 1 with name ev\\x0ail\\x1b[2J from <null sock>: NULL",
	    "*** Client 'ev\\x0ail\\x1b[2J' disconnected",
	};
	EXPECT_EQ(m_Log.messages(), expected);
}

TEST_F(RegistryTest, RemovedBallLeavesTheWorld)
{
	ASSERT_TRUE(addClient("a", NoSock, 0));
	EXPECT_EQ(dSpaceGetNumGeoms(Space), 2);  // the ball and the water plane
	removeClient(1);
	EXPECT_EQ(dSpaceGetNumGeoms(Space), 1);
}

TEST_F(RegistryTest, LookupsForTheHandlers)
{
	NLNET::TSockId a = fakeSock(1);
	ASSERT_TRUE(addClient("a", a, 0));
	ASSERT_TRUE(addClient("b", NoSock, 0));
	EXPECT_EQ(findClientBySocket(a), client("a"));
	EXPECT_EQ(findClientBySocket(NoSock), nullptr);  // dummies have no connection to match
	EXPECT_EQ(findClientById(2), client("b"));
	// 258 is 2 once cut to 8 bits, so a lookup that narrowed the id would wrongly return b.
	EXPECT_EQ(findClientById(258), nullptr);
}

TEST_F(RegistryTest, NbPlayersFollowsRandomAddsAndRemoves)
{
	setStartPoints(startPoints(40));
	// The fixed seed makes each run take the same 2000 steps, so a failing step number can be
	// reproduced.
	std::mt19937 rng(1234);
	for (int step = 0; step < 2000; ++step)
	{
		uint32 op = rng() % 4;
		// 0 to 44 goes past the 40 places on purpose: some removals hit nobody and adds to a full
		// list are refused. Odd numbers stand for clients with a socket, even ones for dummies,
		// and the same name may be added again.
		uint32 n = rng() % 45;
		std::string name = "p" + std::to_string(n);
		if (op <= 1)
			addClient(name, (n % 2) ? fakeSock(n + 1) : NoSock, 0);
		else if (op == 2)
			removeClient(n);
		else if (n % 2)
			removeClientBySocket(fakeSock(n + 1));
		else
			removeClientByName(name);

		std::vector<uint32> got = ids();
		// Checked after each step, so the number in the message is the step that broke the count
		// or gave an id twice.
		ASSERT_EQ(NbPlayers, got.size()) << "step " << step;
		ASSERT_LE(got.size(), 40u);
		ASSERT_EQ(std::set<uint32>(got.begin(), got.end()).size(), got.size()) << "step " << step;
	}
}

TEST_F(RegistryTest, UpdateEntryAndDebugCarryTheBody)
{
	ASSERT_TRUE(addClient("a", fakeSock(1), 0));
	Client *c = client("a");
	// All nine numbers differ and are exact as floats, so a swapped field shows and equality holds
	// after the change from ODE's type.
	dBodySetPosition(c->Body, 1.5, -2.5, 3.25);
	dBodySetLinearVel(c->Body, 4, 5, 6);
	dBodySetAngularVel(c->Body, 7, 8, 9);
	dMatrix3 r;
	// A quarter turn about z is the quaternion (cos 45°, 0, 0, sin 45°), about (0.7071, 0, 0,
	// 0.7071), which tells w first from w last only together with the z check below.
	dRFromAxisAndAngle(r, 0, 0, 1, M_PI / 2);
	dBodySetRotation(c->Body, r);

	CUpdateEntry e = makeUpdateEntry(*c);
	EXPECT_EQ(e.Id, c->Id);
	EXPECT_EQ(e.Pos[0], 1.5f);
	EXPECT_EQ(e.Pos[2], 3.25f);
	EXPECT_EQ(c->Pos[1], -2.5f);                       // kept for the console
	EXPECT_NEAR(e.Quat[0], std::cos(M_PI / 4), 1e-6);  // w first
	EXPECT_NEAR(e.Quat[3], std::sin(M_PI / 4), 1e-6);
	EXPECT_EQ(e.AngVel[1], 8.0f);

	NLNET::CMessage msg;
	buildDebugFor(msg, *c);
	NLNET::CMessage in(std::vector<uint8>(msg.buffer(), msg.buffer() + msg.length()));
	float pos[3], vel[3], ang[3];
	ASSERT_TRUE(parseDebug(in, pos, vel, ang));
	EXPECT_EQ(pos[0], 1.5f);
	EXPECT_EQ(vel[2], 6.0f);
	EXPECT_EQ(ang[0], 7.0f);
}

TEST_F(RegistryTest, SendToAllSkipsDummies)
{
	ASSERT_TRUE(addClient("a", fakeSock(1), 0));
	ASSERT_TRUE(addClient("b", NoSock, 0));
	ASSERT_TRUE(addClient("c", fakeSock(3), 0));
	SentMessages.clear();
	NLNET::CMessage msg;
	buildChat(msg, "hello");
	// Both connected clients get the message in join order, and b between them is passed over.
	sendToAllClients(msg);
	std::vector<CSeen> expected = {{fakeSock(1), "CHAT hello"}, {fakeSock(3), "CHAT hello"}};
	EXPECT_EQ(seen(), expected);
}
