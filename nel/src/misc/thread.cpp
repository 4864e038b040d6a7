/*
 * Runs an IRunnable on a std::thread behind the IThread interface. start() and wait() take the
 * same mutex, so starting and joining never overlap, while isRunning() reads an atomic flag and
 * does not need that lock.
 */
#include "nel/misc/thread.h"

#include "nel/misc/debug.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

namespace NLMISC
{

namespace
{

class CStdThread : public IThread
{
public:
	explicit CStdThread(IRunnable *runnable) : _Runnable(runnable) {}

	~CStdThread() override { wait(); }

	void start() override
	{
		std::lock_guard<std::mutex> lock(_Mutex);
		if (_Running.load())
			return;
		// The last run is over but its thread object is still joinable; assigning a new thread
		// over it would call std::terminate.
		if (_Thread.joinable())
			_Thread.join();
		// Set before the thread exists, so the false that body() stores at its end cannot be
		// overwritten by a late true.
		_Running.store(true);
		_Thread = std::thread([this] { body(); });
	}

	void wait() override
	{
		std::lock_guard<std::mutex> lock(_Mutex);
		// A wait() called from inside run() returns at once, since a thread cannot join itself.
		if (_Thread.joinable() && _Thread.get_id() != std::this_thread::get_id())
			_Thread.join();
	}

	bool isRunning() override { return _Running.load(); }

	IRunnable *getRunnable() override { return _Runnable; }

private:
	void body()
	{
		// An exception leaving run() would end the whole process; log it instead.
		try
		{
			if (_Runnable)
				_Runnable->run();
		}
		catch (const std::exception &e)
		{
			std::string name;
			_Runnable->getName(name);
			WarningLog->displayString("Thread '" + name + "' ended by an exception: " + e.what(), true, __FILE__,
			                          __LINE__);
		}
		catch (...)
		{
			WarningLog->displayString("Thread ended by an unknown exception", true, __FILE__, __LINE__);
		}
		_Running.store(false);
	}

	IRunnable *_Runnable;
	std::mutex _Mutex;
	std::thread _Thread;
	std::atomic<bool> _Running{false};
};

}  // namespace

IThread *IThread::create(IRunnable *runnable, uint32 /*stackSize*/)
{
	return new CStdThread(runnable);
}

}  // namespace NLMISC
