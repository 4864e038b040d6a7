#include "add_account.h"

#include "login.h"

#include "nel/misc/config_file.h"

#include <cerrno>
#include <cstring>
#include <ostream>
#include <termios.h>
#include <unistd.h>

namespace
{

// Far above any password a registration accepts, so a longer one is refused
// by its length rather than cut.
const size_t MaxLine = 4096;

// One line from fd without its line end; false at once on end of input.
bool readLine(int fd, std::string &line)
{
	line.clear();
	char c;
	for (;;)
	{
		ssize_t n = ::read(fd, &c, 1);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return !line.empty();
		if (c == '\n')
			break;
		if (line.size() < MaxLine)
			line += c;
	}
	if (!line.empty() && line.back() == '\r')
		line.pop_back();
	return true;
}

// From a terminal, with its echo off while the line is typed; off before
// the prompt shows, so that nothing typed at once is echoed.
bool readHidden(int fd, const char *prompt, std::ostream &out, std::string &line)
{
	termios old;
	bool restore = ::tcgetattr(fd, &old) == 0;
	if (restore)
	{
		termios quiet = old;
		quiet.c_lflag &= ~(tcflag_t)ECHO;
		quiet.c_lflag |= ECHONL;
		::tcsetattr(fd, TCSAFLUSH, &quiet);
	}
	out << prompt << std::flush;
	bool ok = readLine(fd, line);
	if (restore)
		::tcsetattr(fd, TCSAFLUSH, &old);
	return ok;
}

bool readPassword(int input, std::ostream &out, std::ostream &err, std::string &password)
{
	if (!::isatty(input))
	{
		if (!readLine(input, password))
		{
			err << "No password on standard input\n";
			return false;
		}
		return true;
	}
	std::string again;
	if (!readHidden(input, "Password: ", out, password) || !readHidden(input, "Password again: ", out, again))
	{
		err << "No password given\n";
		return false;
	}
	if (password != again)
	{
		err << "The two passwords differ; nothing was added\n";
		return false;
	}
	return true;
}

}  // namespace

int addAccount(const std::string &configPath, const std::string &login, int input, std::ostream &out, std::ostream &err)
{
	NLMISC::CConfigFile cfg;
	try
	{
		cfg.load(configPath);
		initAccounts(cfg);
	}
	catch (const NLMISC::Exception &e)
	{
		err << e.what() << "\n";
		return 1;
	}
	// The login's own checks first, so a bad one is said before the password is asked.
	std::string refusal = loginTextRefusal(login, "x");
	if (!refusal.empty())
	{
		err << refusal << "\n";
		return 1;
	}
	if (accountExists(login))
	{
		err << "The account '" << login << "' already exists in " << configPath << "; nothing was changed\n";
		return 1;
	}

	std::string password;
	if (!readPassword(input, out, err, password))
		return 1;
	refusal = loginTextRefusal(login, password);
	if (!refusal.empty())
	{
		err << refusal << "\n";
		return 1;
	}
	std::string hash = hashPassword(password);
	if (hash.empty())
	{
		err << "The password could not be hashed; nothing was added\n";
		return 1;
	}
	appendAccount(login, hash);
	if (!cfg.save())
	{
		err << "Could not save " << configPath << "; nothing was added\n";
		return 1;
	}
	out << "Account '" << login << "' added to " << configPath << "\n";
	return 0;
}

bool addAccountRequested(int argc, const char *const *argv, std::string &login, std::string &configDir)
{
	bool requested = false;
	for (int i = 1; i < argc; ++i)
	{
		std::string a = argv[i];
		if (a == "--add-account")
		{
			requested = true;
			login = i + 1 < argc ? argv[++i] : "";
		}
		else if (a.size() > 2 && a.compare(0, 2, "-C") == 0)
			configDir = a.substr(2);
	}
	if (!configDir.empty() && configDir.back() != '/')
		configDir += '/';
	return requested;
}
