// The Vorlix program: `Vorlix`, `Vorlix --record FILE` or `Vorlix --replay FILE`.
#include "Vorlix.h"
#include "demo_options.h"

#include <cstdio>

int main(int argc, char **argv)
{
	CDemoOptions options;
	std::string error;
	if (!parseCommandLine(argc, argv, options, error))
	{
		std::fprintf(stderr, "%s\n", error.c_str());
		return 1;
	}
	setDemoOptions(options);
	return WinMain(nullptr, nullptr, nullptr, 1);
}
