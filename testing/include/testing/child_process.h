// A program, or a function, run in a child process of the test: started,
// watched, waited for and reaped in one place. A child still running when
// the object goes is killed and reaped.
#ifndef VORLIX_TESTING_CHILD_PROCESS_H
#define VORLIX_TESTING_CHILD_PROCESS_H

#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// Polls done every few milliseconds until it holds; false once timeoutMs
// have passed (done is asked a last time then).
bool waitUntil(const std::function<bool()> &done, int timeoutMs);

// The exit status of a raw wait status, 128 + the signal for a killed
// process, -1 for -1 (no status).
int exitCode(int status);

struct CChildOptions
{
	// The working directory; the output files are named relative to it.
	std::string Dir = ".";
	// Added to (or replacing in) the test's own environment.
	std::vector<std::pair<std::string, std::string>> Env;
	// Standard output, a file of Dir; empty: /dev/null.
	std::string Output = "stdout.txt";
	// Standard error, a file of Dir; empty: with the standard output.
	std::string Errors;
	// Standard input from input(); otherwise from /dev/null.
	bool InputPipe = false;
	// A process group of its own, so that kill() also ends what it started.
	bool OwnGroup = false;
};

class CChildProcess
{
public:
	CChildProcess() = default;
	~CChildProcess();
	CChildProcess(const CChildProcess &) = delete;
	CChildProcess &operator=(const CChildProcess &) = delete;

	// Runs program with args (argv[1] on). False when a child already runs
	// or none could be made; a program that cannot be run ends with 127.
	bool exec(const std::string &program, const std::vector<std::string> &args, const CChildOptions &options);
	// Runs body in a copy of this process; its result is the exit status.
	bool fork(const std::function<int()> &body, bool inputPipe = false);

	bool running();
	pid_t pid() const { return m_Pid; }
	// Waits for the end: the raw wait status, -1 on time-out. The status
	// stays readable through status() once the child is reaped.
	int waitExit(int timeoutMs);
	int status() const { return m_Status; }
	void signal(int sig);
	// SIGKILL (to its whole group when it has one of its own), then reaped.
	void kill();

	// To the child's standard input; false when there is no pipe to it or
	// the child no longer reads.
	bool input(const std::string &text);
	void closeInput();

	// Waits until the file at path holds text; false on time-out, or once
	// the child has ended without writing it.
	bool waitForText(const std::string &path, const std::string &text, int timeoutMs);

private:
	// After a fork: keeps the write end of the input pipe (or -1), or closes
	// it when there is no child.
	bool started(int input);
	// Collects the exit status once the child has ended.
	bool reaped();

	pid_t m_Pid = -1;
	int m_Status = -1;
	int m_Input = -1;
	bool m_OwnGroup = false;
};

#endif
