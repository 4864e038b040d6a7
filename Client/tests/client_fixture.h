// The client's program-wide state made fresh for every test: the game
// object, the validated configuration and the network client.
#ifndef VORLIX_CLIENT_TESTS_CLIENT_FIXTURE_H
#define VORLIX_CLIENT_TESTS_CLIENT_FIXTURE_H

#include "config.h"
#include "game.h"
#include "login_path.h"
#include "network.h"

#include "nel/net/message.h"

#include <gtest/gtest.h>

class CClientTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		CGame::destroyInstance();
		CClientConfig config;
		config.Login = "alice";
		setClientConfig(config);
	}

	void TearDown() override
	{
		forgetEnteredLogin();
		vxRelease();
		CGame::destroyInstance();
		setClientConfig(CClientConfig());
	}

	CGame *game() { return CGame::instance(); }
	CWorld &world() { return game()->getWorld(); }
	CController *controller() { return game()->getController(); }
};

// The input form of a built message, positioned after its header.
inline NLNET::CMessage toInput(const NLNET::CMessage &out)
{
	return NLNET::CMessage(out.buffer(), out.length());
}

// Hands a built message to the handler that vxCallbackArray names for it.
// False when no handler has its name.
bool deliver(const NLNET::CMessage &out);

#endif
