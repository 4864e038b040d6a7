// Cost of the game's physics pass against bare ODE stepping the same bodies,
// geoms and contacts, for balls resting on and rolling over a level floor,
// balls packed against each other (ball-to-ball contacts every pass), and
// rolling balls while a service thread runs the game's tick and the
// players' inputs, contending for the "clients" lock as in the server.
#include "handlers.h"
#include "level_scene.h"
#include "physics.h"
#include "protocol.h"
#include "registry.h"
#include "session.h"
#include "settings.h"

#include "nel/misc/debug.h"
#include "nel/misc/time_nl.h"
#include "nel/net/callback_server.h"

#include "testing/temp_dir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{

const float Step = 0.01f;
const int WarmUpPasses = 50;
const int PassesPerRound = 200;
// The contended scene runs at the physics thread's own pace, a pass every
// 10 ms, so that the service thread's 100 ms tick falls among its passes.
const int PacedPassesPerRound = 30;
const int Rounds = 7;
const float FloorTop = 10.0f;

enum TScene
{
	Resting,
	Rolling,
	Packed,     // pairs of balls rolling into each other
	Contended,  // rolling, with the service thread running
};
const char *const SceneNames[] = {"resting", "rolling", "packed", "contended"};

// Ball positions: a grid 3 apart (radius 1), or for the packed scene rows
// paired 2 apart, touching, each pair 4 from the next. The pairs stay
// separate contact islands: one island of many balls makes ODE's step cost
// grow with the cube of its contacts, which no game session reaches.
const float Spacing = 3.0f;
float rowY(TScene scene, int row)
{
	return scene == Packed ? (row / 2) * 6.0f + (row % 2) * 2.0f : row * Spacing;
}

// The bare baseline: its own world, space and group, the same surface
// parameters, and nothing of the game.
struct CBare
{
	dWorldID World = nullptr;
	dSpaceID Space = nullptr;
	dJointGroupID Group = nullptr;
	std::vector<dBodyID> Bodies;
	std::vector<float> Torque;  // per body, about x
};

CBare *Bare = nullptr;
long BareContacts = 0;
long BareBallContacts = 0;

void bareNear(void *, dGeomID o1, dGeomID o2)
{
	dBodyID b1 = dGeomGetBody(o1), b2 = dGeomGetBody(o2);
	if (!b1 && !b2)
		return;
	if (b1 && b2 && dAreConnected(b1, b2))
		return;
	dContact contact[3];
	for (dContact &c : contact)
	{
		c = dContact();
		c.surface.mode = dContactBounce;
		c.surface.mu = dInfinity;
		c.surface.bounce = 0.5;
		c.surface.bounce_vel = 1.0;
	}
	int n = dCollide(o1, o2, 3, &contact[0].geom, sizeof(dContact));
	BareContacts += n;
	if (b1 && b2)
		BareBallContacts += n;
	for (int i = 0; i < n; ++i)
	{
		dJointID j = dJointCreateContact(Bare->World, Bare->Group, &contact[i]);
		dJointAttach(j, b1, b2);
	}
}

void barePass()
{
	for (size_t i = 0; i < Bare->Bodies.size(); ++i)
		dBodyAddTorque(Bare->Bodies[i], Bare->Torque[i], 0, 0);
	dSpaceCollide(Bare->Space, nullptr, bareNear);
	dWorldStep(Bare->World, Step);
	dJointGroupEmpty(Bare->Group);
}

int gridSide(int balls)
{
	int side = 1;
	while (side * side < balls)
		++side;
	return side;
}

std::string levelText(int balls, TScene scene)
{
	int side = gridSide(balls);
	std::string text = "box\npos = 0 0 " + std::to_string(FloorTop - 0.5f) +
	                   "\nrot = 1 0 0 0\nscore = 0\nbounce = 1\nsize = 2000 2000 1\n";
	for (int i = 0; i < balls; ++i)
	{
		float x = (i % side - side / 2) * Spacing;
		float y = rowY(scene, i / side) - rowY(scene, side / 2);
		text += "start point\npos = " + std::to_string(x) + " " + std::to_string(y) + " " +
		        std::to_string(FloorTop + 1.0f) + "\nrot = 1 0 0 0\n";
	}
	return text;
}

double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return v[v.size() / 2];
}

void setSettings()
{
	OpenAccelCoef.set(10);
	CloseAccelCoef.set(2);
	SphereDensity.set(1);
	Gravity.set(-9.81f);
	MaxOpenClose.set(3);
	BounceWater.set(0.5f);
	BounceVelWater.set(1);
	BounceClient.set(0.5f);
	BounceVelClient.set(1);
	BounceScene.set(0.5f);
	BounceVelScene.set(1);
	AngularDecreasing.set(0.95f);
	DedicatedServer.set(1);
}

// What the service thread does with the lock, paced by the real clock: the
// tick every 100 ms (UPDATE and one DEBUG per player built, session step)
// and each player's input UPDATE once per 100 ms, spread over the period.
// Nothing goes out: there is no network.
struct CPlayerInput
{
	NLNET::TSockId From;
	uint8 Id;
	float Torque;
};

class CServiceLoad
{
public:
	explicit CServiceLoad(const std::vector<CPlayerInput> &players) : m_Players(players)
	{
		StartTime = NLMISC::CTime::getLocalTime() - 1;
		EndTime = 0;
		TimeBeforeCheck.set(1e9f);  // the session never ends
		restartTickClock();
		m_Thread = std::thread([this] { loop(); });
	}
	~CServiceLoad()
	{
		m_Stop = true;
		m_Thread.join();
		StartTime = 0;
	}
	long inputs() const { return m_Inputs; }

private:
	void loop()
	{
		// The handlers only pass the network object on.
		NLNET::CCallbackServer net;
		size_t next = 0;
		double owed = 0;
		NLMISC::TTime last = NLMISC::CTime::getLocalTime();
		while (!m_Stop)
		{
			sessionTick();
			// The players due since the last pass: all of them per 100 ms.
			NLMISC::TTime now = NLMISC::CTime::getLocalTime();
			owed = std::min(owed + (double)(now - last) * m_Players.size() / 100.0, (double)m_Players.size());
			last = now;
			for (; owed >= 1; owed -= 1, ++next)
			{
				size_t i = next % m_Players.size();
				NLNET::CMessage msg;
				// The closed ball's input is scaled by CloseAccelCoef (2).
				buildClientUpdate(msg, m_Players[i].Id, m_Players[i].Torque / 2, 0, 0);
				NLNET::CMessage in(msg.buffer(), msg.length());
				cbUpdate(in, m_Players[i].From, net);
				++m_Inputs;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	}

	std::vector<CPlayerInput> m_Players;
	std::atomic<bool> m_Stop{false};
	std::atomic<long> m_Inputs{0};
	std::thread m_Thread;
};

// Microseconds per pass: the game's and the bare one's, measured in
// alternating rounds so both see the same machine load.
void run(int balls, TScene scene)
{
	const bool rolling = scene != Resting;
	createWorld();
	dWorldSetGravity(World, 0, 0, -9.81);
	{
		CTempFile level(levelText(balls, scene), "level.txt");
		loadScene(level.path().c_str());
	}
	WaterPlane = dCreatePlane(Space, 0, 0, 1, 0);
	// Connection ids are opaque: the service thread's inputs name them.
	for (int i = 0; i < balls; ++i)
		addClient("ball" + std::to_string(i),
		          scene == Contended ? reinterpret_cast<NLNET::TSockId>((uintptr_t)(i + 1) * 16) : NLNET::InvalidSockId,
		          0);
	std::vector<CPlayerInput> inputs;

	CBare bare;
	Bare = &bare;
	bare.World = dWorldCreate();
	dWorldSetGravity(bare.World, 0, 0, -9.81);
	bare.Space = dHashSpaceCreate(nullptr);
	bare.Group = dJointGroupCreate(0);
	dGeomID floor = dCreateBox(bare.Space, 2000, 2000, 1);
	dGeomSetPosition(floor, 0, 0, FloorTop - 0.5f);
	dCreatePlane(bare.Space, 0, 0, 1, 0);

	{
		NLMISC::CSynchronized<TClientList>::CAccessor clients(&Clients);
		int i = 0;
		int side = gridSide(balls);
		for (Client *c : clients.value())
		{
			c->Playing = true;
			c->Frozen = false;
			// Rolling along y, alternate columns opposite ways: neighbours pass
			// each other without touching, so both worlds stay alike. Packed:
			// the two balls of a pair roll into each other.
			float torque = 0.0f;
			if (scene == Packed)
				torque = (i / side) % 2 ? 3.0f : -3.0f;
			else if (rolling)
				torque = (i % side) % 2 ? 3.0f : -3.0f;
			c->Input[0] = torque;
			inputs.push_back(CPlayerInput{c->From, c->Id, torque});

			dBodyID b = dBodyCreate(bare.World);
			const dReal *p = dBodyGetPosition(c->Body);
			dBodySetPosition(b, p[0], p[1], p[2]);
			dBodySetRotation(b, dBodyGetRotation(c->Body));
			dMass m;
			dMassSetZero(&m);
			dMassSetSphere(&m, 1, 1);
			dBodySetMass(b, &m);
			dGeomID g = dCreateSphere(bare.Space, 1);
			dGeomSetBody(g, b);
			bare.Bodies.push_back(b);
			bare.Torque.push_back(torque);
			++i;
		}
	}

	typedef std::chrono::steady_clock TClock;
	for (int i = 0; i < WarmUpPasses; ++i)
	{
		physicsPass(Step);
		barePass();
	}
	const bool paced = scene == Contended;
	const int passesPerRound = paced ? PacedPassesPerRound : PassesPerRound;

	std::unique_ptr<CServiceLoad> load;
	if (scene == Contended)
		load.reset(new CServiceLoad(inputs));

	BareContacts = BareBallContacts = 0;
	std::vector<double> game, plain;
	for (int r = 0; r < Rounds && paced; ++r)
		for (int i = 0; i < passesPerRound; ++i)
		{
			// Whichever runs first after the sleep pays for the wake-up: take turns.
			const bool gameFirst = i % 2 == 0;
			TClock::time_point t0 = TClock::now();
			if (gameFirst)
				physicsPass(Step);
			else
				barePass();
			TClock::time_point t1 = TClock::now();
			if (gameFirst)
				barePass();
			else
				physicsPass(Step);
			TClock::time_point t2 = TClock::now();
			double first = std::chrono::duration<double, std::micro>(t1 - t0).count();
			double second = std::chrono::duration<double, std::micro>(t2 - t1).count();
			game.push_back(gameFirst ? first : second);
			plain.push_back(gameFirst ? second : first);
			std::this_thread::sleep_until(t0 + std::chrono::milliseconds(PassLengthMs));
		}
	for (int r = 0; r < Rounds && !paced; ++r)
	{
		TClock::time_point t0 = TClock::now();
		for (int i = 0; i < passesPerRound; ++i)
			physicsPass(Step);
		TClock::time_point t1 = TClock::now();
		for (int i = 0; i < passesPerRound; ++i)
			barePass();
		TClock::time_point t2 = TClock::now();
		game.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count() / passesPerRound);
		plain.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count() / passesPerRound);
	}

	// Both worlds must have stayed alike for the comparison to mean anything.
	double gameZ = 0, bareZ = 0, gameSpeed = 0;
	{
		NLMISC::CSynchronized<TClientList>::CAccessor clients(&Clients);
		size_t i = 0;
		for (Client *c : clients.value())
		{
			gameZ += dBodyGetPosition(c->Body)[2];
			gameSpeed += std::fabs(dBodyGetLinearVel(c->Body)[1]);
			bareZ += dBodyGetPosition(bare.Bodies[i++])[2];
		}
	}

	long handled = load ? load->inputs() : 0;
	load.reset();

	double g = median(game), b = median(plain);
	auto meanMax = [](const std::vector<double> &v)
	{
		double sum = 0, top = 0;
		for (double x : v)
		{
			sum += x;
			top = std::max(top, x);
		}
		return std::make_pair(sum / v.size(), top);
	};
	const double passes = (double)Rounds * passesPerRound;
	printf("%4d balls %-9s game %8.1f us/pass   bare ODE %8.1f us/pass   ratio %.3f   "
	       "(contacts/pass %.1f, ball-ball %.1f, mean z %.3f / %.3f, mean |vy| %.2f",
	       balls, SceneNames[scene], g, b, g / b, BareContacts / passes, BareBallContacts / passes, gameZ / balls,
	       bareZ / balls, gameSpeed / balls);
	if (paced)
	{
		std::pair<double, double> gm = meanMax(game), bm = meanMax(plain);
		printf(", inputs handled %ld; per pass mean/max: game %.1f/%.1f us, bare %.1f/%.1f us", handled, gm.first,
		       gm.second, bm.first, bm.second);
	}
	printf(")\n");
	fflush(stdout);

	dJointGroupDestroy(bare.Group);
	dSpaceDestroy(bare.Space);
	dWorldDestroy(bare.World);
	Bare = nullptr;
	clearClients();
	Entities.clear();
	StartPointList.clear();
	destroyWorld();
}

}  // namespace

int main()
{
	setSettings();
	printf("physics pass, step %.2f s: median of %d rounds of %d passes, game and bare alternating; contended: "
	       "median of %d passes each, one every %u ms\n",
	       Step, Rounds, PassesPerRound, Rounds * PacedPassesPerRound, (unsigned)PassLengthMs);
	for (int balls : {16, 64, 255})
		for (TScene scene : {Resting, Rolling, Packed, Contended})
			run(balls, scene);
	return 0;
}
