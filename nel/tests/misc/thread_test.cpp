#include "nel/misc/debug.h"
#include "nel/misc/displayer.h"
#include "nel/misc/mutex.h"
#include "nel/misc/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

using namespace NLMISC;

namespace
{

// Answers in another thread whether it could take the mutex now.
bool otherThreadCanEnter(CMutex &m)
{
	return std::async(std::launch::async,
	                  [&m]
	                  {
		                  if (!m.tryEnter())
			                  return false;
		                  m.leave();
		                  return true;
	                  })
	    .get();
}

// Counts its runs and loops until told to stop. Started tells the test that the body has really
// been entered.
class CLoopRunnable : public IRunnable
{
public:
	void run() override
	{
		++Runs;
		Started = true;
		while (!Stop.load())
			nlSleep(1);
	}
	std::atomic<int> Runs{0};
	std::atomic<bool> Started{false};
	std::atomic<bool> Stop{false};
};

class CThrowingRunnable : public IRunnable
{
public:
	// The exception leaves run itself, so whatever calls run has to catch it.
	void run() override { throw std::runtime_error("physics blew up"); }
	void getName(std::string &result) const override { result = "physics"; }
};

}  // namespace

TEST(Mutex, ReentrantForItsOwnerAndExclusiveForOthers)
{
	CMutex m("clients");
	EXPECT_EQ("clients", m.name());
	EXPECT_TRUE(otherThreadCanEnter(m));
	m.enter();
	m.enter();  // same thread again: no deadlock
	EXPECT_FALSE(otherThreadCanEnter(m));
	m.leave();
	EXPECT_FALSE(otherThreadCanEnter(m));  // still held once
	m.leave();
	EXPECT_TRUE(otherThreadCanEnter(m));
}

TEST(Mutex, BlockedThreadGoesOnWhenReleased)
{
	CMutex m;
	m.enter();
	std::atomic<bool> entered{false};
	std::thread t(
	    [&]
	    {
		    m.enter();
		    entered = true;
		    m.leave();
	    });
	nlSleep(20);
	EXPECT_FALSE(entered.load());
	m.leave();
	t.join();
	EXPECT_TRUE(entered.load());
}

TEST(Mutex, SynchronizedAccessorHoldsTheLock)
{
	CSynchronized<long> counter;
	std::vector<std::thread> pool;
	for (int t = 0; t < 4; ++t)
		pool.emplace_back(
		    [&counter]
		    {
			    for (int i = 0; i < 20000; ++i)
			    {
				    CSynchronized<long>::CAccessor acc(&counter);
				    long v = acc.value();
				    acc.value() = v + 1;
			    }
		    });
	for (std::thread &th : pool)
		th.join();
	CSynchronized<long>::CAccessor acc(counter);
	EXPECT_EQ(80000, acc.value());
	// Re-entrant underneath: a nested accessor on the same thread is fine.
	CSynchronized<long>::CAccessor nested(&counter);
	EXPECT_EQ(80000, nested.value());
}

TEST(Thread, StartIsRunningCooperativeStopAndWait)
{
	CLoopRunnable r;
	IThread *t = IThread::create(&r);
	EXPECT_EQ(&r, t->getRunnable());
	EXPECT_FALSE(t->isRunning());
	t->start();
	EXPECT_TRUE(t->isRunning());
	t->start();  // already running: no second run
	while (!r.Started)
		nlSleep(1);
	r.Stop = true;
	t->wait();
	EXPECT_FALSE(t->isRunning());
	EXPECT_EQ(1, r.Runs.load());
	t->wait();  // waiting again returns at once

	// A finished thread can be started again.
	r.Stop = false;
	t->start();
	r.Stop = true;
	t->wait();
	EXPECT_EQ(2, r.Runs.load());
	delete t;
}

TEST(Thread, DeletingWaitsForTheRun)
{
	CLoopRunnable r;
	IThread *t = IThread::create(&r);
	t->start();
	r.Stop = true;
	delete t;  // joins; never cuts the run short
	EXPECT_EQ(1, r.Runs.load());
}

TEST(Thread, ExceptionInRunIsLoggedNotFatal)
{
	CMemDisplayer mem;
	WarningLog->addDisplayer(&mem);
	CThrowingRunnable r;
	IThread *t = IThread::create(&r);
	t->start();
	t->wait();
	WarningLog->removeDisplayer(&mem);
	EXPECT_FALSE(t->isRunning());
	EXPECT_TRUE(mem.contains("physics blew up"));
	EXPECT_TRUE(mem.contains("physics"));
	delete t;
}
