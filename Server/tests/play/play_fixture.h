// A fresh world, registry, account file and clock for each test, with the
// server's output captured instead of sent.
#ifndef VORLIX_PLAY_FIXTURE_H
#define VORLIX_PLAY_FIXTURE_H

#include "level_scene.h"
#include "physics.h"
#include "protocol.h"
#include "registry.h"
#include "sent_messages.h"
#include "server_net.h"
#include "settings.h"

#include "nel/misc/config_file.h"
#include "nel/misc/displayer.h"
#include "nel/misc/time_nl.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

// The substituted clock.
extern NLMISC::TTime FakeNow;

// Minimal account file around the given Accounts and Admin bodies.
std::string configText(const std::string &accounts, const std::string &admin);

class PlayTest : public ::testing::Test
{
protected:
	void SetUp() override;
	void TearDown() override;

	// Writes the configuration file and loads it as the account file.
	void useConfig(const std::string &accounts, const std::string &admin = "");
	// The file as it is now on disk.
	std::string savedConfig();
	// The Accounts list as saved on disk.
	std::vector<std::string> savedAccounts();

	void setStartPoints(size_t n);

	// Sends a client message through the handler, as the network would.
	void deliver(void (*cb)(NLNET::CMessage &, NLNET::TSockId, NLNET::CCallbackNetBase &), NLNET::CMessage &msg,
	             NLNET::TSockId from);
	void login(NLNET::TSockId from, const std::string &name, const std::string &password);

	Client *player(const std::string &name);
	TClientList players();

	// What a connection received, in order, optionally of one name.
	std::vector<CSent> sentTo(NLNET::TSockId to, const std::string &name = "");
	std::vector<std::string> chatsTo(NLNET::TSockId to);
	std::vector<std::string> errorsTo(NLNET::TSockId to);

	// Moves the fake clock and runs the tick.
	void tickAt(NLMISC::TTime t);

	CTempDir m_Dir{"vorlix_play_test"};
	std::string m_CfgPath;
	NLMISC::CConfigFile m_Cfg;
	NLMISC::CMemDisplayer m_Log;
	// Every connection a message came from.
	std::set<NLNET::TSockId> m_Connections;
};

#endif
