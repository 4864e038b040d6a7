// The physics thread and the contact rules.
#ifndef VORLIX_PHYSICS_H
#define VORLIX_PHYSICS_H

#include "nel/misc/thread.h"
#include "nel/misc/types_nl.h"

#include "ball_rules.h"

#include <ode/ode.h>

#include <atomic>

// Created by init before the physics thread starts, destroyed by release
// after it has stopped. WaterPlane is the plane z = 0, without body or data.
extern dWorldID World;
extern dSpaceID Space;
extern dJointGroupID ContactGroup;
extern dGeomID WaterPlane;

// ODE start-up and the world (gravity 0), hash space and contact group, each
// asserted; destroyWorld destroys what exists, then closes ODE.
void createWorld();
void destroyWorld();

// Step of the dedicated mode, and the slot of one pass.
const float DedicatedStep = 0.01f;
const NLMISC::TTime PassLengthMs = 10;
// The measured mode gives the processor away at least this long per pass.
const NLMISC::TTime MeasuredModeRestMs = 1;

class PhysicsThread : public NLMISC::IRunnable
{
public:
	// Told, on the physics thread, where each pass's slot starts and when the
	// pass started, in nanoseconds of the monotonic clock (benchmarks).
	typedef void (*TPassObserver)(void *arg, sint64 slot, sint64 start);

	// Loops on physics passes until requestStop(): one pass per 10 ms slot,
	// sleeping until the next slot between passes.
	void run() override;
	virtual ~PhysicsThread() {}

	// Makes run() return after the current pass (also from inside its wait).
	void requestStop() { m_StopRequested.store(true); }

	// Before the thread starts.
	void setPassObserver(TPassObserver observer, void *arg)
	{
		m_Observer = observer;
		m_ObserverArg = arg;
	}

private:
	std::atomic<bool> m_StopRequested{false};
	TPassObserver m_Observer = nullptr;
	void *m_ObserverArg = nullptr;
};

// The step length for a pass: 0.01 s in dedicated mode, else the measured time
// since the previous step.
float physicsStepLength(bool dedicated, NLMISC::TTime now, NLMISC::TTime lastStepTime);

// One whole pass of the ball rules over every registered player, under the
// "clients" lock (runBallPass).
void physicsPass(float step);

// dSpaceCollide's callback for the server's world: the ball rules' contacts.
void nearCallback(void *data, dGeomID o1, dGeomID o2);

#endif
