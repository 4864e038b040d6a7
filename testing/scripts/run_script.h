// Runs one of the project's shell scripts as a user would, with its output
// in a file and a deadline.
#ifndef VORLIX_TESTING_RUN_SCRIPT_H
#define VORLIX_TESTING_RUN_SCRIPT_H

#include <string>
#include <vector>

struct CScriptRun
{
	// The exit status, or -1 when it had to be killed (or did not start).
	int Status = -1;
	std::string Output;
};

// Runs program with args in dir, its environment plus env ("NAME=value"),
// standard input from /dev/null, standard output and error into outFile.
// Kills its whole process group when it runs past timeoutMs.
CScriptRun runScript(const std::string &program, const std::vector<std::string> &args,
                     const std::vector<std::string> &env, const std::string &dir, const std::string &outFile,
                     int timeoutMs = 60000);

#endif
