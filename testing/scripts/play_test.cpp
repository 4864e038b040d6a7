// scripts/play against the real server, with a stand-in for the client that
// records where and when it was started.
#include "run_script.h"
#include "testing/server_process.h"
#include "testing/temp_dir.h"
#include "testing/wire_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

// Run as the client: where it runs, whether a server took connections at
// that moment, and the server its Vorlix.cfg names.
const char StubClient[] = R"(#!/bin/bash
{
  echo "dir=$PWD"
  if { exec 3<>/dev/tcp/127.0.0.1/51574; } 2>/dev/null; then echo listening=yes; exec 3>&-; else echo listening=no; fi
  sed -n 's/^ServerHost = \(.*\);$/host=\1/p' Vorlix.cfg
} >>"$STUB_LOG"
exit 7
)";

std::string readFile(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

std::string withoutLine(const std::string &cfg, const std::string &key)
{
	return std::regex_replace(cfg, std::regex("(^|\n)" + key + " = [^\n]*"), "$1");
}

bool canConnect()
{
	CWireClient c;
	return c.connect(ServerPort, 0);
}

// Another program on the game port.
class CPortHolder
{
public:
	CPortHolder()
	{
		m_Fd = socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_port = htons(ServerPort);
		a.sin_addr.s_addr = htonl(INADDR_ANY);
		// The previous case's server leaves connections in TIME_WAIT on the
		// port; a listener would still refuse the bind.
		int on = 1;
		m_Ok = m_Fd >= 0 && setsockopt(m_Fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
		       bind(m_Fd, (sockaddr *)&a, sizeof a) == 0 && listen(m_Fd, 4) == 0;
	}
	~CPortHolder()
	{
		if (m_Fd >= 0)
			close(m_Fd);
	}
	bool ok() const { return m_Ok; }

private:
	int m_Fd = -1;
	bool m_Ok = false;
};

class PlayScript : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_TRUE(m_Dir.valid());
		// A build tree holding the real server, the stand-in client and a data set.
		fs::create_directories(m_Dir.file("build/Server"));
		fs::create_symlink(VORLIX_SERVICE_BIN, m_Dir.file("build/Server/vorlix_service"));
		ASSERT_TRUE(m_Dir.write("build/Client/Vorlix", StubClient));
		fs::permissions(m_Dir.file("build/Client/Vorlix"), fs::perms::owner_all);
		ASSERT_TRUE(m_Dir.write("build/data/phyBox.ovm", "model"));
	}

	CScriptRun play(const std::vector<std::string> &args)
	{
		return runScript(VORLIX_PLAY_SCRIPT, args,
		                 {"VORLIX_BUILD=" + m_Dir.file("build"), "VORLIX_RUN=" + m_Dir.file("run"),
		                  "STUB_LOG=" + m_Dir.file("stub.log")},
		                 m_Dir.path(), m_Dir.file("out.txt"));
	}

	// The run directories' files, written before the script seeds them.
	void seed(const std::string &name, const std::string &content) { ASSERT_TRUE(m_Dir.write("run/" + name, content)); }
	std::string run(const std::string &name) const { return m_Dir.read("run/" + name); }
	bool exists(const std::string &name) const { return fs::exists(m_Dir.file("run/" + name)); }
	std::string stubLog() const { return m_Dir.read("stub.log"); }

	CTempDir m_Dir{"vorlix_play"};
};

const std::string SampleServerConfig = readFile(VORLIX_SERVER_DATA "/vorlix_service.cfg");
const std::string SampleClientConfig = readFile(VORLIX_CLIENT_DATA "/Vorlix.cfg");

TEST_F(PlayScript, StartsTheClientOnceTheServerAnswersAndStopsTheServerAfterIt)
{
	seed("server/vorlix_service.cfg", SampleServerConfig + "NbWaitingPlayers = 3.0;\n");
	CScriptRun r = play({});
	EXPECT_EQ(r.Status, 7) << r.Output;  // the client's
	EXPECT_EQ(stubLog(), "dir=" + m_Dir.file("run/client") + "\nlistening=yes\nhost=\"127.0.0.1\"\n") << r.Output;
	EXPECT_NE(r.Output.find("Server started"), std::string::npos) << r.Output;
	EXPECT_NE(r.Output.find("A session starts once 3 players are in"), std::string::npos) << r.Output;
	EXPECT_NE(r.Output.find("scripts/play --client NAME"), std::string::npos) << r.Output;
	EXPECT_EQ(run("client/Vorlix.cfg"), SampleClientConfig);
	EXPECT_EQ(run("client/data/phyBox.ovm"), "model");
	// Stopped by the script, cleanly.
	EXPECT_FALSE(canConnect());
	EXPECT_NE(run("server/console.txt").find("stopped (status 0)"), std::string::npos) << run("server/console.txt");
}

TEST_F(PlayScript, ReportsAServerThatDoesNotStartWithTheEndOfItsOutput)
{
	struct Case
	{
		const char *what;
		std::string config;
		bool portTaken;
		std::vector<std::string> expected;
	};
	const Case cases[] = {
	    {"a setting missing", withoutLine(SampleServerConfig, "Gravity"), false, {"variable \"Gravity\" not found"}},
	    // It listens before it reads the level's key, and ends then.
	    {"the level key missing",
	     withoutLine(SampleServerConfig, "PhysicLevel"),
	     false,
	     {"variable \"PhysicLevel\" not found"}},
	    {"the port taken",
	     SampleServerConfig,
	     true,
	     {"Unable to listen on port 51574", "Another program holds port 51574"}},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.what);
		fs::remove_all(m_Dir.file("run"));
		fs::remove(m_Dir.file("stub.log"));
		seed("server/vorlix_service.cfg", c.config);
		std::optional<CPortHolder> holder;
		if (c.portTaken)
		{
			holder.emplace();
			ASSERT_TRUE(holder->ok());
		}
		CScriptRun r = play({});
		EXPECT_EQ(r.Status, 1) << r.Output;
		EXPECT_EQ(r.Output.find("Server started"), std::string::npos) << r.Output;
		EXPECT_NE(r.Output.find("The server did not start"), std::string::npos) << r.Output;
		for (const std::string &text : c.expected)
			EXPECT_NE(r.Output.find(text), std::string::npos) << text << "\n" << r.Output;
		EXPECT_EQ(stubLog(), "") << "the client was started";
	}
}

TEST_F(PlayScript, AnotherClientGetsADirectoryAndAConfigurationOfItsOwn)
{
	// The first player's stored login and password are not the second's.
	const std::string first = "Login = \"alice\";\nPassword = \"protected\";\nServerHost = \"127.0.0.1\";\n";
	seed("client/Vorlix.cfg", first);
	CScriptRun r = play({"--client", "bob"});
	EXPECT_EQ(r.Status, 7) << r.Output;
	EXPECT_EQ(stubLog(), "dir=" + m_Dir.file("run/client-bob") + "\nlistening=no\nhost=\"127.0.0.1\"\n") << r.Output;
	EXPECT_EQ(run("client-bob/Vorlix.cfg"), SampleClientConfig);
	EXPECT_EQ(fs::status(m_Dir.file("run/client-bob/Vorlix.cfg")).permissions() & fs::perms::all,
	          fs::perms::owner_read | fs::perms::owner_write);
	EXPECT_EQ(run("client-bob/level.txt"), readFile(VORLIX_SERVER_DATA "/level.txt"));
	EXPECT_EQ(run("client-bob/data/phyBox.ovm"), "model");
	EXPECT_EQ(run("client/Vorlix.cfg"), first);
	// It joins a server; it starts none, and says when none listens here.
	EXPECT_FALSE(exists("server"));
	EXPECT_EQ(r.Output.find("Server started"), std::string::npos) << r.Output;
	EXPECT_NE(r.Output.find("Nothing listens on port 51574"), std::string::npos) << r.Output;

	// Its own login, once written, stays for the next start.
	seed("client-bob/Vorlix.cfg", "Login = \"bob\";\nServerHost = \"127.0.0.1\";\n");
	r = play({"--client", "bob"});
	EXPECT_EQ(r.Status, 7) << r.Output;
	EXPECT_EQ(run("client-bob/Vorlix.cfg"), "Login = \"bob\";\nServerHost = \"127.0.0.1\";\n");
}

TEST_F(PlayScript, HostPointsTheClientAtAnotherMachineWithoutStartingAServer)
{
	struct Case
	{
		std::vector<std::string> args;
		const char *dir;
	};
	const Case cases[] = {
	    {{"--host", "192.0.2.7"}, "client"},
	    {{"--client", "carol", "--host", "gamebox.lan"}, "client-carol"},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.dir);
		fs::remove(m_Dir.file("stub.log"));
		CScriptRun r = play(c.args);
		EXPECT_EQ(r.Status, 7) << r.Output;
		EXPECT_EQ(stubLog(), "dir=" + m_Dir.file("run/") + c.dir + "\nlistening=no\nhost=\"" + c.args.back() + "\"\n");
		EXPECT_FALSE(exists("server"));
		EXPECT_EQ(r.Output.find("Nothing listens"), std::string::npos) << r.Output;
	}
	// A file without the key gets it; a plain start points back at this machine.
	seed("client/Vorlix.cfg", "Login = \"alice\";\n");
	fs::remove(m_Dir.file("stub.log"));
	CScriptRun r = play({"--host", "10.0.0.5"});
	EXPECT_EQ(run("client/Vorlix.cfg"), "Login = \"alice\";\nServerHost = \"10.0.0.5\";\n");
	fs::remove(m_Dir.file("stub.log"));
	r = play({});
	EXPECT_EQ(r.Status, 7) << r.Output;
	EXPECT_NE(stubLog().find("listening=yes\nhost=\"127.0.0.1\""), std::string::npos) << stubLog();
}

TEST_F(PlayScript, RefusesNamesAndAddressesThatAreNotPlain)
{
	const std::vector<std::vector<std::string>> cases = {
	    {"--client", "../x"}, {"--client", "a/b"}, {"--client", ""}, {"--client", "-x"}, {"--host", "a\";Login=\"x"},
	    {"--host", "a b"},    {"--host", "/etc"},  {"--client"},     {"--host"},         {"--client", "x", "--server"},
	    {"--bogus"},
	};
	for (const std::vector<std::string> &args : cases)
	{
		SCOPED_TRACE(args.back());
		CScriptRun r = play(args);
		EXPECT_EQ(r.Status, 2) << r.Output;
		EXPECT_FALSE(exists("")) << "a run directory was made";
		EXPECT_EQ(stubLog(), "");
	}
}

}  // namespace
