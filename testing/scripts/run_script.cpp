#include "run_script.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

CScriptRun runScript(const std::string &program, const std::vector<std::string> &args,
                     const std::vector<std::string> &env, const std::string &dir, const std::string &outFile,
                     int timeoutMs)
{
	CScriptRun result;
	std::vector<std::string> envCopy;
	for (char **e = environ; *e; ++e)
		envCopy.push_back(*e);
	envCopy.insert(envCopy.end(), env.begin(), env.end());
	std::vector<char *> argv, envp;
	argv.push_back(const_cast<char *>(program.c_str()));
	for (const std::string &a : args)
		argv.push_back(const_cast<char *>(a.c_str()));
	argv.push_back(nullptr);
	for (const std::string &e : envCopy)
		envp.push_back(const_cast<char *>(e.c_str()));
	envp.push_back(nullptr);

	pid_t pid = fork();
	if (pid < 0)
		return result;
	if (pid == 0)
	{
		// A group of its own, so a hung run is killed with all it started.
		setpgid(0, 0);
		int in = open("/dev/null", O_RDONLY);
		int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		if (in < 0 || out < 0 || chdir(dir.c_str()) != 0)
			_exit(126);
		dup2(in, 0);
		dup2(out, 1);
		dup2(out, 2);
		execve(program.c_str(), argv.data(), envp.data());
		_exit(127);
	}
	setpgid(pid, pid);
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	int status = 0;
	for (;;)
	{
		if (waitpid(pid, &status, WNOHANG) == pid)
		{
			result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
			break;
		}
		if (std::chrono::steady_clock::now() > deadline)
		{
			kill(-pid, SIGKILL);
			waitpid(pid, &status, 0);
			break;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	std::ifstream in(outFile, std::ios::binary);
	std::stringstream ss;
	ss << in.rdbuf();
	result.Output = ss.str();
	return result;
}
