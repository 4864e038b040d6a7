// The real server for a benchmark: the program built beside it, or another
// one named on the command line (a former build, so that one run measures
// before and after), in a directory prepared as CServerProcess prepares it.
#ifndef VORLIX_BENCH_SERVER_H
#define VORLIX_BENCH_SERVER_H

#include "testing/server_process.h"
#include "testing/wire_client.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

class CBenchServer
{
public:
	// An empty binary runs the program built beside the benchmark.
	CBenchServer(const std::string &binary, const std::string &extraConfig) : m_Binary(binary), m_Prepared(extraConfig)
	{
	}
	~CBenchServer() { stop(); }

	const std::string &dir() const { return m_Prepared.dir(); }
	pid_t pid() const { return m_Binary.empty() ? m_Prepared.pid() : m_Pid; }
	std::string output() const { return m_Prepared.output(); }

	// Starts it and waits until it answers a PING.
	bool start()
	{
		if (m_Binary.empty())
			return m_Prepared.start();
		m_Pid = fork();
		if (m_Pid < 0)
			return false;
		if (m_Pid == 0)
		{
			if (chdir(dir().c_str()) != 0)
				_exit(126);
			int in = open("/dev/null", O_RDONLY);
			int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
			dup2(in, 0);
			dup2(out, 1);
			dup2(out, 2);
			execl(m_Binary.c_str(), "vorlix_service", (char *)nullptr);
			_exit(127);
		}
		for (int attempt = 0; attempt < 200; ++attempt)
		{
			CWireClient probe;
			CWireMessage m;
			if (probe.connect(ServerPort, 50) && probe.send("PING") && probe.receiveNamed("PING", m, 500))
				return true;
			if (waitpid(m_Pid, nullptr, WNOHANG) == m_Pid)
			{
				m_Pid = -1;
				return false;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
		}
		return false;
	}

	void stop()
	{
		if (m_Binary.empty())
		{
			m_Prepared.stop();
			return;
		}
		if (m_Pid <= 0)
			return;
		kill(m_Pid, SIGTERM);
		for (int i = 0; i < 1000 && waitpid(m_Pid, nullptr, WNOHANG) != m_Pid; ++i)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		m_Pid = -1;
	}

private:
	std::string m_Binary;
	CServerProcess m_Prepared;
	pid_t m_Pid = -1;
};

#endif
