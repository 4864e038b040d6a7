// The client's command line: `--record FILE` records the game into FILE,
// `--replay FILE` plays a recording back without a server.
#ifndef VORLIX_CLIENT_DEMO_OPTIONS_H
#define VORLIX_CLIENT_DEMO_OPTIONS_H

#include <string>

struct CDemoOptions
{
	std::string RecordPath;
	std::string ReplayPath;
};

extern const char *const DemoUsage;

// False with the reason and DemoUsage in error; out untouched then.
bool parseCommandLine(int argc, const char *const *argv, CDemoOptions &out, std::string &error);

const CDemoOptions &demoOptions();
void setDemoOptions(const CDemoOptions &options);

#endif
