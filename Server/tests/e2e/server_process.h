// Runs the real server program in a temporary directory holding a copy of
// the sample configuration and level, with its console on a pipe.
#ifndef VORLIX_SERVER_PROCESS_H
#define VORLIX_SERVER_PROCESS_H

#include <string>
#include <sys/types.h>

const unsigned short ServerPort = 51574;

class CServerProcess
{
public:
	// extraConfig is appended to the sample configuration: a later value of
	// a key replaces the earlier one.
	explicit CServerProcess(const std::string &extraConfig = "");
	~CServerProcess();
	CServerProcess(const CServerProcess &) = delete;
	CServerProcess &operator=(const CServerProcess &) = delete;

	// Starts the program and waits until it answers a PING.
	bool start();
	bool running();
	// A console line, as an operator types it.
	void console(const std::string &line);
	// "quit" on the console, then the exit status (-1 when it had to be killed).
	int stop();

	const std::string &dir() const { return m_Dir; }
	std::string configPath() const { return m_Dir + "/vorlix_service.cfg"; }
	std::string readFile(const std::string &name) const;
	// What the program printed so far.
	std::string output() const { return readFile("stdout.txt"); }

private:
	std::string m_Dir;
	pid_t m_Pid = -1;
	int m_Console = -1;
};

#endif
