// Runs the real server program in a temporary directory holding a copy of
// the sample configuration and level, with its console on a pipe.
#ifndef VORLIX_TESTING_SERVER_PROCESS_H
#define VORLIX_TESTING_SERVER_PROCESS_H

#include "testing/child_process.h"
#include "testing/temp_dir.h"

#include <functional>
#include <string>
#include <sys/types.h>

// The port of the sample configuration: tests that start the server share it.
const unsigned short ServerPort = 51574;

class CServerProcess
{
public:
	typedef std::function<std::string(const std::string &)> TConfigEdit;

	// extraConfig is appended to the sample configuration: a later value of
	// a key replaces the earlier one.
	explicit CServerProcess(const std::string &extraConfig = "");
	// The sample configuration as edit returns it.
	explicit CServerProcess(const TConfigEdit &edit);
	~CServerProcess();
	CServerProcess(const CServerProcess &) = delete;
	CServerProcess &operator=(const CServerProcess &) = delete;

	// Runs another build of the program instead of the one built here (a
	// benchmark's before and after); call it before launch().
	void setProgram(const std::string &path) { m_Program = path; }
	// Starts the program without waiting for it.
	bool launch();
	// Starts the program and waits until it answers a PING.
	bool start();
	bool running() { return m_Child.running(); }
	pid_t pid() const { return m_Child.pid(); }

	// Waits until the output holds text; false on time-out or once the
	// program ended without printing it.
	bool waitFor(const std::string &text, int timeoutMs = 30000);
	// Waits for the end: the raw wait status, -1 on time-out.
	int waitExit(int timeoutMs = 30000);
	void signal(int sig) { m_Child.signal(sig); }
	// A console line, as an operator types it.
	void console(const std::string &line);
	// Asks the console for a variable until it shows the value; false on
	// time-out or once the program ended.
	bool waitForVariable(const std::string &name, const std::string &value, int timeoutMs = 20000);
	// "quit" on the console, then the exit status (-1 when it had to be killed).
	int stop();

	const std::string &dir() const { return m_Dir.path(); }
	std::string configPath() const { return m_Dir.file("vorlix_service.cfg"); }
	std::string readFile(const std::string &name) const { return m_Dir.read(name); }
	// What the program printed so far.
	std::string output() const { return readFile("stdout.txt"); }

private:
	void prepare(const TConfigEdit &edit);

	CTempDir m_Dir;
	bool m_Prepared = false;
	std::string m_Program;  // empty: the one built here
	CChildProcess m_Child;
};

#endif
