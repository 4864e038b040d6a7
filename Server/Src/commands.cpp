#include "commands.h"

#include "log_escape.h"
#include "protocol.h"
#include "registry.h"
#include "server_net.h"
#include "session.h"
#include "settings.h"

#include "nel/misc/command.h"
#include "nel/misc/debug.h"
#include "nel/misc/variable.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace
{

typedef std::vector<std::string> TArgs;

// atoi's reading (leading blanks, a sign, digits, anything after ignored),
// without its undefined overflow: out-of-range numbers saturate.
long leadingNumber(const std::string &text)
{
	// strtol sets errno only on an error, so an ERANGE left by an earlier call would otherwise
	// pass for an overflow here.
	errno = 0;
	long n = std::strtol(text.c_str(), nullptr, 10);
	if (errno == ERANGE)
		n = n < 0 ? LONG_MIN : LONG_MAX;
	return n;
}

// The step is relative: a setting at 2.0 with a delta of 0.5 asks for 2.5. When set() refuses,
// only a warning is logged and the command still counts as run.
void stepSetting(CFloatSetting &s, float delta)
{
	if (!s.set(s.get() + delta))
		nlwarning("%s not changed: the new value would not be a finite number", s.name());
}

bool adminMayRun(const std::string &name)
{
	// Admin lines run with the game lock held: nothing that sleeps, runs
	// programs, touches files or stops the server.
	static const char *const game[] = {"addClient",
	                                   "displayClients",
	                                   "kick",
	                                   "reset",
	                                   "forceEnd",
	                                   "levite",
	                                   "broadcast",
	                                   "addOpenAccelCoef",
	                                   "subOpenAccelCoef",
	                                   "addCloseAccelCoef",
	                                   "subCloseAccelCoef",
	                                   "addGravity",
	                                   "subGravity",
	                                   "UpdatePacketSize",
	                                   "SessionState",
	                                   "NbPlayers",
	                                   "help"};
	for (const char *g : game)
		if (name == g)
			return true;
	for (const CFloatSetting *s : AllSettings)
		if (name == s->name())
			return true;
	return false;
}

}  // namespace

struct addClientClass : public NLMISC::ICommand
{
	addClientClass() : ICommand("addClient", "add a dummy client", "[<name>]") {}
	bool execute(const TArgs &args, NLMISC::CLog &log, bool, bool) override
	{
		std::string name = args.empty() ? std::string("dummy") : args[0];
		// Held over both the capacity test and the addition, so no other thread can take the last
		// place in between.
		TClientsAccess clients(&Clients);
		if (clients.value().size() >= clientCapacity())
		{
			// A full server is not an argument error, so the command returns true as if it had
			// run.
			log.displayNL("Can't add a dummy client, the server is full (%u players)", clientCapacity());
			return true;
		}
		// A dummy has no socket; setConnectionPlayer ignores InvalidSockId, so no connection
		// record is made for it.
		addClient(name, NLNET::InvalidSockId, 0);
		return true;
	}
};
static addClientClass addClientInstance;

struct displayClientsClass : public NLMISC::ICommand
{
	displayClientsClass() : ICommand("displayClients", "display info about all clients", "") {}
	bool execute(const TArgs &args, NLMISC::CLog &log, bool, bool) override
	{
		if (!args.empty())
			return false;
		TClientsAccess clients(&Clients);
		log.displayNL("Displaying %d client", (int)clients.value().size());
		for (const Client *c : clients.value())
			log.displayNL("%d %s %f %f %f %s", (int)c->Id, escapeForLog(c->Name).c_str(), c->Pos[0], c->Pos[1],
			              c->Pos[2], peerAddressText(c->From).c_str());
		return true;
	}
};
static displayClientsClass displayClientsInstance;

struct kickClass : public NLMISC::ICommand
{
	kickClass() : ICommand("kick", "kick a client from the server", "[<id>|<name>]") {}
	bool execute(const TArgs &args, NLMISC::CLog &, bool, bool) override
	{
		if (args.size() != 1)
			return false;
		// An argument that starts with a non-zero number is taken as an id: "12" and "12abc" both
		// mean player 12. "bob" reads as 0 and is looked up as a name, and so is "0".
		long n = leadingNumber(args[0]);
		if (n != 0)
		{
			// Compared as a number: 257 or -1 match nobody.
			if (n >= 1 && n <= (long)MaxPlayers)
				removeClient((uint32)n);
		}
		else
			removeClientByName(args[0]);
		return true;
	}
};
static kickClass kickInstance;

struct resetClass : public NLMISC::ICommand
{
	resetClass() : ICommand("reset", "reset the session brutally", "") {}
	bool execute(const TArgs &, NLMISC::CLog &, bool, bool) override
	{
		// Only the two session times are cleared here; the clients' records are not touched.
		StartTime = 0;
		EndTime = 0;
		return true;
	}
};
static resetClass resetInstance;

struct forceEndClass : public NLMISC::ICommand
{
	forceEndClass() : ICommand("forceEnd", "end the session en display the score", "") {}
	bool execute(const TArgs &, NLMISC::CLog &, bool, bool) override
	{
		// Only raises the flag; the session ends where the flag is read, not inside this command.
		ForceEnd = true;
		return true;
	}
};
static forceEndClass forceEndInstance;

struct leviteClass : public NLMISC::ICommand
{
	leviteClass() : ICommand("levite", "levitate", "") {}
	bool execute(const TArgs &, NLMISC::CLog &, bool, bool) override
	{
		TClientsAccess clients(&Clients);
		for (Client *c : clients.value())
		{
			// ODE returns a pointer to its own storage, but the three values are read before the
			// call writes the new position. A height of 3 becomes 23; x and y stay, and the
			// velocity is not changed.
			const dReal *p = dGeomGetPosition(c->Geom);
			dGeomSetPosition(c->Geom, p[0], p[1], p[2] + 20.0);
		}
		return true;
	}
};
static leviteClass leviteInstance;

struct broadcastClass : public NLMISC::ICommand
{
	broadcastClass() : ICommand("broadcast", "send a message to everybody", "<string>") {}
	bool execute(const TArgs &args, NLMISC::CLog &, bool, bool) override
	{
		// The whole message must be one argument; several separate words are refused.
		if (args.size() != 1)
			return false;
		TClientsAccess clients(&Clients);
		NLNET::CMessage msg;
		buildChat(msg, args[0]);
		sendToAllClients(msg);
		return true;
	}
};
static broadcastClass broadcastInstance;

#define VORLIX_SETTING_COMMAND(cmd, help, setting, delta)                                                              \
	struct cmd##Class : public NLMISC::ICommand                                                                        \
	{                                                                                                                  \
		cmd##Class() : ICommand(#cmd, help, "") {}                                                                     \
		bool execute(const TArgs &, NLMISC::CLog &, bool, bool) override                                               \
		{                                                                                                              \
			stepSetting(setting, delta);                                                                               \
			return true;                                                                                               \
		}                                                                                                              \
	};                                                                                                                 \
	static cmd##Class cmd##Instance

VORLIX_SETTING_COMMAND(addOpenAccelCoef, "add accel coef", OpenAccelCoef, 1.0f);
VORLIX_SETTING_COMMAND(subOpenAccelCoef, "sub accel coef", OpenAccelCoef, -1.0f);
VORLIX_SETTING_COMMAND(addCloseAccelCoef, "add accel coef", CloseAccelCoef, 1.0f);
VORLIX_SETTING_COMMAND(subCloseAccelCoef, "sub accel coef", CloseAccelCoef, -1.0f);
VORLIX_SETTING_COMMAND(addGravity, "add gravity", Gravity, 0.5f);
VORLIX_SETTING_COMMAND(subGravity, "sub gravity", Gravity, -0.5f);

// Shown on the console, written only by the server: NbPlayers must always
// equal the number of registered players.
static NLMISC::CVariable<uint32> UpdatePacketSizeVariable("UpdatePacketSize", "update packet size", &UpdatePacketSize,
                                                          true);
static NLMISC::CVariable<std::string> SessionStateVariable("SessionState", "", &SessionState, true);
static NLMISC::CVariable<uint32> NbPlayersVariable("NbPlayers", "", &NbPlayers, true);

bool runConsoleLine(const std::string &line)
{
	// The same splitter as the console's, so the names checked are the ones
	// that would run.
	std::vector<std::vector<std::string>> commands;
	std::string error;
	if (!NLMISC::ICommand::splitCommandLine(line, commands, error))
	{
		nlinfo("Bad command line from an admin: %s", error.c_str());
		return false;
	}
	// All names are checked before anything runs: a line with an allowed kick followed by a
	// refused name kicks nobody.
	for (const std::vector<std::string> &words : commands)
	{
		if (!adminMayRun(words[0]))
		{
			nlwarning("Command '%s' is not allowed from an admin, line ignored", escapeForLog(words[0]).c_str());
			return false;
		}
	}
	return NLMISC::ICommand::execute(line, *NLMISC::InfoLog);
}
