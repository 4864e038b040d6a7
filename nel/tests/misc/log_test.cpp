#include "nel/misc/debug.h"
#include "nel/misc/displayer.h"

#include "testing/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace NLMISC;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace
{

std::string readFile(const std::string &path)
{
	std::ifstream in(path);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

}  // namespace

TEST(Log, NegativeFilterDropsMatchingLines)
{
	CLog log;
	CMemDisplayer mem;
	log.addDisplayer(&mem);
	// The filter matches its text anywhere in the line and minds the case, so the line with LNET
	// in the middle is dropped and the lower-case one stays.
	log.addNegativeFilter("LNET");
	log.displayNL("LNET: connection from %s", "1.2.3.4");
	log.displayNL("player %s joins", "alice");
	log.displayNL("lnet in lower case is kept");
	log.displayNL("a line with LNET inside");
	EXPECT_THAT(mem.messages(), ElementsAre("player alice joins", "lnet in lower case is kept"));

	log.removeFilter("LNET");
	log.displayNL("LNET shown again");
	EXPECT_EQ("LNET shown again", mem.messages().back());
}

TEST(Log, MacrosRecordFileAndLine)
{
	CMemDisplayer mem;
	InfoLog->addDisplayer(&mem);
	WarningLog->addDisplayer(&mem);
	// Relies on nlinfo standing directly below, with nlwarning one line further; a line put in
	// between breaks the expectations.
	int line = __LINE__ + 1;
	nlinfo("value %d", 42);
	nlwarning("careful %s", "now");
	InfoLog->removeDisplayer(&mem);
	WarningLog->removeDisplayer(&mem);
	EXPECT_THAT(mem.messages(), ElementsAre("value 42", "careful now"));
	std::vector<std::string> lines = mem.lines();
	ASSERT_EQ(2u, lines.size());
	EXPECT_THAT(lines[0], HasSubstr("INF log_test.cpp:" + std::to_string(line) + " : value 42"));
	EXPECT_THAT(lines[1], HasSubstr("WRN log_test.cpp:" + std::to_string(line + 1)));
}

TEST(Log, LinesFromManyThreadsArriveWhole)
{
	CLog log;
	CMemDisplayer mem;
	log.addDisplayer(&mem);
	const int threads = 8, perThread = 500;
	std::vector<std::thread> pool;
	for (int t = 0; t < threads; ++t)
		pool.emplace_back(
		    [&log, t]
		    {
			    for (int i = 0; i < perThread; ++i)
				    log.displayNL("thread %d line %d end", t, i);
		    });
	for (std::thread &th : pool)
		th.join();
	std::vector<std::string> msgs = mem.messages();
	ASSERT_EQ(size_t(threads * perThread), msgs.size());
	std::vector<int> next(threads, 0);
	for (const std::string &m : msgs)
	{
		int t = -1, i = -1;
		char tail[8] = {0};
		ASSERT_EQ(3, std::sscanf(m.c_str(), "thread %d line %d %7s", &t, &i, tail)) << m;
		EXPECT_STREQ("end", tail);
		ASSERT_GE(t, 0);
		ASSERT_LT(t, threads);
		EXPECT_EQ(next[t]++, i);  // each thread's lines in its own order
	}
}

TEST(Log, DeadDisplayerIsDetached)
{
	CLog log;
	{
		CMemDisplayer shortLived;
		log.addDisplayer(&shortLived);
		log.addDisplayer(&shortLived);  // once only
		log.displayNL("one");
		EXPECT_EQ(1u, shortLived.messages().size());
	}
	EXPECT_TRUE(log.noDisplayer());
	log.displayNL("nobody listens");  // must not touch the dead displayer
}

TEST(Log, FileDisplayerAppendsFlushedLines)
{
	CTempDir temp("nel_log");
	const std::string &dir = temp.path();
	std::string path = dir + "/out.log";
	{
		// The temporary stream closes at the end of this statement, so the older line is on disk
		// before the displayer starts.
		std::ofstream(path) << "older line\n";
		CFileDisplayer fd(path);
		CLog log;
		log.addDisplayer(&fd);
		log.displayNL("first %d", 1);
		// Readable before the displayer closes.
		std::string text = readFile(path);
		EXPECT_THAT(text, HasSubstr("older line\n"));
		EXPECT_THAT(text, HasSubstr(": first 1\n"));
	}
}

// A file displayer shared by two logs: one thread writes (the first line opens
// the file) while another flushes, as nlerror does. Races show under ThreadSanitizer.
TEST(Log, FileDisplayerFlushedWhileAnotherThreadWrites)
{
	CTempDir temp("nel_log");
	const std::string &dir = temp.path();
	std::string path = dir + "/shared.log";
	{
		CFileDisplayer fd(path);
		CLog writer, flusher;
		writer.addDisplayer(&fd);
		flusher.addDisplayer(&fd);
		std::thread t(
		    [&writer]
		    {
			    for (int i = 0; i < 200; ++i)
				    writer.displayNL("line %d", i);
		    });
		for (int i = 0; i < 200; ++i)
			flusher.flush();
		t.join();
		std::string text = readFile(path);
		EXPECT_THAT(text, HasSubstr(": line 0\n"));
		EXPECT_THAT(text, HasSubstr(": line 199\n"));
	}
}

TEST(LogDeath, CreateDebugWritesStdoutAndLogFile)
{
	CTempDir temp("nel_log");
	const std::string &dir = temp.path();
	EXPECT_EXIT(
	    {
		    if (chdir(dir.c_str()) != 0)
			    std::_Exit(1);
		    createDebug();
		    nlinfo("started %s", "ok");
		    std::_Exit(0);
	    },
	    ::testing::ExitedWithCode(0), "");
	EXPECT_THAT(readFile(dir + "/log.log"), HasSubstr("started ok"));
}

TEST(LogDeath, ErrorLogsFlushesAndExitsWithStatusTwo)
{
	CTempDir temp("nel_log");
	const std::string &dir = temp.path();
	std::string path = dir + "/err.log";
	EXPECT_EXIT(
	    {
		    ErrorLog->addDisplayer(new CFileDisplayer(path));
		    nlerror("fatal %d", 7);
	    },
	    ::testing::ExitedWithCode(2), "fatal 7");
	EXPECT_THAT(readFile(path), HasSubstr("fatal 7"));
}

TEST(LogDeath, ErrorHandsItsTextToTheHandlerAfterTheLogAndStillExitsWithStatusTwo)
{
	CTempDir temp("nel_log");
	static std::string path;
	path = temp.path() + "/err.log";
	EXPECT_EXIT(
	    {
		    ErrorLog->addDisplayer(new CFileDisplayer(path));
		    setFatalErrorHandler(
		        [](const char *text)
		        {
			        // The log is written and flushed before the handler runs.
			        std::fprintf(stderr, "handler: [%s] logged %d\n", text,
			                     int(readFile(path).find("lost 3") != std::string::npos));
		        });
		    nlerror("lost %d", 3);
	    },
	    ::testing::ExitedWithCode(2), "FATAL [^\n]* : lost 3\nhandler: \\[lost 3\\] logged 1\n");
}

TEST(LogDeath, AssertAbortsWithTheExpression)
{
	int evaluated = 0;
	// The increment shows that the condition is evaluated, and exactly once: a second evaluation
	// would leave 2.
	nlassert(++evaluated == 1);
	EXPECT_EQ(1, evaluated);
	EXPECT_DEATH(nlassert(evaluated == 2), "evaluated == 2");
}
