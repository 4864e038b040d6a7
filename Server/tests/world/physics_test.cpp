#include "world_fixture.h"

#include "pass_clock.h"

#include "nel/misc/common.h"
#include "nel/misc/thread.h"
#include "nel/misc/time_nl.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace
{

// A plain box and a scoring, bouncing box, both with their top at z = 6,
// and start points far up in the air, away from everything.
const char *PhysicsLevel = "box\npos = 0 0 5\nrot = 1 0 0 0\nscore = 0\nbounce = 0\nsize = 4 4 2\n"
                           "box\npos = 20 0 5\nrot = 1 0 0 0\nscore = 5\nbounce = 1\nsize = 4 4 2\n"
                           "start point\npos = 100 0 50\nrot = 1 0 0 0\n"
                           "start point\npos = 110 0 50\nrot = 1 0 0 0\n"
                           "start point\npos = 120 0 50\nrot = 1 0 0 0\n"
                           "start point\npos = 130 0 50\nrot = 1 0 0 0\n";

const float PlainBoxX = 0.0f;
const float ScoreBoxX = 20.0f;
const float OnBoxZ = 6.9f;  // the ball sinks 0.1 into the top face
const float OnWaterZ = 0.9f;

class PhysicsTest : public WorldTest
{
protected:
	void SetUp() override
	{
		WorldTest::SetUp();
		loadLevel(PhysicsLevel);
		ASSERT_EQ(Entities.size(), 2u);
		ASSERT_EQ(StartPointList.size(), 4u);
	}

	Client *ball(const char *name)
	{
		EXPECT_TRUE(addClient(name, NLNET::InvalidSockId, 0));
		return client(name);
	}

	static double mass(Client *c)
	{
		dMass m;
		dBodyGetMass(c->Body, &m);
		return m.mass;
	}

	size_t logCount(const std::string &text)
	{
		size_t n = 0;
		for (const std::string &m : m_Log.messages())
			if (m.find(text) != std::string::npos)
				++n;
		return n;
	}
};

}  // namespace

TEST_F(PhysicsTest, GlideForcesFollowPitch)
{
	// World gravity stays 0 here, so after one step of dt from rest the
	// velocity is exactly the force times dt over the mass.
	struct Case
	{
		float pitch;
		double lift;
		double verticalPerMassGravity;
	};
	const Case cases[] = {
	    {0.0f, 800.0 * std::cos(-0.4 * 3.1415), 400.0},
	    {0.4f, 800.0, 240.0},
	    {1.0f, 200.0, 0.0},  // the formula gives about -247; the floor holds it at 200
	};
	OpenAccelCoef.set(2.0f);
	Gravity.set(-10.0f);
	const float dt = 0.01f;
	for (const Case &c : cases)
	{
		Client *b = ball("glider");
		place(b, 100, 0, 50);
		b->Open = true;
		b->Input[0] = 0.0f;  // heading along +x
		b->Input[2] = c.pitch;
		physicsPass(dt);
		const dReal *v = dBodyGetLinearVel(b->Body);
		double m = mass(b);
		EXPECT_NEAR(v[0] * m / dt, c.lift * 2.0, 0.05) << "pitch " << c.pitch;
		EXPECT_NEAR(v[1], 0.0, 1e-9) << "pitch " << c.pitch;
		EXPECT_NEAR(v[2] * m / dt, c.verticalPerMassGravity * m * -10.0, 0.05 * m) << "pitch " << c.pitch;
		removeClientByName("glider");
	}
	EXPECT_NEAR(800.0 * std::cos(-0.4 * 3.1415), 247.2, 0.1);
}

TEST_F(PhysicsTest, GlideHeadingTurnsTheLift)
{
	Client *b = ball("glider");
	place(b, 100, 0, 50);
	b->Open = true;
	b->Input[0] = 1.57075f;  // +y
	b->Input[2] = 0.4f;
	physicsPass(0.01f);
	const dReal *v = dBodyGetLinearVel(b->Body);
	double m = mass(b);
	EXPECT_NEAR(v[0] * m / 0.01, 800.0 * std::cos(1.57075), 0.05);
	EXPECT_NEAR(v[1] * m / 0.01, 800.0, 0.05);
}

TEST_F(PhysicsTest, GlideAttitude)
{
	Client *b = ball("glider");
	place(b, 100, 0, 50);
	b->Open = true;
	dBodySetAngularVel(b->Body, 3, 2, 1);

	// Pitch 0.5 and heading -1.57075 give the identity, whatever the random
	// orientation the ball was created with.
	b->Input[0] = -1.57075f;
	b->Input[2] = 0.5f;
	physicsPass(0.01f);
	const dReal *r = dBodyGetRotation(b->Body);
	const double identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
	for (int i = 0; i < 12; ++i)
	{
		if (i % 4 != 3)  // row padding
		{
			EXPECT_NEAR(r[i], identity[i], 1e-6) << "element " << i;
		}
	}
	const dReal *w = dBodyGetAngularVel(b->Body);
	EXPECT_EQ(w[0], 0.0);
	EXPECT_EQ(w[1], 0.0);
	EXPECT_EQ(w[2], 0.0);

	// Other attitudes: phi = pitch * 3.1415 - 1.57075, theta = -(heading + 1.57075) / 2.
	struct Case
	{
		float pitch, heading;
		double phi, theta;
	};
	const Case cases[] = {
	    {1.0f, -1.57075f, 1.57075, 0.0},
	    {0.5f, 0.0f, 0.0, -0.785375},
	    {0.0f, 1.57075f, -1.57075, -1.57075},
	};
	for (const Case &c : cases)
	{
		b->Input[0] = c.heading;
		b->Input[2] = c.pitch;
		physicsPass(0.01f);
		dMatrix3 expected;
		dRFromEulerAngles(expected, c.phi, c.theta, 0);
		for (int i = 0; i < 12; ++i)
		{
			if (i % 4 != 3)
			{
				EXPECT_NEAR(r[i], expected[i], 1e-5)
				    << "pitch " << c.pitch << " heading " << c.heading << " element " << i;
			}
		}
	}
}

TEST_F(PhysicsTest, ClosedBallGetsItsTorque)
{
	Client *b = ball("roller");
	place(b, 100, 0, 50);
	b->Input[0] = 0.0f;
	b->Input[1] = 0.0f;
	b->Input[2] = 5.0f;
	physicsPass(0.01f);
	// Spin about z only; a sphere's inertia is 2/5 m r^2.
	const dReal *w = dBodyGetAngularVel(b->Body);
	EXPECT_NEAR(w[2], 5.0 * 0.01 / (0.4 * mass(b)), 1e-6);
	EXPECT_NEAR(w[0], 0.0, 1e-9);
}

TEST_F(PhysicsTest, WaterFreezesOnceAndThenSpinDecays)
{
	Client *b = ball("swimmer");
	place(b, 50, 0, OnWaterZ);
	b->Input[0] = 1;
	b->Input[1] = 2;
	b->Input[2] = 3;
	dBodySetLinearVel(b->Body, 4, 5, 6);
	dBodySetAngularVel(b->Body, 2, 4, 8);

	// A step of 0 runs the rules without moving anything.
	physicsPass(0.0f);
	EXPECT_TRUE(b->Frozen);
	EXPECT_EQ(b->NbOpenClose, 3u);
	EXPECT_EQ(b->Score, 0u);
	for (int i = 0; i < 3; ++i)
	{
		EXPECT_EQ(b->Input[i], 0.0f);
		EXPECT_EQ(dBodyGetLinearVel(b->Body)[i], 0.0);
	}
	// The decay starts with the pass after the freeze.
	EXPECT_EQ(dBodyGetAngularVel(b->Body)[2], 8.0);

	physicsPass(0.0f);
	physicsPass(0.0f);
	EXPECT_DOUBLE_EQ(dBodyGetAngularVel(b->Body)[0], 0.5);
	EXPECT_DOUBLE_EQ(dBodyGetAngularVel(b->Body)[2], 2.0);
	EXPECT_EQ(logCount("client swimmer just frozzen because on the water"), 1u);
}

TEST_F(PhysicsTest, FreezeLinesEscapeTheName)
{
	// A dummy's name comes from the console or an admin's COMMAND.
	struct Case
	{
		float x, z;
		bool open;
		const char *line;
	};
	const Case cases[] = {
	    {50, OnWaterZ, false, "client a\\x0db\\x07 just frozzen because on the water"},
	    {ScoreBoxX, OnBoxZ, false, "client a\\x0db\\x07 just frozzen because touch a score"},
	    {PlainBoxX, OnBoxZ, true, "client a\\x0db\\x07 just frozzen because touche a scene in open mode"},
	};
	for (const Case &c : cases)
	{
		Client *b = ball("a\rb\a");
		place(b, c.x, 0, c.z);
		b->Open = c.open;
		m_Log.clear();
		physicsPass(0.0f);
		EXPECT_EQ(m_Log.messages(), std::vector<std::string>{c.line});
		removeClient(b->Id);
	}
}

TEST_F(PhysicsTest, FreezeCountIsClampedFromTheSetting)
{
	struct Case
	{
		float maxOpenClose;
		uint32 expected;
	};
	const Case cases[] = {{2.9f, 2u}, {-4.0f, 0u}, {0.0f, 0u}, {1e12f, 4294967295u}};
	for (const Case &c : cases)
	{
		MaxOpenClose.set(c.maxOpenClose);
		Client *b = ball("swimmer");
		place(b, 50, 0, OnWaterZ);
		physicsPass(0.0f);
		EXPECT_EQ(b->NbOpenClose, c.expected) << c.maxOpenClose;
		removeClientByName("swimmer");
	}
}

TEST_F(PhysicsTest, BoxContactRules)
{
	struct Case
	{
		const char *what;
		float x;
		bool open;
		uint32 score;
		bool frozen;
		bool inputKept;
		uint32 nbOpenClose;
	};
	const Case cases[] = {
	    {"closed on plain box", PlainBoxX, false, 0, false, true, 0},
	    {"closed on scoring box", ScoreBoxX, false, 5, true, true, 0},
	    {"open on plain box", PlainBoxX, true, 0, true, false, 3},
	    {"open on scoring box", ScoreBoxX, true, 0, true, false, 3},
	};
	for (const Case &c : cases)
	{
		Client *b = ball("player");
		place(b, c.x, 0, OnBoxZ);
		b->Open = c.open;
		b->Input[0] = 0.0f;
		b->Input[1] = 0.5f;
		b->Input[2] = 0.5f;
		physicsPass(0.0f);
		EXPECT_EQ(b->Score, c.score) << c.what;
		EXPECT_EQ(b->Frozen, c.frozen) << c.what;
		EXPECT_EQ(b->NbOpenClose, c.nbOpenClose) << c.what;
		EXPECT_EQ(b->Input[1], c.inputKept ? 0.5f : 0.0f) << c.what;
		EXPECT_EQ(b->Open, c.open) << c.what;  // an open ball stays open
		removeClientByName("player");
	}
	EXPECT_EQ(logCount("client player just frozzen because touch a score"), 2u);
	EXPECT_EQ(logCount("client player just frozzen because touche a scene in open mode"), 2u);
}

TEST_F(PhysicsTest, ScoreIsRecomputedEveryPassForPlayingBallsOnly)
{
	Client *b = ball("player");
	place(b, ScoreBoxX, 0, OnBoxZ);
	physicsPass(0.0f);
	ASSERT_EQ(b->Score, 5u);
	dBodySetPosition(b->Body, 100, 0, 50);
	physicsPass(0.0f);
	EXPECT_EQ(b->Score, 0u);

	// A waiting player's score stays what its last contact gave.
	place(b, ScoreBoxX, 0, OnBoxZ);
	b->Playing = false;
	physicsPass(0.0f);
	ASSERT_EQ(b->Score, 5u);
	dBodySetPosition(b->Body, 100, 0, 50);
	physicsPass(0.0f);
	EXPECT_EQ(b->Score, 5u);
}

TEST_F(PhysicsTest, WaitingBallGetsNoForceAndLosesItsVelocity)
{
	Client *b = ball("waiting");
	place(b, 100, 0, 50);
	b->Playing = false;
	b->Input[2] = 50.0f;
	dBodySetLinearVel(b->Body, 3, 0, 0);
	physicsPass(0.01f);
	EXPECT_EQ(dBodyGetLinearVel(b->Body)[0], 0.0);
	EXPECT_EQ(dBodyGetAngularVel(b->Body)[2], 0.0);
}

TEST_F(PhysicsTest, TwoBallsBounceAndNobodyFreezes)
{
	Client *a = ball("a");
	Client *b = ball("b");
	place(a, 100, 0, 50);
	place(b, 101.8f, 0, 50);
	dBodySetLinearVel(a->Body, 5, 0, 0);
	dBodySetLinearVel(b->Body, -5, 0, 0);
	physicsPass(0.01f);
	EXPECT_FALSE(a->Frozen);
	EXPECT_FALSE(b->Frozen);
	EXPECT_LT(dBodyGetLinearVel(a->Body)[0], 5.0);
	EXPECT_GT(dBodyGetLinearVel(b->Body)[0], -5.0);
}

TEST_F(PhysicsTest, SpeedClamp)
{
	struct Case
	{
		float vx, vz;
		bool cleared;
	};
	const Case cases[] = {{0, 1500, true}, {-1001, 0, true}, {999, 0, false}, {0, -999, false}};
	for (const Case &c : cases)
	{
		Client *b = ball("fast");
		place(b, 100, 0, 50);
		dBodySetLinearVel(b->Body, c.vx, 0, c.vz);
		physicsPass(0.001f);
		const dReal *v = dBodyGetLinearVel(b->Body);
		double expected = c.cleared ? 0.0 : (double)c.vx + c.vz;
		EXPECT_NEAR(v[0] + v[2], expected, 1e-6) << c.vx << " " << c.vz;
		EXPECT_NEAR(std::fabs(v[0]) + std::fabs(v[2]), std::fabs(expected), 1e-6) << c.vx << " " << c.vz;
		removeClientByName("fast");
	}
}

TEST_F(PhysicsTest, HugeSettingsDoNotThrowABallOutOfTheWorld)
{
	// Finite settings are accepted from the file, the console and an admin;
	// these would carry a ball past where ODE's hash space aborts.
	struct Case
	{
		const char *what;
		float worldGravity, gravity, openCoef, torque;
		bool open;
		float x, z;
	};
	const Case cases[] = {
	    {"world gravity", -1e30f, -9.81f, 1, 0, false, 100, 50},
	    {"glide force overflows", 0, -3e38f, 1, 0, true, 100, 50},
	    {"glide coefficient", 0, -9.81f, 1e30f, 0, true, 100, 50},
	    {"torque on a box", 0, -9.81f, 1, 1e30f, false, PlainBoxX, OnBoxZ},
	};
	for (const Case &c : cases)
	{
		dWorldSetGravity(World, 0, 0, c.worldGravity);
		Gravity.set(c.gravity);
		OpenAccelCoef.set(c.openCoef);
		Client *b = ball("wild");
		place(b, c.x, 0, c.z);
		b->Open = c.open;
		b->Input[0] = c.torque;
		for (int i = 0; i < 5; ++i)
			physicsPass(0.01f);
		const dReal *p = dBodyGetPosition(b->Body);
		EXPECT_NEAR(p[0], c.x, 1.0) << c.what;
		EXPECT_NEAR(p[1], 0.0, 1.0) << c.what;
		EXPECT_NEAR(p[2], c.z, 1.0) << c.what;
		removeClient(b->Id);
	}
}

TEST_F(PhysicsTest, HugeGlideSettingsOnABallInContact)
{
	// Finite settings whose glide force overflows a float; in the air the
	// ball is put back, but with a contact an infinite force aborts ODE.
	struct Case
	{
		const char *what;
		float gravity, openCoef, density;
	};
	const Case cases[] = {
	    {"gravity", -3e38f, 1, 1},
	    {"glide coefficient", -9.81f, 3e38f, 1},
	    {"density", -9.81f, 1, 3e38f},
	};
	for (const Case &c : cases)
	{
		Gravity.set(c.gravity);
		OpenAccelCoef.set(c.openCoef);
		SphereDensity.set(c.density);
		Client *glider = ball("glider");
		Client *roller = ball("roller");
		place(glider, PlainBoxX, 0, OnBoxZ);
		place(roller, PlainBoxX + 1.9f, 0, OnBoxZ);
		glider->Open = true;
		glider->Input[2] = 0.3f;
		for (int i = 0; i < 20; ++i)
			physicsPass(0.01f);
		for (Client *b : {glider, roller})
		{
			const dReal *p = dBodyGetPosition(b->Body);
			const dReal *r = dBodyGetRotation(b->Body);
			for (int i = 0; i < 3; ++i)
				EXPECT_TRUE(std::isfinite(p[i])) << c.what;
			for (int i = 0; i < 12; ++i)
				EXPECT_TRUE(std::isfinite(r[i])) << c.what;
		}
		removeClient(glider->Id);
		removeClient(roller->Id);
	}
}

TEST_F(PhysicsTest, RunawaySpinIsStopped)
{
	// An AngularDecreasing above 1 is a finite setting the file, the console
	// and an admin accept; a ball out of toggles in the air then spins up
	// every pass until ODE aborts on its rotation. A fast but sane spin stays.
	struct Case
	{
		float angularDecreasing;
		double spin;
		bool stopped;
	};
	const Case cases[] = {{1e30f, 1.0, true}, {10.0f, 1.0, true}, {1.0f, 900.0, false}};
	for (const Case &c : cases)
	{
		AngularDecreasing.set(c.angularDecreasing);
		Client *b = ball("spinner");
		place(b, 100, 0, 50);
		b->NbOpenClose = 3;  // MaxOpenClose: the decay applies
		dBodySetAngularVel(b->Body, c.spin, 0, 0);
		for (int i = 0; i < 400; ++i)
			physicsPass(0.01f);
		const dReal *w = dBodyGetAngularVel(b->Body);
		const dReal *r = dBodyGetRotation(b->Body);
		for (int i = 0; i < 12; ++i)
			ASSERT_TRUE(std::isfinite(r[i])) << c.angularDecreasing;
		if (c.stopped)
			EXPECT_LT(std::fabs(w[0]), 1e7) << c.angularDecreasing;
		else
			EXPECT_NEAR(w[0], c.spin, 1e-6);
		removeClient(b->Id);
	}
}

TEST_F(PhysicsTest, StepsThatAreNotPositiveAreSkipped)
{
	Client *b = ball("resting");
	place(b, PlainBoxX, 0, OnBoxZ);
	dBodySetLinearVel(b->Body, 1, 0, 0);
	for (float step : {0.0f, -0.01f, NAN, -INFINITY})
	{
		physicsPass(step);
		const dReal *p = dBodyGetPosition(b->Body);
		EXPECT_EQ(p[0], PlainBoxX) << step;
		EXPECT_NEAR(p[2], OnBoxZ, 1e-6) << step;
		// The pass's contact joints are gone even without a step.
		EXPECT_EQ(dBodyGetNumJoints(b->Body), 0) << step;
	}
}

TEST_F(PhysicsTest, LongStepIsBounded)
{
	dWorldSetGravity(World, 0, 0, -9.81);
	Client *b = ball("resting");
	// Just above the box: no contact yet, so nothing holds it during the step.
	place(b, PlainBoxX, 0, OnBoxZ + 0.2f);
	// Unbounded, 30 s would throw the ball far below the water.
	physicsPass(30.0f);
	physicsPass(INFINITY);
	const dReal *p = dBodyGetPosition(b->Body);
	EXPECT_GT(p[2], OnBoxZ - 0.2);
	EXPECT_LT(p[2], OnBoxZ + 0.5);
	EXPECT_EQ(p[0], PlainBoxX);
}

TEST(PhysicsStepLength, DedicatedAndMeasured)
{
	struct Case
	{
		bool dedicated;
		NLMISC::TTime now, last;
		float expected;
	};
	const Case cases[] = {
	    {true, 5000, 4000, 0.01f},
	    {true, 5000, 5000, 0.01f},
	    {false, 5000, 5000, 0.0f},  // first pass of the thread
	    {false, 5011, 5000, 0.011f},
	    // After months of uptime a float clock would not see 12 ms.
	    {false, 10000000012LL, 10000000000LL, 0.012f},
	};
	for (const Case &c : cases)
		EXPECT_FLOAT_EQ(physicsStepLength(c.dedicated, c.now, c.last), c.expected) << c.now << " " << c.last;
}

namespace
{
NLMISC::TTime StoppedClock()
{
	return 1000;
}
}  // namespace

TEST_F(PhysicsTest, ThreadStepsTheWorldAndStopsOnRequest)
{
	dWorldSetGravity(World, 0, 0, -9.81);
	Client *b = ball("faller");
	place(b, 100, 0, 50);
	for (float dedicated : {1.0f, 0.0f})
	{
		DedicatedServer.set(dedicated);
		dBodySetPosition(b->Body, 100, 0, 50);
		dBodySetLinearVel(b->Body, 0, 0, 0);
		PhysicsThread runnable;
		NLMISC::IThread *thread = NLMISC::IThread::create(&runnable);
		thread->start();
		double z = 50;
		for (int i = 0; i < 500 && z > 49.9; ++i)
		{
			NLMISC::nlSleep(2);
			NLMISC::CSynchronized<TClientList>::CAccessor lock(&Clients);
			z = dBodyGetPosition(b->Body)[2];
		}
		runnable.requestStop();
		thread->wait();
		EXPECT_FALSE(thread->isRunning());
		delete thread;
		EXPECT_LT(z, 49.9) << "dedicated " << dedicated;
	}
}

TEST_F(PhysicsTest, ThreadStopsEvenWhileItsClockStands)
{
	// The pass's wait never ends on a clock that stands still; the stop
	// request must still be seen inside it.
	NLMISC::CTime::setTimeSource(StoppedClock);
	PhysicsThread runnable;
	NLMISC::IThread *thread = NLMISC::IThread::create(&runnable);
	thread->start();
	NLMISC::nlSleep(30);
	runnable.requestStop();
	thread->wait();
	NLMISC::CTime::setTimeSource(nullptr);
	EXPECT_FALSE(thread->isRunning());
	delete thread;
}

TEST(PassGrid, SlotsStayOnTheGridAndMissedOnesAreDropped)
{
	const TNanos p = 10000000;
	struct Case
	{
		TNanos passEnd;   // when the pass of the slot at 0 ended
		TNanos nextSlot;  // where the next pass's slot starts
	};
	const Case cases[] = {
	    {p / 10, p},             // on time: the next slot, the pass waits for it
	    {p + p / 2, p},          // overran into the next slot: it starts at once, late
	    {2 * p, 2 * p},          // a whole slot missed: dropped, not made up
	    {5 * p + p / 3, 5 * p},  // four missed
	};
	for (const Case &c : cases)
	{
		CPassGrid grid(0, p);
		grid.advance(c.passEnd);
		EXPECT_EQ(grid.slot(), c.nextSlot) << c.passEnd;
		EXPECT_GT(grid.slot() + p, c.passEnd) << "at most one slot late";
	}
	// A grid of a late start keeps its phase.
	CPassGrid grid(7, p);
	grid.advance(p + 3 * p / 2);
	grid.advance(3 * p);
	EXPECT_EQ(grid.slot() % p, 7);
}

TEST(PassSleep, WakesAtItsDeadlineAndStopsAtOnceOnRequest)
{
	std::atomic<bool> stop{false};
	TNanos deadline = monotonicNanos() + 20000000;
	EXPECT_TRUE(sleepUntil(deadline, stop));
	EXPECT_GE(monotonicNanos(), deadline);

	// Asked to stop while a sleep of an hour runs.
	TNanos far = monotonicNanos() + 3600LL * 1000000000;
	std::atomic<int> result{-1};
	std::thread sleeper([&] { result = sleepUntil(far, stop) ? 1 : 0; });
	NLMISC::nlSleep(20);
	stop = true;
	sleeper.join();
	EXPECT_EQ(result.load(), 0);
}

namespace
{
struct CPassLog
{
	std::mutex Mutex;
	std::vector<std::pair<sint64, sint64>> Passes;  // slot, start
};

void notePass(void *arg, sint64 slot, sint64 start)
{
	CPassLog *log = static_cast<CPassLog *>(arg);
	std::lock_guard<std::mutex> lock(log->Mutex);
	log->Passes.emplace_back(slot, start);
}
}  // namespace

TEST_F(PhysicsTest, ThreadStartsEachPassInItsOwnSlotOfTheGrid)
{
	for (float dedicated : {1.0f, 0.0f})
	{
		DedicatedServer.set(dedicated);
		CPassLog log;
		PhysicsThread runnable;
		runnable.setPassObserver(notePass, &log);
		NLMISC::IThread *thread = NLMISC::IThread::create(&runnable);
		thread->start();
		for (int i = 0; i < 1000; ++i)
		{
			{
				std::lock_guard<std::mutex> lock(log.Mutex);
				if (log.Passes.size() >= 20)
					break;
			}
			NLMISC::nlSleep(5);
		}
		runnable.requestStop();
		thread->wait();
		delete thread;

		ASSERT_GE(log.Passes.size(), 20u) << "dedicated " << dedicated;
		const sint64 period = (sint64)PassLengthMs * 1000000;
		for (size_t i = 0; i < log.Passes.size(); ++i)
		{
			// Never early; a loaded machine may make it late, not drift it.
			EXPECT_GE(log.Passes[i].second, log.Passes[i].first) << i;
			if (i == 0)
				continue;
			sint64 step = log.Passes[i].first - log.Passes[i - 1].first;
			EXPECT_GT(step, 0) << i;
			EXPECT_EQ(step % period, 0) << i;
		}
	}
}
