/*
 * Turns the command line into two file paths, at most one of them set, and keeps the pair handed
 * to setDemoOptions for the rest of the program to read.
 */
#include "demo_options.h"

#include <cstring>

const char *const DemoUsage = "usage: Vorlix [--record FILE | --replay FILE]";

namespace
{

CDemoOptions &options()
{
	static CDemoOptions o;
	return o;
}

}  // namespace

bool parseCommandLine(int argc, const char *const *argv, CDemoOptions &out, std::string &error)
{
	CDemoOptions o;
	for (int i = 1; i < argc; ++i)
	{
		const char *arg = argv[i];
		bool record = std::strcmp(arg, "--record") == 0;
		bool replay = std::strcmp(arg, "--replay") == 0;
		if (!record && !replay)
		{
			error = std::string("unknown option ") + arg + "\n" + DemoUsage;
			return false;
		}
		if (i + 1 >= argc || argv[i + 1][0] == '\0')
		{
			error = std::string(arg) + " needs a file\n" + DemoUsage;
			return false;
		}
		// An empty path means the option has not been seen yet, which is why an empty file name is
		// refused above: `--record a --record b` fails here on the second option.
		std::string &path = record ? o.RecordPath : o.ReplayPath;
		if (!path.empty())
		{
			error = std::string(arg) + " is given twice\n" + DemoUsage;
			return false;
		}
		path = argv[++i];
	}
	if (!o.RecordPath.empty() && !o.ReplayPath.empty())
	{
		// A replay has no connection to record.
		error = std::string("--record and --replay exclude each other\n") + DemoUsage;
		return false;
	}
	out = o;
	return true;
}

const CDemoOptions &demoOptions()
{
	return options();
}

void setDemoOptions(const CDemoOptions &o)
{
	options() = o;
}
