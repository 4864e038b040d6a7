/*
 * Runs a service's life from start to stop: options, log displayers, configuration file, then
 * init(), repeated update() and release(). Two atomic flags end the loop, one set by exit() and
 * one by the SIGINT and SIGTERM handler, and both are followed by a wake so that a sleeping loop
 * notices. A console thread queues typed lines, and the loop executes one of them per pass. Local
 * guard objects in main() undo the setup in reverse order, so their order of declaration matters.
 */
#include "nel/net/service.h"

#include "nel/misc/command.h"
#include "nel/misc/debug.h"
#include "nel/misc/displayer.h"
#include "nel/misc/mutex.h"
#include "nel/misc/thread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <memory>

#include <poll.h>
#include <unistd.h>

namespace NLNET
{

IService *IService::_Instance = nullptr;

namespace
{

std::atomic<bool> SignalQuit{false};

// The flag is stored before the wake, so a loop that wakes up finds it set.
void onQuitSignal(int)
{
	SignalQuit.store(true);
	wakeUpNetworkWaiters();
}

const size_t MaxConsoleLine = 1023;

// Reads stdin lines for the service loop. Polls so that it can be stopped
// while nothing is typed; end of input ends the reader only.
class CConsoleReader : public NLMISC::IRunnable
{
public:
	// A hang-up without an error bit still goes on to read(), which hands over what is left before
	// it returns 0.
	void run() override
	{
		std::string line;
		bool overlong = false;
		while (!Stop.load())
		{
			pollfd p{0, POLLIN, 0};
			// The 100 ms limit bounds how long a stop request goes unseen while nobody types.
			int r = ::poll(&p, 1, 100);
			if (r < 0 && errno == EINTR)
				continue;
			if (r < 0 || (r > 0 && (p.revents & (POLLERR | POLLNVAL))))
				return;
			if (r == 0)
				continue;
			char buf[512];
			ssize_t n = ::read(0, buf, sizeof(buf));
			if (n < 0 && (errno == EINTR || errno == EAGAIN))
				continue;
			if (n <= 0)
			{
				// A last line without a newline still counts as a command.
				if (!line.empty())
					push(line);
				return;  // end of input
			}
			for (ssize_t i = 0; i < n; ++i)
			{
				// State carries over between reads, so a line may span several buffers. Characters
				// past the 1023rd are dropped, the first 1023 still run as a command, and a
				// carriage return is skipped wherever it stands.
				char c = buf[i];
				if (c == '\n')
				{
					if (overlong)
						nlwarning("Console line longer than %u characters cut", (uint)MaxConsoleLine);
					push(line);
					line.clear();
					overlong = false;
				}
				else if (c == '\r')
					continue;
				else if (line.size() < MaxConsoleLine)
					line += c;
				else
					overlong = true;
			}
		}
	}

	// Never blocks: false means that nothing is queued. An empty typed line is queued too and
	// returns true.
	bool pop(std::string &line)
	{
		std::lock_guard<std::mutex> lock(Mutex);
		if (Lines.empty())
			return false;
		line = std::move(Lines.front());
		Lines.pop_front();
		return true;
	}

	std::atomic<bool> Stop{false};

private:
	// Called on the reader thread. The lock is released before the wake, so the woken loop can pop
	// at once.
	void push(const std::string &line)
	{
		{
			std::lock_guard<std::mutex> lock(Mutex);
			Lines.push_back(line);
		}
		wakeUpNetworkWaiters();
	}

	std::mutex Mutex;
	std::deque<std::string> Lines;
};

std::string asDir(const std::string &dir)
{
	if (dir.empty() || dir.back() == '/')
		return dir;
	return dir + "/";
}

// Holds the two signal handlers for the length of one main() and puts the former ones back. The
// flag is cleared before the handlers go in; clearing it afterwards could lose a signal that came
// in between.
struct CSignalGuard
{
	struct sigaction OldInt, OldTerm;
	CSignalGuard()
	{
		SignalQuit.store(false);
		struct sigaction sa;
		std::memset(&sa, 0, sizeof(sa));
		sa.sa_handler = onQuitSignal;
		sigemptyset(&sa.sa_mask);
		sigaction(SIGINT, &sa, &OldInt);
		sigaction(SIGTERM, &sa, &OldTerm);
	}
	~CSignalGuard()
	{
		sigaction(SIGINT, &OldInt, nullptr);
		sigaction(SIGTERM, &OldTerm, nullptr);
	}
};

NLMISC::CLog *allLogs[] = {nullptr, nullptr, nullptr, nullptr, nullptr};

// Reads the global log pointers afresh on each call and skips null ones.
void forEachLog(void (*fn)(NLMISC::CLog *, NLMISC::IDisplayer *), NLMISC::IDisplayer *d)
{
	allLogs[0] = NLMISC::ErrorLog;
	allLogs[1] = NLMISC::WarningLog;
	allLogs[2] = NLMISC::InfoLog;
	allLogs[3] = NLMISC::DebugLog;
	allLogs[4] = NLMISC::AssertLog;
	for (NLMISC::CLog *l : allLogs)
		if (l)
			fn(l, d);
}

}  // namespace

IService::IService()
{
	_Instance = this;
}

IService::~IService()
{
	// Only the registered service clears the pointer, so destroying an older one leaves a newer
	// one registered.
	if (_Instance == this)
		_Instance = nullptr;
}

void IService::setArgs(int argc, const char *const *argv)
{
	_Args.clear();
	for (int i = 1; i < argc; ++i)
		if (argv[i])
			_Args.push_back(argv[i]);
}

void IService::setArgs(const char *commandLine)
{
	_Args.clear();
	std::string word;
	for (const char *p = commandLine ? commandLine : "";; ++p)
	{
		// The terminating zero goes through the same branch as a blank, so the last word is stored
		// before the loop ends. Runs of blanks give no empty words, and quotes have no special
		// meaning.
		if (*p == '\0' || *p == ' ' || *p == '\t')
		{
			if (!word.empty())
				_Args.push_back(word);
			word.clear();
			if (*p == '\0')
				break;
		}
		else
			word += *p;
	}
}

void IService::setCallbackArray(const TCallbackItem *, sint) {}

// The code is stored before the flag, so a loop that sees the request reads the matching code. A
// call made before main() is forgotten, because main() resets both.
void IService::exit(sint code)
{
	_ExitCode.store(code);
	_QuitRequested.store(true);
	wakeUpNetworkWaiters();
}

// False stops the start, and only StringMsgFormat = 1 causes it. A missing, non-numeric or
// different value of the other two keys just gives a warning.
bool IService::readServiceKeys()
{
	for (const char *key : {"DontUseNS", "DontUseAES"})
	{
		NLMISC::CConfigFile::CVar *v = ConfigFile.getVarPtr(key);
		bool one = false;
		try
		{
			one = v && v->asInt() == 1;
		}
		catch (const NLMISC::EConfigFile &)
		{
		}
		if (!one)
			nlwarning("%s should be 1: this service runs without naming and administration services", key);
	}
	if (NLMISC::CConfigFile::CVar *v = ConfigFile.getVarPtr("StringMsgFormat"))
	{
		try
		{
			if (v->asInt() == 1)
			{
				NLMISC::ErrorLog->displayNL("StringMsgFormat = 1 (text messages) is not supported: only binary "
				                            "messages are; remove the key or set it to 0");
				return false;
			}
		}
		catch (const NLMISC::EConfigFile &)
		{
			nlwarning("StringMsgFormat is not a number: binary messages are used");
		}
	}
	return true;
}

void IService::waitAfterPass()
{
	if (_UpdateTimeout == 0)
	{
		// Sleeps at most 1 ms, waking when the network queues something.
		waitNetworkActivity(1);
		return;
	}
	using clock = std::chrono::steady_clock;
	// A fixed end time keeps early wakes from stretching or cutting the pause: they only bring the
	// next look at the flags forward. With a timeout of 250 and no wakes, the waits are about 100,
	// 100 and 50 ms.
	const clock::time_point end = clock::now() + std::chrono::milliseconds(_UpdateTimeout);
	for (;;)
	{
		if (_QuitRequested.load() || SignalQuit.load())
			return;
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
		if (left <= 0)
			return;
		waitNetworkActivity((uint32)std::min<long long>(left, 100));
	}
}

sint IService::main(const char *shortName, const char *longName, uint16 port, const char *configDir, const char *logDir)
{
	_Instance = this;
	_ShortName = shortName ? shortName : "";
	_LongName = longName ? longName : "";
	_Port = port;
	_QuitRequested.store(false);
	_ExitCode.store(0);

	std::string cfgDir = configDir ? configDir : "";
	std::string lgDir = logDir ? logDir : "";
	std::vector<std::string> ignored;
	for (const std::string &a : _Args)
	{
		// The directory is glued to the option: "-C/etc/x" gives "/etc/x/" after asDir(). A bare
		// "-C" is too short to match and ends up among the ignored ones, which are reported once
		// the displayers are attached.
		if (a.size() > 2 && a.compare(0, 2, "-C") == 0)
			cfgDir = a.substr(2);
		else if (a.size() > 2 && a.compare(0, 2, "-L") == 0)
			lgDir = a.substr(2);
		else
			ignored.push_back(a);
	}
	cfgDir = asDir(cfgDir);
	lgDir = asDir(lgDir);

	NLMISC::CStdDisplayer stdDisplayer("service stdout");
	NLMISC::CFileDisplayer fileDisplayer(lgDir + _LongName + ".log", false, "service file");
	forEachLog([](NLMISC::CLog *l, NLMISC::IDisplayer *d) { l->addDisplayer(d); }, &stdDisplayer);
	forEachLog([](NLMISC::CLog *l, NLMISC::IDisplayer *d) { l->addDisplayer(d); }, &fileDisplayer);
	// Declared after both displayers, so it runs before they are destroyed and no log keeps a
	// pointer to a dead one.
	struct CDetach
	{
		NLMISC::IDisplayer *A, *B;
		~CDetach()
		{
			forEachLog([](NLMISC::CLog *l, NLMISC::IDisplayer *d) { l->removeDisplayer(d); }, A);
			forEachLog([](NLMISC::CLog *l, NLMISC::IDisplayer *d) { l->removeDisplayer(d); }, B);
		}
	} detach{&stdDisplayer, &fileDisplayer};

	for (const std::string &a : ignored)
		nlwarning("Unknown option '%s' ignored", a.c_str());

	const std::string cfgPath = cfgDir + _LongName + ".cfg";
	try
	{
		ConfigFile.load(cfgPath);
	}
	catch (const NLMISC::Exception &e)
	{
		NLMISC::ErrorLog->displayNL("Can't use the configuration file '%s': %s", cfgPath.c_str(), e.what());
		return 1;
	}
	if (!readServiceKeys())
		return 1;

	nlinfo("Service %s (%s) starting", _ShortName.c_str(), _LongName.c_str());

	CSignalGuard signals;
	CConsoleReader console;
	std::unique_ptr<NLMISC::IThread> consoleThread(NLMISC::IThread::create(&console));
	consoleThread->start();
	// Declared last, so it is destroyed first: the thread is joined while the reader and the
	// thread object still exist.
	struct CStopConsole
	{
		CConsoleReader &Console;
		NLMISC::IThread &Thread;
		~CStopConsole()
		{
			Console.Stop.store(true);
			Thread.wait();
		}
	} stopConsole{console, *consoleThread};

	sint status = 0;
	// Names the culprit in the exception texts. It stays "update" for the whole loop, so a failing
	// configuration check is reported under that name too.
	const char *stage = "init";
	try
	{
		init();
		stage = "update";
		while (!_QuitRequested.load() && !SignalQuit.load())
		{
			if (!update())
				break;
			std::string line;
			if (console.pop(line))
				NLMISC::ICommand::execute(line, *NLMISC::InfoLog);
			NLMISC::CConfigFile::checkConfigFiles();
			if (_QuitRequested.load() || SignalQuit.load())
				break;
			waitAfterPass();
		}
		if (SignalQuit.load())
			nlinfo("Service %s: stop signal received", _ShortName.c_str());
		// A signal or a false from update() leaves the code as it was, 0 unless exit() set
		// another.
		status = _ExitCode.load();
	}
	catch (const std::exception &e)
	{
		NLMISC::ErrorLog->displayNL("Exception in %s(): %s", stage, e.what());
		status = 1;
	}
	catch (...)
	{
		NLMISC::ErrorLog->displayNL("Unknown exception in %s()", stage);
		status = 1;
	}

	try
	{
		// Runs even when init() or update() threw, so it must cope with a half-initialised
		// service.
		release();
	}
	catch (const std::exception &e)
	{
		NLMISC::ErrorLog->displayNL("Exception in release(): %s", e.what());
		status = 1;
	}
	nlinfo("Service %s stopped (status %d)", _ShortName.c_str(), (int)status);
	return status;
}

}  // namespace NLNET

namespace
{

struct CQuitCommand : public NLMISC::ICommand
{
	CQuitCommand() : ICommand("quit", "end the service", "") {}
	bool execute(const std::vector<std::string> &args, NLMISC::CLog &, bool, bool) override
	{
		// False reports wrong usage: the command takes no arguments.
		if (!args.empty())
			return false;
		if (NLNET::IService *s = NLNET::IService::getInstance())
			s->exit(0);
		return true;
	}
};
CQuitCommand QuitCommand;

}  // namespace
