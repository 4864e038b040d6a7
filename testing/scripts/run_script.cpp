#include "run_script.h"

#include "testing/child_process.h"
#include "testing/temp_dir.h"

#include <sys/wait.h>

CScriptRun runScript(const std::string &program, const std::vector<std::string> &args,
                     const std::vector<std::string> &env, const std::string &dir, const std::string &outFile,
                     int timeoutMs)
{
	CChildOptions options;
	options.Dir = dir;
	options.Output = outFile;
	// A group of its own, so a hung run is killed with all it started.
	options.OwnGroup = true;
	for (const std::string &e : env)
	{
		const size_t eq = e.find('=');
		options.Env.emplace_back(e.substr(0, eq), eq == std::string::npos ? "" : e.substr(eq + 1));
	}
	CScriptRun result;
	CChildProcess child;
	if (child.exec(program, args, options))
	{
		const int status = child.waitExit(timeoutMs);
		if (status == -1)
			child.kill();
		else if (WIFEXITED(status))
			result.Status = WEXITSTATUS(status);
	}
	result.Output = readWholeFile(outFile);
	return result;
}
