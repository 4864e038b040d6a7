// Threads that run an IRunnable. There is no asynchronous terminate: a
// thread ends when its run() returns, so ask its loop to stop, then wait().
#ifndef NL_THREAD_H
#define NL_THREAD_H

#include "nel/misc/types_nl.h"

#include <string>

namespace NLMISC
{

class IRunnable
{
public:
	virtual ~IRunnable() = default;
	virtual void run() = 0;
	virtual void getName(std::string &result) const { result = "NoName"; }
};

class IThread
{
public:
	// The runnable is not owned and must outlive the thread's run.
	static IThread *create(IRunnable *runnable, uint32 stackSize = 0);

	// Waits for a started thread to end.
	virtual ~IThread() = default;

	// Starts run() in a new thread; does nothing while the thread is running.
	virtual void start() = 0;
	// Joins; returns at once if the thread was never started or already joined.
	virtual void wait() = 0;
	// True from start() until run() returns.
	virtual bool isRunning() = 0;
	virtual IRunnable *getRunnable() = 0;
};

}  // namespace NLMISC

#endif  // NL_THREAD_H
