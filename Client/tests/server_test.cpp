// The client's network module against the real server program.
#include "client_fixture.h"

#include "platform/dpapi.h"
#include "testing/server_process.h"
#include "testing/temp_dir.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace
{

class ServerTest : public CClientTest
{
protected:
	void SetUp() override
	{
		CClientTest::SetUp();
		const char *old = std::getenv("XDG_CONFIG_HOME");
		m_HadOld = old != nullptr;
		m_Old = old ? old : "";
		setenv("XDG_CONFIG_HOME", m_Home.path().c_str(), 1);
	}
	void TearDown() override
	{
		CClientTest::TearDown();
		if (m_HadOld)
			setenv("XDG_CONFIG_HOME", m_Old.c_str(), 1);
		else
			unsetenv("XDG_CONFIG_HOME");
	}

	// Runs the client's frame update until done or about ten seconds passed.
	template <class F>
	bool updateUntil(F done)
	{
		for (int i = 0; i < 5000; ++i)
		{
			vxUpdate();
			if (done())
				return true;
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
		return false;
	}

	CTempDir m_Home{"vorlix_client_home"};
	bool m_HadOld = false;
	std::string m_Old;
};

TEST_F(ServerTest, ConnectLogsInAndTheJoinSequenceArrivesThroughTheHandlers)
{
	// A returning player, whose stored password is in the protected form: a
	// wrong password would end the client with "Bad password". One player is
	// enough for a session, so START_SESSION and UPDATE follow.
	CServerProcess server("NbWaitingPlayers = 1.0;\nTimeBeforeStart = 300.0;\n"
	                      "Accounts = { \"alice\", \"secret\", \"42\" };\n");
	ASSERT_TRUE(server.start()) << server.output();

	std::string stored;
	ASSERT_TRUE(platform::protectSecret("secret", stored));
	CTempFile cfg("Fullscreen = 0;\nUse32BitZBuffer = 0;\nServerHost = \"127.0.0.1\";\nLogin = \"alice\";\n"
	              "Password = \"" +
	                  stored + "\";\nPhysicLevel = \"level.txt\";\nDisplayLevel = \"level.ovm\";\n",
	              "Vorlix.cfg");
	ConfigFile.load(cfg.path());
	CClientConfig config;
	std::string error;
	ASSERT_TRUE(readClientConfig(ConfigFile, config, error)) << error;
	setClientConfig(config);

	ASSERT_TRUE(vxConnect(error)) << error;
	EXPECT_EQ(error, "");
	ASSERT_NE(vxClient, nullptr);
	game()->setState(CGame::StateWaiting);

	CHud &hud = game()->getHud();
	ASSERT_TRUE(updateUntil([&] { return hud.getChatLine(2) == "Welcome to Vorlix." && controller()->getOwnPlayer(); }))
	    << hud.getChatLine(0) << "|" << hud.getChatLine(1) << "|" << hud.getChatLine(2) << "\n"
	    << server.output();
	EXPECT_EQ(hud.getChatLine(1), "alice comes in !");

	CPlayer *own = controller()->getOwnPlayer();
	EXPECT_EQ(world().getPlayerCount(), 1u);
	EXPECT_EQ(world().getPlayerByIndex(0), own);
	EXPECT_EQ(own->Name, "alice");
	EXPECT_EQ(own->TotalScore, 42u);
	EXPECT_GE(own->getId(), 1);
	EXPECT_EQ(own->getColor1(), playerColor(own->getId()));
	EXPECT_EQ(controller()->getTarget(), own);
	EXPECT_EQ(hud.getWatchedName(), "alice");

	// The session the server starts: the countdown, then the own ball's keys.
	EXPECT_TRUE(updateUntil([&] { return game()->getState() == CGame::StateCountdown; }));
	EXPECT_TRUE(updateUntil([&] { return own->PositionKeys.size() >= 3; }));
	EXPECT_FALSE(own->FirstKey);

	vxRelease();
	EXPECT_EQ(vxClient, nullptr);
	EXPECT_EQ(server.stop(), 0);
}

}  // namespace
