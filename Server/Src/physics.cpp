#include "physics.h"

#include "level_scene.h"
#include "log_escape.h"
#include "pass_clock.h"
#include "registry.h"
#include "settings.h"

#include "nel/misc/common.h"
#include "nel/misc/debug.h"
#include "nel/misc/time_nl.h"

#include <cmath>

#include <sys/prctl.h>

dWorldID World = nullptr;
dSpaceID Space = nullptr;
dJointGroupID ContactGroup = nullptr;
dGeomID WaterPlane = nullptr;

namespace
{

bool OdeInitialised = false;

const float LiftPeak = 800.0f;
const float LiftFloor = 200.0f;
const float BestLiftPitch = 0.4f;
// Truncated on purpose: the glide's lift curve and attitude were tuned with
// these values, and the players' flights depend on them.
const float Pi = 3.1415f;
const float HalfPi = 1.57075f;
const float VerticalFactor = -800.0f;
const dReal SpeedLimit = 1000;
// Far above any real spin (rolling at the speed limit is 1000 rad/s); past it
// the spin is a runaway from a spin decay above 1, which would grow until
// ODE aborts on the ball's rotation.
const dReal SpinLimit = 1e6;
const int ContactsPerPair = 3;

// ODE's hash space aborts on a geom whose cell index leaves the int range:
// measured, from 2.7e8 units out for the smallest geoms (cells of 1/8 unit)
// and from 8.6e9 for a ball of radius 1 (cells of 4). Finite but huge
// settings can throw a ball that far in one step; 1e6 is well inside both,
// and a ball beyond it is put back where the step found it.
const dReal MaxBallCoordinate = 1e6;

// Ball positions before the world step, in registry order (at most
// MaxPlayers are registered); used only under the lock.
dVector3 PosBeforeStep[MaxPlayers];

bool insideWorld(const dReal *p)
{
	for (int i = 0; i < 3; ++i)
		if (!(std::fabs(p[i]) <= MaxBallCoordinate))
			return false;
	return true;
}

// Logs only when the player was not frozen yet: a resting frozen ball touches
// every pass, and the state is simply applied again.
void freeze(Client &c, const char *line, bool wasFrozen)
{
	c.NbOpenClose = settingToUint32(MaxOpenClose);
	c.Frozen = true;
	dBodySetLinearVel(c.Body, 0, 0, 0);
	c.Input[0] = c.Input[1] = c.Input[2] = 0.0f;
	if (!wasFrozen)
		nlinfo(line, escapeForLog(c.Name).c_str());
}

// The glider's attitude from its pitch and heading, and no spin.
void holdAttitude(Client &c)
{
	float pitch = c.Input[2];
	float heading = c.Input[0];
	dMatrix3 r;
	dRFromEulerAngles(r, pitch * Pi - HalfPi, (heading + HalfPi) * -0.5f, 0);
	dBodySetRotation(c.Body, r);
	dBodySetAngularVel(c.Body, 0, 0, 0);
}

void applyGlide(Client &c)
{
	float pitch = c.Input[2];
	float heading = c.Input[0];
	dMass m;
	dBodyGetMass(c.Body, &m);
	// In double: with huge settings a float product overflows to an
	// infinite force, on which ODE aborts once the ball touches anything.
	dReal vertical = (pitch * 0.5f - 0.5f) * m.mass * Gravity.get() * VerticalFactor;
	float lift = LiftPeak * cosf((pitch - BestLiftPitch) * Pi);
	if (lift < LiftFloor)
		lift = LiftFloor;
	dReal coef = OpenAccelCoef.get();
	dBodyAddForce(c.Body, lift * cosf(heading) * coef, lift * sinf(heading) * coef, vertical);
	dBodySetLinearVel(c.Body, 0, 0, 0);
	holdAttitude(c);
}

void applyInput(Client &c)
{
	if (c.Open)
	{
		// A frozen glider has no pilot any more: with its input zeroed, the
		// glide force of heading 0 and pitch 0 would push it along +x for
		// ever, and a ball that never stops keeps the round from ending. It
		// keeps its attitude and only falls, held by its contacts.
		if (c.Frozen)
			holdAttitude(c);
		else
			applyGlide(c);
	}
	else
	{
		dBodyAddTorque(c.Body, c.Input[0], c.Input[1], c.Input[2]);
	}
	if ((double)c.NbOpenClose >= (double)MaxOpenClose.get())
	{
		const dReal *w = dBodyGetAngularVel(c.Body);
		dReal k = AngularDecreasing.get();
		dBodySetAngularVel(c.Body, w[0] * k, w[1] * k, w[2] * k);
	}
}

}  // namespace

void createWorld()
{
	if (!OdeInitialised)
	{
		dInitODE2(0);
		OdeInitialised = true;
	}
	// The assertions name what failed: "world", "space", "contactgroup".
	dWorldID world = dWorldCreate();
	nlassert(world);
	World = world;
	dWorldSetGravity(World, 0, 0, 0);
	dSpaceID space = dHashSpaceCreate(nullptr);
	nlassert(space);
	Space = space;
	dJointGroupID contactgroup = dJointGroupCreate(0);
	nlassert(contactgroup);
	ContactGroup = contactgroup;
}

void destroyWorld()
{
	if (ContactGroup)
	{
		dJointGroupDestroy(ContactGroup);
		ContactGroup = nullptr;
	}
	if (Space)
	{
		dSpaceDestroy(Space);
		Space = nullptr;
		WaterPlane = nullptr;
	}
	if (World)
	{
		dWorldDestroy(World);
		World = nullptr;
	}
	if (OdeInitialised)
	{
		dCloseODE();
		OdeInitialised = false;
	}
}

void nearCallback(void * /* data */, dGeomID o1, dGeomID o2)
{
	dBodyID b1 = dGeomGetBody(o1);
	dBodyID b2 = dGeomGetBody(o2);
	if (!b1 && !b2)
		return;

	enum
	{
		BallBall,
		BallWater,
		BallScene
	} kind;
	Client *client = nullptr;
	CSceneEntity *collEntity = nullptr;
	if (b1 && b2)
	{
		if (dAreConnected(b1, b2))
			return;
		kind = BallBall;
	}
	else
	{
		dGeomID ball = b1 ? o1 : o2;
		dGeomID other = b1 ? o2 : o1;
		client = static_cast<Client *>(dGeomGetData(ball));
		nlassert(client != NULL);
		if (other == WaterPlane)
		{
			kind = BallWater;
		}
		else
		{
			kind = BallScene;
			collEntity = static_cast<CSceneEntity *>(dGeomGetData(other));
			nlassert(collEntity != NULL);
		}
	}

	dReal bounce = 0, bounceVel = 0;
	switch (kind)
	{
		case BallBall:
			bounce = BounceClient.get();
			bounceVel = BounceVelClient.get();
			break;
		case BallWater:
			bounce = BounceWater.get();
			bounceVel = BounceVelWater.get();
			break;
		case BallScene:
			if (collEntity->Bounce)
			{
				bounce = BounceScene.get();
				bounceVel = BounceVelScene.get();
			}
			break;
	}

	dContact contact[ContactsPerPair];
	for (dContact &ct : contact)
	{
		ct = dContact();
		ct.surface.mode = dContactBounce;
		ct.surface.mu = dInfinity;
		ct.surface.mu2 = 0;
		ct.surface.bounce = bounce;
		ct.surface.bounce_vel = bounceVel;
	}
	int n = dCollide(o1, o2, ContactsPerPair, &contact[0].geom, sizeof(dContact));
	for (int i = 0; i < n; ++i)
	{
		dJointID j = dJointCreateContact(World, ContactGroup, &contact[i]);
		dJointAttach(j, b1, b2);

		if (kind == BallScene)
		{
			nlassert(client != NULL && collEntity != NULL);
			bool wasFrozen = client->Frozen;
			client->Score = collEntity->getScore();
			if (client->Score != 0)
			{
				if (!wasFrozen)
					nlinfo("client %s just frozzen because touch a score", escapeForLog(client->Name).c_str());
				client->Frozen = true;
			}
			if (client->Open)
			{
				client->Score = 0;
				freeze(*client, "client %s just frozzen because touche a scene in open mode", wasFrozen);
			}
		}
		else if (kind == BallWater)
		{
			freeze(*client, "client %s just frozzen because on the water", client->Frozen);
		}
	}
}

void physicsPass(float step)
{
	TClientsAccess clients(&Clients);
	TClientList &list = clients.value();

	for (Client *c : list)
	{
		if (!c->Playing)
		{
			dBodySetLinearVel(c->Body, 0, 0, 0);
			continue;
		}
		c->Score = 0;
		applyInput(*c);
	}

	dSpaceCollide(Space, nullptr, nearCallback);

	size_t index = 0;
	for (Client *c : list)
	{
		if (index < MaxPlayers)
			dCopyVector3(PosBeforeStep[index], dBodyGetPosition(c->Body));
		++index;
	}

	// ODE aborts on a step of 0; a long stall must not tunnel balls through the water.
	if (std::isfinite(step) && step > 0.0f)
	{
		if (step > MaxPhysicsStep)
			step = MaxPhysicsStep;
		dWorldStep(World, step);
	}

	index = 0;
	for (Client *c : list)
	{
		const dReal *v = dBodyGetLinearVel(c->Body);
		if (std::fabs(v[0]) > SpeedLimit || std::fabs(v[1]) > SpeedLimit || std::fabs(v[2]) > SpeedLimit)
			dBodySetLinearVel(c->Body, 0, 0, 0);
		const dReal *w = dBodyGetAngularVel(c->Body);
		if (!(std::fabs(w[0]) <= SpinLimit && std::fabs(w[1]) <= SpinLimit && std::fabs(w[2]) <= SpinLimit))
			dBodySetAngularVel(c->Body, 0, 0, 0);
		if (!insideWorld(dBodyGetPosition(c->Body)) && index < MaxPlayers)
		{
			const dReal *p = PosBeforeStep[index];
			dBodySetPosition(c->Body, p[0], p[1], p[2]);
			dBodySetLinearVel(c->Body, 0, 0, 0);
			dBodySetAngularVel(c->Body, 0, 0, 0);
		}
		++index;
	}

	dJointGroupEmpty(ContactGroup);
}

float physicsStepLength(bool dedicated, NLMISC::TTime now, NLMISC::TTime lastStepTime)
{
	if (dedicated)
		return DedicatedStep;
	// Integer difference first: a float clock would lose milliseconds.
	return (float)((double)(now - lastStepTime) * 0.001);
}

void PhysicsThread::run()
{
	// ODE keeps collision data per thread.
	dAllocateODEDataForThread(dAllocateMaskAll);
	// Wake-ups close to the slot rather than within the default 50 us.
	prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
	const TNanos period = (TNanos)PassLengthMs * 1000000;
	const TNanos rest = (TNanos)MeasuredModeRestMs * 1000000;
	CPassGrid grid(monotonicNanos(), period);
	NLMISC::TTime LastStepTime = NLMISC::CTime::getLocalTime();
	while (!m_StopRequested.load())
	{
		if (m_Observer)
			m_Observer(m_ObserverArg, grid.slot(), monotonicNanos());
		NLMISC::TTime t0 = NLMISC::CTime::getLocalTime();
		bool dedicated = DedicatedServer.get() != 0.0f;
		physicsPass(physicsStepLength(dedicated, t0, LastStepTime));
		LastStepTime = t0;

		TNanos end = monotonicNanos();
		grid.advance(end);
		TNanos wake = grid.slot();
		if (!dedicated && wake < end + rest)
			wake = end + rest;
		sleepUntil(wake, m_StopRequested);
	}
	dCleanupODEAllDataForThread();
}
