// The frame of a service program: configuration file, logs, console, and
// the loop that calls the service's update.
#ifndef NL_SERVICE_H
#define NL_SERVICE_H

#include "nel/misc/config_file.h"
#include "nel/misc/types_nl.h"
#include "nel/net/callback_net_base.h"

#include <atomic>
#include <string>
#include <vector>

namespace NLNET
{

class IService
{
public:
	IService();
	virtual ~IService();
	IService(const IService &) = delete;
	IService &operator=(const IService &) = delete;

	virtual void init() {}
	// Returning false ends the loop.
	virtual bool update() { return true; }
	virtual void release() {}

	// The program's arguments (argv[0] is the program and is skipped), or one
	// command line split on blanks.
	void setArgs(int argc, const char *const *argv);
	void setArgs(const char *commandLine);
	const std::vector<std::string> &getArgs() const { return _Args; }

	// Kept for service-to-service messages, which this frame does not carry.
	void setCallbackArray(const TCallbackItem *callbackArray, sint arraySize);

	// Loads <configDir><longName>.cfg, logs to stdout and <logDir><longName>.log,
	// reads console lines from stdin, calls init() once, then loops: update(),
	// at most one console line, CConfigFile::checkConfigFiles(), then waits the
	// update time-out. With a time-out of 0 the wait lasts at most 1 ms and
	// ends as soon as something arrives from the network. The options
	// -C<dir> and -L<dir> replace configDir and logDir. Returns 0 after a
	// normal end ("quit", SIGINT, SIGTERM, update() returning false), non-zero
	// when the configuration cannot be used or init() or update() threw (then
	// release() has run).
	sint main(const char *shortName, const char *longName, uint16 port, const char *configDir, const char *logDir);

	// Milliseconds waited after each pass of the loop (100 by default).
	void setUpdateTimeout(uint32 timeout) { _UpdateTimeout = timeout; }
	uint32 getUpdateTimeout() const { return _UpdateTimeout; }

	// Ends the loop after the current pass; main then returns code.
	void exit(sint code = 0);

	const std::string &getServiceShortName() const { return _ShortName; }
	const std::string &getServiceLongName() const { return _LongName; }
	uint16 getPort() const { return _Port; }

	// The service whose main is running (or the last one built), or null.
	static IService *getInstance() { return _Instance; }

	NLMISC::CConfigFile ConfigFile;

private:
	bool readServiceKeys();
	void waitAfterPass();

	static IService *_Instance;

	std::vector<std::string> _Args;
	std::string _ShortName, _LongName;
	uint16 _Port = 0;
	uint32 _UpdateTimeout = 100;
	std::atomic<bool> _QuitRequested{false};
	std::atomic<sint> _ExitCode{0};
};

}  // namespace NLNET

// Defines main() for a service class:
//   NLNET_SERVICE_MAIN(CMyService, "MYS", "my_service", 0, MyCallbackArray, "", "")
#define NLNET_SERVICE_MAIN(__ServiceClassName, __ServiceShortName, __ServiceLongName, __ServicePort,                   \
                           __ServiceCallbackArray, __ConfigDir, __LogDir)                                              \
	int main(int argc, char **argv)                                                                                    \
	{                                                                                                                  \
		__ServiceClassName *scn = new __ServiceClassName;                                                              \
		scn->setArgs(argc, argv);                                                                                      \
		scn->setCallbackArray(__ServiceCallbackArray,                                                                  \
		                      (sint)(sizeof(__ServiceCallbackArray) / sizeof(__ServiceCallbackArray[0])));             \
		sint retval = scn->main(__ServiceShortName, __ServiceLongName, __ServicePort, __ConfigDir, __LogDir);          \
		delete scn;                                                                                                    \
		return retval;                                                                                                 \
	}

#endif  // NL_SERVICE_H
