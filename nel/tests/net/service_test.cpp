/*
 * Runs services through IService::main() in a temporary folder and checks the return value, the
 * calls to init(), update() and release(), and what gets logged. CTestService counts its calls and
 * can be told to stop, throw or run a hook; ServiceTest writes the configuration the service reads
 * and collects errors and warnings in memory. Tests of the console run the service in a forked
 * child, because its input must be a pipe, and learn the outcome from its exit status.
 */
#include "nel/misc/command.h"
#include "nel/misc/debug.h"
#include "nel/misc/displayer.h"
#include "nel/net/service.h"

#include "testing/child_process.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

using namespace NLNET;

namespace
{

// Filled by the noteWords command in the child process; the parent's copy stays empty, so the
// child itself has to check it.
std::vector<std::string> NotedWords;

NLMISC_COMMAND(noteWords, "remember the words (test)", "<word>*")
{
	(void)log;
	(void)quiet;
	(void)human;
	NotedWords.insert(NotedWords.end(), args.begin(), args.end());
	return true;
}

class CTestService : public IService
{
public:
	int Inits = 0, Updates = 0, Releases = 0;
	int StopAfter = 3;  // update() returns false on this call; 0: never
	uint32 Timeout = 0;
	bool ThrowInInit = false, ThrowInUpdate = false;
	// Runs inside update(), after the call was counted and before the throw and the stop are
	// considered.
	std::function<void(CTestService &)> OnUpdate;

	void init() override
	{
		// Counted before anything can throw, so Inits tells that init() was entered, not that it
		// succeeded.
		++Inits;
		setUpdateTimeout(Timeout);
		if (ThrowInInit)
			throw NLMISC::Exception("init failed on purpose");
		// Tests look for this line in the log file as proof that the configuration was read.
		nlinfo("test service init %s", ConfigFile.getVar("Greeting").asString().c_str());
	}
	bool update() override
	{
		++Updates;
		if (OnUpdate)
			OnUpdate(*this);
		if (ThrowInUpdate)
			throw NLMISC::Exception("update failed on purpose");
		// With StopAfter = 3 the first two calls return true and the third false; 0 keeps the
		// service running until something else ends it.
		return StopAfter == 0 || Updates < StopAfter;
	}
	void release() override { ++Releases; }
};

std::string slurp(const std::string &path)
{
	std::ifstream f(path);
	std::stringstream s;
	s << f.rdbuf();
	return s.str();
}

const char *GoodConfig = "DontUseNS = 1;\nDontUseAES = 1;\nGreeting = \"hello\";\n";

class ServiceTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_TRUE(TempDir.valid());
		Dir = TempDir.path();
		NLMISC::ErrorLog->addDisplayer(&Errors);
		NLMISC::WarningLog->addDisplayer(&Warnings);
	}
	void TearDown() override
	{
		// The logs were given pointers to members of this fixture, which must be taken out before
		// it is destroyed.
		NLMISC::ErrorLog->removeDisplayer(&Errors);
		NLMISC::WarningLog->removeDisplayer(&Warnings);
	}
	// The temporary stream closes at the end of the statement, so the text is written out before a
	// service starts.
	void writeConfig(const std::string &text) { std::ofstream(Dir + "/test_service.cfg") << text; }
	sint run(CTestService &s, std::vector<std::string> args = {})
	{
		std::vector<const char *> argv = {"test_service"};
		for (auto &a : args)
			argv.push_back(a.c_str());
		s.setArgs((int)argv.size(), argv.data());
		return s.main("TS", "test_service", 0, (Dir + "/").c_str(), (Dir + "/").c_str());
	}

	CTempDir TempDir{"nel_service_test"};
	std::string Dir;
	NLMISC::CMemDisplayer Errors, Warnings;
};

TEST_F(ServiceTest, RunsInitUpdatesReleaseAndLogsToItsFile)
{
	writeConfig(GoodConfig);
	for (uint32 timeout : {0u, 10u})
	{
		SCOPED_TRACE(timeout);
		CTestService s;
		s.Timeout = timeout;
		EXPECT_EQ(run(s), 0);
		EXPECT_EQ(s.Inits, 1);
		EXPECT_EQ(s.Updates, 3);
		EXPECT_EQ(s.Releases, 1);
		EXPECT_EQ(s.getUpdateTimeout(), timeout);
	}
	EXPECT_NE(slurp(Dir + "/test_service.log").find("test service init hello"), std::string::npos);
	EXPECT_FALSE(Warnings.contains("should be 1"));
}

TEST_F(ServiceTest, OptionsChooseTheConfigurationAndLogFolders)
{
	std::string sub = Dir + "/cfg";
	ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
	std::ofstream(sub + "/test_service.cfg") << GoodConfig;
	CTestService s;
	std::vector<const char *> argv = {"test_service", nullptr, nullptr, "-X"};
	std::string c = "-C" + sub, l = "-L" + sub;
	argv[1] = c.c_str();
	argv[2] = l.c_str();
	s.setArgs((int)argv.size(), argv.data());
	// The folders passed here do not exist, so success shows that -C and -L took their place.
	EXPECT_EQ(s.main("TS", "test_service", 0, "/nonexistent/", "/nonexistent/"), 0);
	EXPECT_EQ(s.Inits, 1);
	EXPECT_NE(slurp(sub + "/test_service.log").find("test service init hello"), std::string::npos);
	EXPECT_TRUE(Warnings.contains("Unknown option '-X' ignored"));
}

TEST_F(ServiceTest, UnusableConfigurationStopsBeforeInit)
{
	struct Case
	{
		const char *what;
		const char *config;  // null: no file
		const char *error;
	};
	const Case cases[] = {
	    {"missing file", nullptr, "Can't use the configuration file"},
	    {"syntax error", "DontUseNS = 1;\nGreeting = ;\n", "line 2"},
	    {"text messages", "DontUseNS = 1;\nDontUseAES = 1;\nStringMsgFormat = 1;\nGreeting = \"x\";\n",
	     "StringMsgFormat = 1 (text messages) is not supported"},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.what);
		::unlink((Dir + "/test_service.cfg").c_str());
		if (c.config)
			writeConfig(c.config);
		Errors.clear();
		CTestService s;
		EXPECT_NE(run(s), 0);
		EXPECT_EQ(s.Inits, 0);
		// release() is owed only once init() has been entered; a configuration that fails earlier
		// must not lead to it.
		EXPECT_EQ(s.Releases, 0);
		EXPECT_TRUE(Errors.contains(c.error));
	}
}

TEST_F(ServiceTest, OtherServiceKeyValuesOnlyWarn)
{
	// One key has another value and the other is missing; both are answered by the same kind of
	// warning.
	writeConfig("DontUseNS = 0;\nStringMsgFormat = 0;\nGreeting = \"x\";\n");
	CTestService s;
	EXPECT_EQ(run(s), 0);
	EXPECT_TRUE(Warnings.contains("DontUseNS should be 1"));
	EXPECT_TRUE(Warnings.contains("DontUseAES should be 1"));
}

TEST_F(ServiceTest, ExceptionsAreLoggedAndAnsweredByRelease)
{
	writeConfig(GoodConfig);
	for (bool inInit : {true, false})
	{
		SCOPED_TRACE(inInit ? "init" : "update");
		Errors.clear();
		CTestService s;
		s.StopAfter = 0;
		s.ThrowInInit = inInit;
		s.ThrowInUpdate = !inInit;
		EXPECT_NE(run(s), 0);
		EXPECT_EQ(s.Releases, 1);
		EXPECT_EQ(s.Updates, inInit ? 0 : 1);
		EXPECT_TRUE(Errors.contains(inInit ? "init failed on purpose" : "update failed on purpose"));
	}
}

TEST_F(ServiceTest, InterruptAndTerminateEndTheLoopWithStatusZero)
{
	writeConfig(GoodConfig);
	for (int sig : {SIGINT, SIGTERM})
	{
		SCOPED_TRACE(sig);
		// A job started in the background begins with SIGINT ignored.
		struct sigaction before;
		sigaction(sig, nullptr, &before);
		CTestService s;
		s.StopAfter = 0;
		s.Timeout = 50;
		// The signal is raised in the second update and caught while it runs; Updates staying at 2
		// shows that the loop stops right after it.
		s.OnUpdate = [sig](CTestService &t)
		{
			if (t.Updates == 2)
				::raise(sig);
		};
		EXPECT_EQ(run(s), 0);
		EXPECT_EQ(s.Updates, 2);
		EXPECT_EQ(s.Releases, 1);
		// The handler is gone afterwards: the disposition is the one before.
		struct sigaction now;
		sigaction(sig, nullptr, &now);
		EXPECT_EQ(now.sa_handler, before.sa_handler);
	}
}

// Runs a service in a child whose stdin is a pipe. Its exit status tells
// how it ended: 0 after the two noted words, 4 with none, 3 unclean.
bool startChild(CChildProcess &child, const std::string &dir)
{
	return child.fork(
	    [&]
	    {
		    CTestService s;
		    s.StopAfter = 0;
		    const char *argv[] = {"test_service"};
		    s.setArgs(1, argv);
		    sint r = s.main("TS", "test_service", 0, (dir + "/").c_str(), (dir + "/").c_str());
		    bool ok = r == 0 && s.Releases == 1;
		    // The comma after each word keeps "two words" as one argument apart from two
		    // arguments. Status 5 means other words than expected.
		    std::string words;
		    for (auto &w : NotedWords)
			    words += w + ",";
		    return !ok ? 3 : words == "hello,two words," ? 0 : words.empty() ? 4 : 5;
	    },
	    true);
}

TEST_F(ServiceTest, ConsoleLinesRunCommandsAndQuitEndsTheService)
{
	writeConfig(GoodConfig);
	CChildProcess child;
	ASSERT_TRUE(startChild(child, Dir));
	// The first line ends in CR LF: a carriage return left on the last word would make the
	// comparison in the child fail with status 5.
	ASSERT_TRUE(child.input("noteWords hello \"two words\"\r\nquit\n"));
	EXPECT_EQ(exitCode(child.waitExit(20000)), 0);
}

TEST_F(ServiceTest, EndOfInputKeepsTheServiceRunningUntilTerminated)
{
	writeConfig(GoodConfig);
	CChildProcess child;
	ASSERT_TRUE(startChild(child, Dir));
	child.closeInput();
	// The service has its configuration once its log says so; only then can
	// the end of its input have been read, and the service must still run.
	ASSERT_TRUE(child.waitForText(Dir + "/test_service.log", "test service init hello", 20000));
	// -1 means that the child is still running after 300 ms.
	EXPECT_EQ(child.waitExit(300), -1) << "the service ended with its input";
	child.signal(SIGTERM);
	// Nothing was typed, so no words were noted: status 4 means a clean end.
	EXPECT_EQ(exitCode(child.waitExit(20000)), 4);
}

}  // namespace
