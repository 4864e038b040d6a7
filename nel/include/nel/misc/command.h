// Console commands. A static ICommand object registers itself by name; a
// console line is split into commands and arguments and run against them.
#ifndef NL_COMMAND_H
#define NL_COMMAND_H

#include "nel/misc/log.h"

#include <string>
#include <vector>

namespace NLMISC
{

class ICommand
{
public:
	// A second command of the same name is not registered (a warning is logged).
	ICommand(const char *commandName, const char *commandHelp, const char *commandArgs);
	virtual ~ICommand();
	ICommand(const ICommand &) = delete;
	ICommand &operator=(const ICommand &) = delete;

	// args: the words after the name. Returning false makes the caller print
	// "Bad command usage, try 'help NAME'".
	virtual bool execute(const std::vector<std::string> &args, CLog &log, bool quiet, bool human = true) = 0;

	const std::string &getName() const { return _CommandName; }

	std::string HelpString;
	std::string CommandArgs;

	// Runs every command of a console line: blanks split words, "..." quotes
	// a word (escapes \\, \n and \" inside), ';' separates commands. Returns
	// true when every command was found and succeeded.
	static bool execute(const std::string &commandWithArgs, CLog &log, bool quiet = false, bool human = true);

	// The splitter used by execute: one word list per command, empty commands
	// left out. Returns false (and sets error) on an unterminated quote.
	static bool splitCommandLine(const std::string &line, std::vector<std::vector<std::string>> &commands,
	                             std::string &error);

	static bool exists(const std::string &commandName);
	static ICommand *find(const std::string &commandName);
	// Names of every registered command, sorted.
	static std::vector<std::string> names();

protected:
	std::string _CommandName;

private:
	bool _Registered = false;
};

}  // namespace NLMISC

// Declares and registers a command whose body is the block that follows:
//   NLMISC_COMMAND(kick, "kick a client", "<id>") { ...; return true; }
// The body sees args, log, quiet and human.
#define NLMISC_COMMAND(__name, __help, __args)                                                                         \
	struct __name##Class : public NLMISC::ICommand                                                                     \
	{                                                                                                                  \
		__name##Class() : NLMISC::ICommand(#__name, __help, __args) {}                                                 \
		bool execute(const std::vector<std::string> &args, NLMISC::CLog &log, bool quiet, bool human) override;        \
	};                                                                                                                 \
	static __name##Class __name##Instance;                                                                             \
	bool __name##Class::execute(const std::vector<std::string> &args, NLMISC::CLog &log, bool quiet, bool human)

#endif  // NL_COMMAND_H
