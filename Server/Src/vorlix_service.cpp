#include "vorlix_service.h"

#include "handlers.h"
#include "level_scene.h"
#include "login.h"
#include "login_queue.h"
#include "physics.h"
#include "protocol.h"
#include "registry.h"
#include "server_net.h"
#include "session.h"
#include "settings.h"

#include "nel/misc/debug.h"

NLMISC::IThread *Thread = nullptr;
PhysicsThread *PhysicsRunnable = nullptr;

namespace
{

// Largest block a client may send.
const uint32 ClientMaxBlockSize = 64 * 1024;

}  // namespace

void CVorlixService::init()
{
	registerSettings(ConfigFile);
	// Accounts and Admin are checked now, so a broken file stops the server
	// before it listens rather than at the first LOGIN.
	initAccounts(ConfigFile);

	Server = new NLNET::CCallbackServer(ClientMaxBlockSize);
	nlassert(Server != 0);
	Server->addCallbackArray(CallbackArray, (sint)CallbackArraySize);
	Server->setConnectionCallback(cbConnect, nullptr);
	Server->setDisconnectionCallback(cbDisconnect, nullptr);
	Server->init(GamePort);

	setUpdateTimeout(0);

	createWorld();

	loadScene(ConfigFile.getVar("PhysicLevel").asString(0).c_str());

	WaterPlane = dCreatePlane(Space, 0, 0, 1, 0);

	PhysicsRunnable = new PhysicsThread();
	Thread = NLMISC::IThread::create(PhysicsRunnable);
	Thread->start();

	NLMISC::InfoLog->addNegativeFilter("LNET");
}

bool CVorlixService::update()
{
	Server->update(0);
	answerFinishedLogins();
	sessionTick();
	return true;
}

void CVorlixService::release()
{
	// The physics loop must have ended before any ODE object goes.
	if (Thread)
	{
		PhysicsRunnable->requestStop();
		Thread->wait();
		delete Thread;
		Thread = nullptr;
	}
	stopLoginWorkers();
	// The balls' bodies and geoms belong to the world.
	clearClients();
	destroyWorld();
}
