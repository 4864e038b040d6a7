// Cost of the game's physics pass against bare ODE stepping the same bodies,
// geoms and contacts, for balls resting on and rolling over a level floor.
#include "registry.h"
#include "level_scene.h"
#include "physics.h"
#include "protocol.h"
#include "settings.h"

#include "nel/misc/debug.h"

#include "testing/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

const float Step = 0.01f;
const int WarmUpPasses = 50;
const int PassesPerRound = 200;
const int Rounds = 7;
const float Spacing = 3.0f;
const float FloorTop = 10.0f;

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

std::string levelText(int balls)
{
	int side = gridSide(balls);
	std::string text = "box\npos = 0 0 " + std::to_string(FloorTop - 0.5f) +
	                   "\nrot = 1 0 0 0\nscore = 0\nbounce = 1\nsize = 2000 2000 1\n";
	for (int i = 0; i < balls; ++i)
	{
		float x = (i % side - side / 2) * Spacing;
		float y = (i / side - side / 2) * Spacing;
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

// Microseconds per pass: the game's and the bare one's, measured in
// alternating rounds so both see the same machine load.
void run(int balls, bool rolling)
{
	createWorld();
	dWorldSetGravity(World, 0, 0, -9.81);
	{
		CTempFile level(levelText(balls), "level.txt");
		loadScene(level.path().c_str());
	}
	WaterPlane = dCreatePlane(Space, 0, 0, 1, 0);
	for (int i = 0; i < balls; ++i)
		addClient("ball" + std::to_string(i), NLNET::InvalidSockId, 0);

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
			// each other without touching, so both worlds stay alike.
			float torque = rolling ? ((i % side) % 2 ? 3.0f : -3.0f) : 0.0f;
			c->Input[0] = torque;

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

	for (int i = 0; i < WarmUpPasses; ++i)
	{
		physicsPass(Step);
		barePass();
	}

	BareContacts = 0;
	typedef std::chrono::steady_clock TClock;
	std::vector<double> game, plain;
	for (int r = 0; r < Rounds; ++r)
	{
		TClock::time_point t0 = TClock::now();
		for (int i = 0; i < PassesPerRound; ++i)
			physicsPass(Step);
		TClock::time_point t1 = TClock::now();
		for (int i = 0; i < PassesPerRound; ++i)
			barePass();
		TClock::time_point t2 = TClock::now();
		game.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count() / PassesPerRound);
		plain.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count() / PassesPerRound);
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

	double g = median(game), b = median(plain);
	printf("%4d balls %-8s game %8.1f us/pass   bare ODE %8.1f us/pass   ratio %.3f   "
	       "(contacts/pass %.1f, mean z %.3f / %.3f, mean |vy| %.2f)\n",
	       balls, rolling ? "rolling" : "resting", g, b, g / b, (double)BareContacts / (Rounds * PassesPerRound),
	       gameZ / balls, bareZ / balls, gameSpeed / balls);

	dJointGroupDestroy(bare.Group);
	dSpaceDestroy(bare.Space);
	dWorldDestroy(bare.World);
	Bare = nullptr;
	clearClients();
	Entities.clear();
	StartPointList.clear();
	destroyWorld();
}

} // namespace

int main()
{
	setSettings();
	printf("physics pass, step %.2f s, median of %d rounds of %d passes\n", Step, Rounds, PassesPerRound);
	for (int balls : {16, 64, 255})
		for (bool rolling : {false, true})
			run(balls, rolling);
	return 0;
}
