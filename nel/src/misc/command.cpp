#include "nel/misc/command.h"

#include "nel/misc/debug.h"
#include "nel/misc/variable.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace NLMISC
{

namespace
{

// Built on first use: commands register during static initialisation, in any
// order. Never destroyed, as command objects unregister at exit.
struct CCommandRegistry
{
	// Recursive, so code reached while the lock is held, such as the warning in the constructor,
	// can look up a command without deadlocking.
	std::recursive_mutex Mutex;
	// Sorted by name, which gives names() and the help list their order. The pointers are not
	// owned.
	std::map<std::string, ICommand *> Commands;
};

CCommandRegistry &registry()
{
	static CCommandRegistry *r = new CCommandRegistry;
	return *r;
}

// Console lines can come from the network: keep control bytes out of the log.
std::string escapeForLog(const std::string &s)
{
	std::string out;
	for (char c : s)
	{
		unsigned char u = static_cast<unsigned char>(c);
		// Taken as unsigned, bytes from 0x80 up are not negative and pass unchanged, so UTF-8 text
		// survives. A newline becomes the four characters \x0A.
		if (u < 0x20 || u == 0x7F)
		{
			char buf[8];
			std::snprintf(buf, sizeof(buf), "\\x%02X", u);
			out += buf;
		}
		else
			out += c;
	}
	return out;
}

class CHelpCommand : public ICommand
{
public:
	CHelpCommand() : ICommand("help", "display help on a command, or list them all", "[<command>]") {}

	bool execute(const std::vector<std::string> &args, CLog &log, bool /*quiet*/, bool /*human*/) override
	{
		if (args.size() > 1)
			return false;
		if (args.empty())
		{
			std::vector<std::string> all = names();
			log.displayNL("There are %u commands and variables:", static_cast<unsigned>(all.size()));
			// The list is a copy made under a lock since released, so each name is looked up again
			// and skipped if its command has gone.
			for (const std::string &name : all)
				if (ICommand *c = find(name))
					log.displayNL("  %s: %s", name.c_str(), c->HelpString.c_str());
			return true;
		}
		ICommand *c = find(args[0]);
		if (c == nullptr)
		{
			log.displayNL("Command '%s' not found, try 'help'", escapeForLog(args[0]).c_str());
			// True although nothing was found: false would make the caller add a bad usage line.
			return true;
		}
		log.displayNL("%s: %s", c->getName().c_str(), c->HelpString.c_str());
		log.displayNL("usage: %s %s", c->getName().c_str(), c->CommandArgs.c_str());
		return true;
	}
};

CHelpCommand HelpCommand;

}  // namespace

ICommand::ICommand(const char *commandName, const char *commandHelp, const char *commandArgs)
    : HelpString(commandHelp ? commandHelp : ""), CommandArgs(commandArgs ? commandArgs : ""),
      _CommandName(commandName ? commandName : "")
{
	CCommandRegistry &r = registry();
	std::lock_guard<std::recursive_mutex> lock(r.Mutex);
	if (r.Commands.find(_CommandName) != r.Commands.end())
	{
		initDebugLogs();
		nlwarning("Command '%s' already registered, the new one is ignored", _CommandName.c_str());
		return;
	}
	r.Commands[_CommandName] = this;
	_Registered = true;
}

ICommand::~ICommand()
{
	if (!_Registered)
		return;
	CCommandRegistry &r = registry();
	std::lock_guard<std::recursive_mutex> lock(r.Mutex);
	auto it = r.Commands.find(_CommandName);
	if (it != r.Commands.end() && it->second == this)
		r.Commands.erase(it);
}

bool ICommand::exists(const std::string &commandName)
{
	return find(commandName) != nullptr;
}

ICommand *ICommand::find(const std::string &commandName)
{
	CCommandRegistry &r = registry();
	std::lock_guard<std::recursive_mutex> lock(r.Mutex);
	auto it = r.Commands.find(commandName);
	return it == r.Commands.end() ? nullptr : it->second;
}

std::vector<std::string> ICommand::names()
{
	CCommandRegistry &r = registry();
	std::lock_guard<std::recursive_mutex> lock(r.Mutex);
	std::vector<std::string> result;
	for (const auto &entry : r.Commands)
		result.push_back(entry.first);
	return result;
}

bool ICommand::splitCommandLine(const std::string &line, std::vector<std::vector<std::string>> &commands,
                                std::string &error)
{
	commands.clear();
	std::vector<std::string> words;
	std::string word;
	bool inWord = false;
	auto endWord = [&]()
	{
		if (inWord)
			words.push_back(word);
		word.clear();
		inWord = false;
	};
	auto endCommand = [&]()
	{
		endWord();
		if (!words.empty())
			commands.push_back(words);
		words.clear();
	};
	for (size_t i = 0; i < line.size(); ++i)
	{
		char c = line[i];
		if (c == '"')
		{
			inWord = true;
			bool closed = false;
			for (++i; i < line.size(); ++i)
			{
				char q = line[i];
				if (q == '"')
				{
					closed = true;
					break;
				}
				if (q == '\\' && i + 1 < line.size())
				{
					char n = line[i + 1];
					if (n == '\\' || n == '"')
					{
						word += n;
						++i;
						continue;
					}
					if (n == 'n')
					{
						word += '\n';
						++i;
						continue;
					}
				}
				word += q;
			}
			if (!closed)
			{
				commands.clear();
				error = "missing closing quote";
				return false;
			}
		}
		else if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
			endWord();
		else if (c == ';')
			endCommand();
		else
		{
			word += c;
			inWord = true;
		}
	}
	endCommand();
	return true;
}

// Runs the commands in order and carries on after a failure; the result is false if at least one
// failed. A blank line gives true.
bool ICommand::execute(const std::string &commandWithArgs, CLog &log, bool quiet, bool human)
{
	std::vector<std::vector<std::string>> commands;
	std::string error;
	if (!splitCommandLine(commandWithArgs, commands, error))
	{
		log.displayNL("Bad command line: %s", error.c_str());
		return false;
	}
	bool ok = true;
	for (const std::vector<std::string> &words : commands)
	{
		// Safe to index, as the splitter never stores a command without words.
		const std::string &name = words[0];
		ICommand *command = find(name);
		if (command == nullptr)
		{
			log.displayNL("Command '%s' not found, try 'help'", escapeForLog(name).c_str());
			ok = false;
			continue;
		}
		std::vector<std::string> args(words.begin() + 1, words.end());
		try
		{
			if (!command->execute(args, log, quiet, human))
			{
				log.displayNL("Bad command usage, try 'help %s'", name.c_str());
				ok = false;
			}
		}
		catch (const std::exception &e)
		{
			log.displayNL("Command '%s' thrown an exception : %s", name.c_str(), e.what());
			ok = false;
		}
		catch (...)
		{
			log.displayNL("Command '%s' thrown an exception : unknown exception", name.c_str());
			ok = false;
		}
	}
	return ok;
}

// IVariable

IVariable::IVariable(const char *commandName, const char *commandHelp, bool readOnly)
    : ICommand(commandName, commandHelp, "[<value>]"), _ReadOnly(readOnly)
{
}

bool IVariable::execute(const std::vector<std::string> &args, CLog &log, bool quiet, bool human)
{
	if (args.size() > 1)
		return false;
	if (args.size() == 1)
	{
		if (_ReadOnly)
		{
			log.displayNL("Variable %s is read-only", getName().c_str());
			return true;
		}
		if (!fromString(args[0], human))
		{
			log.displayNL("Bad value for variable %s: '%s', it keeps its value", getName().c_str(),
			              escapeForLog(args[0]).c_str());
			return true;
		}
		// Quiet only silences the echo of a successful assignment; a query or a refusal is still
		// shown.
		if (quiet)
			return true;
	}
	// Shows the value read back, not the text typed: a float set with 0.5 prints 0.500000.
	log.displayNL("Variable %s = %s", getName().c_str(), toString(human).c_str());
	return true;
}

}  // namespace NLMISC
