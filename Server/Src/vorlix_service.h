// The service object and the server's long-lived globals.
#ifndef VORLIX_SERVICE_H
#define VORLIX_SERVICE_H

#include "nel/misc/thread.h"
#include "nel/net/service.h"

#include "physics.h"

class CVorlixService : public NLNET::IService
{
public:
	void init() override;
	bool update() override;
	void release() override;
	virtual ~CVorlixService() {}
};

// Server (server_net.h) and World, Space, ContactGroup, WaterPlane (physics.h)
// are set by init; the physics thread runs from init to release.
extern NLMISC::IThread *Thread;
extern PhysicsThread *PhysicsRunnable;

#endif
