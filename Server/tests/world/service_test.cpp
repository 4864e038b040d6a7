// Starts the real server program from the sample data.
#include "testing/server_process.h"
#include "testing/wire_client.h"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <sys/wait.h>

namespace
{

bool canConnect()
{
	CWireClient c;
	return c.connect(ServerPort, 0);
}

std::string keepAsIs(const std::string &cfg)
{
	return cfg;
}

// Matches from the start of a line, with one space on each side of the equals sign, and puts the
// line break before it back. "A = 1;\nB = 2;\nC = 3;" without B keeps an empty line between A and
// C. The key goes into the pattern as it is, so it must not contain regex characters.
std::string withoutLine(const std::string &cfg, const std::string &key)
{
	std::regex line("(^|\n)" + key + " = [^\n]*");
	return std::regex_replace(cfg, line, "$1");
}

// The order matters: the start-up test looks for the variables in the output one after the other.
const char *const Names[] = {
    "OpenAccelCoef",  "CloseAccelCoef",    "SphereDensity",   "Gravity",           "StartX",          "StartY",
    "StartZ",         "NbWaitingPlayers",  "TimeBeforeStart", "TimeBeforeRestart", "TimeBeforeCheck", "MinVelBeforeEnd",
    "MaxOpenClose",   "BounceWater",       "BounceVelWater",  "BounceClient",      "BounceVelClient", "BounceScene",
    "BounceVelScene", "AngularDecreasing", "DedicatedServer",
};

}  // namespace

TEST(Service, StartsFromTheSampleDataAndStopsOnSigterm)
{
	CServerProcess service(keepAsIs);
	ASSERT_TRUE(service.launch());
	ASSERT_TRUE(service.waitFor("level loaded : 16 start points")) << service.output();
	EXPECT_TRUE(canConnect());

	std::string out = service.output();
	size_t at = 0;
	for (const char *name : Names)
	{
		std::regex line(std::string("Variable ") + name + " = -?[0-9]+\\.[0-9]{6}\n");
		std::smatch m;
		// Has to be a named string, since the match refers into it and is used after the search.
		std::string rest = out.substr(at);
		ASSERT_TRUE(std::regex_search(rest, m, line)) << name << " missing or out of order\n" << out;
		// The position counts from the start of rest, so it is added to the old offset. The next
		// search begins behind this match, which enforces the order.
		at += m.position(0) + m.length(0);
	}

	service.signal(SIGTERM);
	int status = service.waitExit();
	// False if a signal killed the process, so a crash is told apart from an orderly exit before
	// the exit code is read.
	ASSERT_TRUE(WIFEXITED(status)) << status;
	EXPECT_EQ(WEXITSTATUS(status), 0) << service.output();
	EXPECT_FALSE(canConnect());
}

TEST(Service, MissingKeyStopsItDuringInit)
{
	// A missing setting stops it before it listens; a missing PhysicLevel once
	// it listens and has built the world, which release then destroys.
	struct Case
	{
		// The key removed, a text the output must have reached, and one it must not contain.
		// BounceClient is the setting read just before BounceVelClient.
		const char *key;
		const char *lastLine;
		const char *absent;
	};
	const Case cases[] = {
	    {"BounceVelClient", "Variable BounceClient = ", "listening"},
	    {"PhysicLevel", "listening", "level loaded"},
	};
	for (const Case &c : cases)
	{
		CServerProcess service([&](const std::string &cfg) { return withoutLine(cfg, c.key); });
		ASSERT_TRUE(service.launch());
		int status = service.waitExit();
		ASSERT_TRUE(WIFEXITED(status)) << c.key << " status " << status;  // no crash in release
		EXPECT_NE(WEXITSTATUS(status), 0) << c.key;
		std::string out = service.output();
		EXPECT_NE(out.find(std::string("variable \"") + c.key + "\" not found in file"), std::string::npos) << out;
		EXPECT_NE(out.find(c.lastLine), std::string::npos) << out;
		EXPECT_EQ(out.find(c.absent), std::string::npos) << out;
		EXPECT_EQ(out.find("level loaded"), std::string::npos) << out;
	}
}

TEST(Service, MissingLevelLeavesItRunningWithoutStartPoints)
{
	// The old line is taken out before the new one is added, so the key is there once, with a file
	// that does not exist.
	CServerProcess service([](const std::string &cfg)
	                       { return withoutLine(cfg, "PhysicLevel") + "PhysicLevel = \"no_such_level.txt\";\n"; });
	ASSERT_TRUE(service.launch());
	ASSERT_TRUE(service.waitFor("can't load level")) << service.output();
	// Its loop goes on: the console still answers.
	EXPECT_TRUE(service.waitForVariable("NbPlayers", "0")) << service.output();
	EXPECT_TRUE(canConnect());
	EXPECT_EQ(service.output().find("level loaded"), std::string::npos);
	service.signal(SIGTERM);
	int status = service.waitExit();
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0);
}
