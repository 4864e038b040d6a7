/*
 * Starts a child by exec or fork and follows it to its end through one process id, one raw wait
 * status and the write end of an optional input pipe. Both ways of starting finish in started(),
 * and the polling calls go through reaped(), which collects the status without blocking. Once a
 * child is reaped its id is cleared, so later signals do nothing and the object can start another.
 */
#include "testing/child_process.h"

#include "testing/temp_dir.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

// With a timeout of 0 the loop is skipped and done is asked just once. The steady clock keeps
// changes of the system time out of the wait.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
	const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	while (std::chrono::steady_clock::now() < end)
	{
		if (done())
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	return done();
}

int exitCode(int status)
{
	if (status == -1)
		return -1;
	// An exit with 3 gives 3; a death by SIGKILL, signal 9, gives 128 + 9 = 137.
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

namespace
{

// An open descriptor for a child's standard stream, or -1.
int openIn(const std::string &dir, const std::string &name)
{
	if (name.empty())
		return open("/dev/null", O_WRONLY | O_CLOEXEC);
	// An absolute name ignores dir. The parent opens the file before the child changes directory,
	// so a relative dir counts from the test's own directory.
	const std::string path = name[0] == '/' ? name : dir + "/" + name;
	return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// The test's environment with the options' variables put in.
std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>> &extra)
{
	std::vector<std::string> env;
	for (char **e = environ; *e != nullptr; ++e)
	{
		bool replaced = false;
		for (const auto &v : extra)
			replaced = replaced || std::strncmp(*e, (v.first + "=").c_str(), v.first.size() + 1) == 0;
		if (!replaced)
			env.push_back(*e);
	}
	for (const auto &v : extra)
		env.push_back(v.first + "=" + v.second);
	return env;
}

// The result points into strings, which must stay alive and unchanged until execve. The null at
// the end is the terminator execve needs.
std::vector<char *> pointers(std::vector<std::string> &strings)
{
	std::vector<char *> p;
	for (std::string &s : strings)
		p.push_back(&s[0]);
	p.push_back(nullptr);
	return p;
}

}  // namespace

CChildProcess::~CChildProcess()
{
	kill();
	closeInput();
}

bool CChildProcess::exec(const std::string &program, const std::vector<std::string> &args, const CChildOptions &options)
{
	if (m_Pid > 0)
		return false;
	// Everything the child needs is made here: between fork and exec a
	// process with threads may only make system calls.
	std::vector<std::string> argStrings = {program};
	argStrings.insert(argStrings.end(), args.begin(), args.end());
	std::vector<std::string> envStrings = environmentWith(options.Env);
	std::vector<char *> argv = pointers(argStrings), envp = pointers(envStrings);
	int pipeFds[2] = {-1, -1};
	if (options.InputPipe && pipe2(pipeFds, O_CLOEXEC) != 0)
		return false;
	const int in = options.InputPipe ? pipeFds[0] : open("/dev/null", O_RDONLY | O_CLOEXEC);
	const int out = openIn(options.Dir, options.Output);
	const int err = options.Errors.empty() ? -1 : openIn(options.Dir, options.Errors);
	const bool opened = in >= 0 && out >= 0 && (options.Errors.empty() || err >= 0);
	if (options.InputPipe)
		// A child that died must fail the test, not kill it through the pipe.
		std::signal(SIGPIPE, SIG_IGN);
	m_Status = -1;
	m_OwnGroup = options.OwnGroup;
	// A file that would not open takes the same path as a failed fork, so the descriptors are
	// closed below.
	m_Pid = opened ? ::fork() : -1;
	if (m_Pid == 0)
	{
		if (options.OwnGroup)
			setpgid(0, 0);
		if (chdir(options.Dir.c_str()) != 0)
			_exit(126);
		dup2(in, 0);
		dup2(out, 1);
		// Without a file of its own, standard error shares the output's descriptor and file
		// position, so neither overwrites the other.
		dup2(err >= 0 ? err : out, 2);
		// Makes no PATH search; a relative program path counts from the directory just entered.
		execve(argv[0], argv.data(), envp.data());
		_exit(127);
	}
	for (int fd : {in, out, err})
		if (fd >= 0)
			close(fd);
	// Both sides set the group: whichever runs first, a kill finds it.
	if (m_Pid > 0 && options.OwnGroup)
		setpgid(m_Pid, m_Pid);
	return started(pipeFds[1]);
}

bool CChildProcess::fork(const std::function<int()> &body, bool inputPipe)
{
	if (m_Pid > 0)
		return false;
	int pipeFds[2] = {-1, -1};
	if (inputPipe && pipe2(pipeFds, O_CLOEXEC) != 0)
		return false;
	if (inputPipe)
		std::signal(SIGPIPE, SIG_IGN);
	// Text still buffered would otherwise be copied into the child and written twice.
	std::fflush(nullptr);
	m_Status = -1;
	m_OwnGroup = false;
	m_Pid = ::fork();
	if (m_Pid == 0)
	{
		if (inputPipe)
		{
			dup2(pipeFds[0], 0);
			close(pipeFds[0]);
			// While the child held its own write end, it would never see the end of its input.
			close(pipeFds[1]);
		}
		const int result = body();
		std::fflush(nullptr);
		// Skips the exit handlers and static destructors copied from the test.
		_exit(result);
	}
	if (pipeFds[0] >= 0)
		close(pipeFds[0]);
	return started(pipeFds[1]);
}

bool CChildProcess::started(int input)
{
	if (m_Pid < 0)
	{
		if (input >= 0)
			close(input);
		return false;
	}
	m_Input = input;
	return true;
}

bool CChildProcess::reaped()
{
	if (m_Pid <= 0)
		return true;
	int status = 0;
	if (waitpid(m_Pid, &status, WNOHANG) != m_Pid)
		return false;
	m_Status = status;
	// Cleared because the system may give the id to another process, which signal() or kill() must
	// not hit.
	m_Pid = -1;
	closeInput();
	return true;
}

bool CChildProcess::running()
{
	return !reaped();
}

int CChildProcess::waitExit(int timeoutMs)
{
	if (m_Pid <= 0)
		return m_Status;
	return waitUntil([this] { return reaped(); }, timeoutMs) ? m_Status : -1;
}

void CChildProcess::signal(int sig)
{
	if (m_Pid > 0)
		::kill(m_Pid, sig);
}

void CChildProcess::kill()
{
	if (m_Pid <= 0)
		return;
	::kill(m_OwnGroup ? -m_Pid : m_Pid, SIGKILL);
	int status = 0;
	if (waitpid(m_Pid, &status, 0) == m_Pid)
		m_Status = status;
	m_Pid = -1;
	closeInput();
}

bool CChildProcess::input(const std::string &text)
{
	return m_Input >= 0 && write(m_Input, text.data(), text.size()) == (ssize_t)text.size();
}

void CChildProcess::closeInput()
{
	if (m_Input >= 0)
		close(m_Input);
	// Makes a second call harmless.
	m_Input = -1;
}

bool CChildProcess::waitForText(const std::string &path, const std::string &text, int timeoutMs)
{
	const auto holds = [&] { return readWholeFile(path).find(text) != std::string::npos; };
	// A child that ended has written all it ever will.
	return waitUntil([&] { return holds() || !running(); }, timeoutMs) && holds();
}
