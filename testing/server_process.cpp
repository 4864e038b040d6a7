#include "testing/server_process.h"

#include "testing/wire_client.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

void sleepMs(int ms)
{
	std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

CServerProcess::CServerProcess(const std::string &extraConfig) : m_Dir("vorlix_server")
{
	prepare([&](const std::string &cfg) { return cfg + "\n" + extraConfig + "\n"; });
}

CServerProcess::CServerProcess(const TConfigEdit &edit) : m_Dir("vorlix_server")
{
	prepare(edit);
}

void CServerProcess::prepare(const TConfigEdit &edit)
{
	// A server that died must fail the test, not kill it through its console pipe.
	std::signal(SIGPIPE, SIG_IGN);
	if (!m_Dir.valid())
		return;
	std::string data = VORLIX_SERVER_DATA;
	std::ifstream in(data + "/vorlix_service.cfg", std::ios::binary);
	std::stringstream cfg;
	cfg << in.rdbuf();
	if (!in)
		return;
	if (!m_Dir.write("vorlix_service.cfg", edit(cfg.str())))
		return;
	// Every other file of the sample data (the level) is copied as it is.
	std::error_code ec;
	for (const std::filesystem::directory_entry &e : std::filesystem::directory_iterator(data, ec))
	{
		if (e.path().filename() == "vorlix_service.cfg")
			continue;
		std::filesystem::copy(e.path(), m_Dir.file(e.path().filename().string()),
		                      std::filesystem::copy_options::recursive, ec);
		if (ec)
			return;
	}
	m_Prepared = !ec;
}

CServerProcess::~CServerProcess()
{
	if (m_Pid > 0)
		stop();
	// Kept for a look after a failure: moved aside, so it is not removed.
	if (std::getenv("VORLIX_E2E_KEEP") != nullptr && m_Dir.valid())
		std::rename(m_Dir.path().c_str(), (m_Dir.path() + "_kept").c_str());
}

bool CServerProcess::launch()
{
	if (!m_Prepared || m_Pid > 0)
		return false;
	int pipeFds[2];
	if (pipe(pipeFds) != 0)
		return false;
	m_Status = -1;
	m_Pid = fork();
	if (m_Pid < 0)
	{
		close(pipeFds[0]);
		close(pipeFds[1]);
		return false;
	}
	if (m_Pid == 0)
	{
		if (chdir(m_Dir.path().c_str()) != 0)
			_exit(126);
		dup2(pipeFds[0], 0);
		int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
		dup2(out, 1);
		dup2(out, 2);
		close(pipeFds[1]);
		execl(VORLIX_SERVICE_BIN, "vorlix_service", (char *)nullptr);
		_exit(127);
	}
	close(pipeFds[0]);
	m_Console = pipeFds[1];
	return true;
}

bool CServerProcess::start()
{
	if (!launch())
		return false;
	// Ready once it answers.
	for (int attempt = 0; attempt < 200; ++attempt)
	{
		if (!running())
			return false;
		CWireClient probe;
		if (probe.connect(ServerPort, 50) && probe.send("PING"))
		{
			CWireMessage m;
			// Another program on the port would answer too: ours must still run.
			if (probe.receiveNamed("PING", m, 500))
			{
				sleepMs(100);
				return running();
			}
		}
		sleepMs(50);
	}
	return false;
}

bool CServerProcess::reaped()
{
	if (m_Pid <= 0)
		return true;
	int status = 0;
	if (waitpid(m_Pid, &status, WNOHANG) != m_Pid)
		return false;
	m_Status = status;
	m_Pid = -1;
	if (m_Console >= 0)
		close(m_Console);
	m_Console = -1;
	return true;
}

bool CServerProcess::running()
{
	return m_Pid > 0 && !reaped();
}

bool CServerProcess::waitFor(const std::string &text, int timeoutMs)
{
	for (int waited = 0;; waited += 10)
	{
		if (output().find(text) != std::string::npos)
			return true;
		if (reaped())
			return output().find(text) != std::string::npos;
		if (waited >= timeoutMs)
			return false;
		sleepMs(10);
	}
}

int CServerProcess::waitExit(int timeoutMs)
{
	for (int waited = 0;; waited += 10)
	{
		if (reaped())
			return m_Status;
		if (waited >= timeoutMs)
			return -1;
		sleepMs(10);
	}
}

void CServerProcess::signal(int sig)
{
	if (m_Pid > 0)
		kill(m_Pid, sig);
}

void CServerProcess::console(const std::string &line)
{
	std::string l = line + "\n";
	if (m_Console >= 0 && write(m_Console, l.data(), l.size()) != (ssize_t)l.size())
		return;
}

int CServerProcess::stop()
{
	if (m_Pid <= 0)
		return -1;
	console("quit");
	int status = waitExit(10000);
	if (status == -1)
	{
		kill(m_Pid, SIGKILL);
		waitExit(10000);
		return -1;
	}
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
