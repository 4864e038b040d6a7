#include "login_path.h"

#include "config.h"
#include "hud.h"
#include "password.h"

#include "nel/misc/debug.h"

#include "platform/dpapi.h"

namespace
{

// The values entered on the login screen until the server accepts them.
bool Waiting = false;
std::string WaitingLogin;
std::string WaitingPassword;

}  // namespace

void runLoginPath(CHud &hud)
{
	const CClientConfig &config = clientConfig();
	std::string login = lowerAscii(config.Login);
	std::string password = lowerAscii(readStoredPassword(config.Password));
	hud.loginScreen(login, password);
	takeEnteredLogin(ConfigFile, lowerAscii(login), lowerAscii(password));
	refreshClientConfig();
}

void takeEnteredLogin(NLMISC::CConfigFile &cf, const std::string &login, const std::string &password)
{
	// The connection sends what was entered; the file keeps the values last
	// accepted, so a refused password is never offered again.
	setEnteredPassword(password);
	if (NLMISC::CConfigFile::CVar *loginVar = cf.getVarPtr("Login"))
		loginVar->setAsString(login);
	Waiting = true;
	WaitingLogin = login;
	WaitingPassword = password;
}

bool storeAcceptedLogin(NLMISC::CConfigFile &cf)
{
	if (!Waiting)
		return false;
	Waiting = false;
	bool stored = storeLogin(cf, WaitingLogin, WaitingPassword);
	WaitingPassword.clear();
	return stored;
}

void forgetEnteredLogin()
{
	Waiting = false;
	WaitingLogin.clear();
	WaitingPassword.clear();
	forgetEnteredPassword();
}

bool storeLogin(NLMISC::CConfigFile &cf, const std::string &login, const std::string &password)
{
	bool stored = true;
	NLMISC::CConfigFile::CVar *loginVar = cf.getVarPtr("Login");
	NLMISC::CConfigFile::CVar *passwordVar = cf.getVarPtr("Password");
	// Both entries are looked up before either is changed, so a file lacking one is left as it
	// was.
	if (!loginVar || !passwordVar)
	{
		nlwarning("Vorlix.cfg lacks Login or Password: the login is not stored");
		return false;
	}
	loginVar->setAsString(login);
	std::string protectedText;
	if (platform::protectSecret(password, protectedText))
		passwordVar->setAsString(protectedText);
	else
	{
		// Never the clear text: the old value stays.
		nlwarning("The password cannot be protected: Vorlix.cfg keeps the old one");
		// The save below still runs: the new login is written beside the old password, and the
		// result is false.
		stored = false;
	}
	if (!cf.save())
	{
		nlwarning("Vorlix.cfg cannot be written: the login is not stored");
		stored = false;
	}
	return stored;
}
