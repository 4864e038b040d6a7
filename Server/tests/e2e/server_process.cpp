/*
 * Runs the server binary as a child process in its own temporary directory, so a test can talk to
 * it over the network and through its console. The constructor fills the directory with the sample
 * data and the test's extra settings. start() then forks the child with a pipe as its stdin and
 * polls until it answers PING, and stop() sends quit down that pipe and collects the exit status.
 * The directory outlives stop(), so saved files can still be read until destruction.
 */
#include "server_process.h"

#include "wire_client.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

std::string slurp(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

} // namespace

CServerProcess::CServerProcess(const std::string &extraConfig)
{
	// A server that died must fail the test, not kill it through its console pipe.
	signal(SIGPIPE, SIG_IGN);
	char tmpl[] = "/tmp/vorlix_e2e_XXXXXX";
	if (mkdtemp(tmpl))
		m_Dir = tmpl;
	std::string data = VORLIX_SERVER_DATA;
	std::string cfg = slurp(data + "/vorlix_service.cfg");
	std::ofstream(configPath(), std::ios::binary) << cfg << "\n" << extraConfig << "\n";
	// Every other file of the sample data (the level) is copied as it is.
	std::string cmd = "cd '" + data + "' && for f in *; do [ \"$f\" = vorlix_service.cfg ] || cp -r \"$f\" '" + m_Dir +
	                  "/'; done";
	// A failed copy points m_Dir at a path that does not exist, so the child's chdir fails, it
	// exits with 126 and start() returns false.
	if (std::system(cmd.c_str()) != 0)
		m_Dir += "/copy-failed";
}

CServerProcess::~CServerProcess()
{
	if (m_Pid > 0)
		stop();
	if (!m_Dir.empty() && std::getenv("VORLIX_E2E_KEEP") == nullptr)
		std::system(("rm -rf '" + m_Dir + "'").c_str());
}

bool CServerProcess::start()
{
	int pipeFds[2];
	if (pipe(pipeFds) != 0)
		return false;
	m_Pid = fork();
	if (m_Pid < 0)
		return false;
	if (m_Pid == 0)
	{
		if (chdir(m_Dir.c_str()) != 0)
			_exit(126);
		dup2(pipeFds[0], 0);
		int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
		dup2(out, 1);
		dup2(out, 2);
		// Were the child to keep this write end, its own stdin would never reach end of file.
		close(pipeFds[1]);
		execl(VORLIX_SERVICE_BIN, "vorlix_service", (char *)nullptr);
		_exit(127);
	}
	close(pipeFds[0]);
	m_Console = pipeFds[1];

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
				// The pause gives a child that could not take the port time to exit before the
				// last check.
				usleep(100000);
				return running();
			}
		}
		usleep(50000);
	}
	return false;
}

bool CServerProcess::running()
{
	if (m_Pid <= 0)
		return false;
	int status;
	// With WNOHANG, 0 means the child has not exited yet.
	return waitpid(m_Pid, &status, WNOHANG) == 0;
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
	int status = 0;
	int result = -1;
	for (int i = 0; i < 200; ++i)
	{
		pid_t r = waitpid(m_Pid, &status, WNOHANG);
		if (r == m_Pid)
		{
			// Death by a signal maps above 128, as in a shell: SIGSEGV (11) gives 139.
			result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
			break;
		}
		usleep(50000);
	}
	// After 200 waits of 50 ms, about 10 s, the child is killed and reaped; the result stays -1,
	// so a hang never passes for a normal exit.
	if (result == -1)
	{
		kill(m_Pid, SIGKILL);
		waitpid(m_Pid, &status, 0);
	}
	m_Pid = -1;
	if (m_Console >= 0)
		close(m_Console);
	m_Console = -1;
	return result;
}

std::string CServerProcess::readFile(const std::string &name) const
{
	return slurp(m_Dir + "/" + name);
}
