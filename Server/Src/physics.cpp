/*
 * Owns the ODE world and runs the ball rules over the registered players at a steady rate.
 * PhysicsThread::run times the passes on a CPassGrid; each physicsPass lists the balls under the
 * "clients" lock and hands them to runBallPass with the view built by serverBallWorld. The rules
 * call back here to turn geoms into balls or scene entities and to log freezes. The world must
 * exist before the first pass and outlive the last.
 */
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

CBall *clientOfGeom(dGeomID geom)
{
	// The cast is unchecked, so the geom's data must be a Client or null; null, as on the water
	// plane, gives a null ball.
	return static_cast<Client *>(dGeomGetData(geom));
}

void sceneOfGeom(dGeomID geom, bool &bounce, uint32 &score)
{
	CSceneEntity *collEntity = static_cast<CSceneEntity *>(dGeomGetData(geom));
	// Catches missing data only: a geom carrying a Client would pass and be misread.
	nlassert(collEntity != NULL);
	bounce = collEntity->Bounce;
	score = collEntity->getScore();
}

void logFreeze(CBall &ball, TBallFreeze why)
{
	// Indexed by TBallFreeze, so the lines must keep that enum's order.
	static const char *const lines[] = {
	    "client %s just frozzen because touch a score",
	    "client %s just frozzen because touche a scene in open mode",
	    "client %s just frozzen because on the water",
	};
	nlinfo(lines[why], escapeForLog(static_cast<Client &>(ball).Name).c_str());
}

// The rules' view of the server's world, its settings as they are now.
CBallWorld &serverBallWorld()
{
	// One shared object, refilled at each call: a changed setting shows at the next call, also
	// through references returned earlier.
	static CBallWorld w;
	w.World = World;
	w.Space = Space;
	w.ContactGroup = ContactGroup;
	w.WaterPlane = WaterPlane;
	w.Settings = currentBallSettings();
	w.BallOf = clientOfGeom;
	w.SceneOf = sceneOfGeom;
	w.OnFreeze = logFreeze;
	return w;
}

// The registered balls, in registry order; used only under the lock.
CBall *PassBalls[MaxPlayers];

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
		// Destroying a space also destroys its geoms by default, so the plane's pointer goes with
		// it.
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
	collideBallPair(&serverBallWorld(), o1, o2);
}

void physicsPass(float step)
{
	// Held until the function returns, so the pointers in PassBalls stay valid for the whole pass.
	TClientsAccess clients(&Clients);
	size_t count = 0;
	for (Client *c : clients.value())
		if (count < MaxPlayers)
			PassBalls[count++] = c;
	runBallPass(serverBallWorld(), PassBalls, count, step);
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
		// Taken before the pass, so the next measured step includes the time this pass takes.
		NLMISC::TTime t0 = NLMISC::CTime::getLocalTime();
		bool dedicated = DedicatedServer.get() != 0.0f;
		physicsPass(physicsStepLength(dedicated, t0, LastStepTime));
		LastStepTime = t0;

		TNanos end = monotonicNanos();
		// With slots at 0, 10 and 20 ms, a pass ending at 4 waits for 10; one ending at 27 gets
		// slot 20, already begun, and the next starts without sleeping in dedicated mode.
		grid.advance(end);
		TNanos wake = grid.slot();
		// In measured mode a pass ending at 9.5 ms wakes at 10.5, not 10, so the rest is kept.
		if (!dedicated && wake < end + rest)
			wake = end + rest;
		sleepUntil(wake, m_StopRequested);
	}
	dCleanupODEAllDataForThread();
}
