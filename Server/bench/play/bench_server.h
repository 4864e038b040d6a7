// The real server for a benchmark: the program built beside it, or another
// one named on the command line (a former build, so that one run measures
// before and after), in a directory prepared as CServerProcess prepares it.
#ifndef VORLIX_BENCH_SERVER_H
#define VORLIX_BENCH_SERVER_H

#include "testing/server_process.h"

#include <string>

class CBenchServer
{
public:
	// An empty binary runs the program built beside the benchmark.
	CBenchServer(const std::string &binary, const std::string &extraConfig) : m_Server(extraConfig)
	{
		m_Server.setProgram(binary);
	}

	const std::string &dir() const { return m_Server.dir(); }
	pid_t pid() const { return m_Server.pid(); }
	std::string output() const { return m_Server.output(); }

	// Starts it and waits until it answers a PING.
	bool start() { return m_Server.start(); }
	void stop() { m_Server.stop(); }

private:
	CServerProcess m_Server;
};

#endif
