// The service object and the server's long-lived globals.
#ifndef VORLIX_SERVICE_H
#define VORLIX_SERVICE_H

#include "nel/misc/thread.h"
#include "nel/net/callback_server.h"
#include "nel/net/service.h"

#include <ode/ode.h>

class PhysicsThread;

class CVorlixService : public NLNET::IService
{
public:
	void init() override;
	bool update() override;
	void release() override;
	virtual ~CVorlixService() {}
};

// Set by init; lives until the process ends.
extern NLNET::CCallbackServer *Server;

// Created by init before the physics thread starts, destroyed by release
// after it has stopped.
extern dWorldID World;
extern dSpaceID Space;
extern dJointGroupID ContactGroup;
extern dGeomID WaterPlane;

extern NLMISC::IThread *Thread;
extern PhysicsThread *PhysicsRunnable;

// ODE objects of init (world with gravity 0, hash space, contact group) and
// their destruction; used by init and release and by tests that run the world.
void createWorld();
void destroyWorld();

#endif
