/*
 * Runs the login screen on the stored login and password, then keeps the result twice: in memory
 * for this run's connection and in the configuration file for the next one. The two are
 * independent, so a failed store still lets the player connect.
 */
#include "login_path.h"

#include "config.h"
#include "hud.h"
#include "password.h"

#include "nel/misc/debug.h"

#include "platform/dpapi.h"

void runLoginPath(CHud &hud)
{
	const CClientConfig &config = clientConfig();
	std::string login = lowerAscii(config.Login);
	std::string password = lowerAscii(readStoredPassword(config.Password));
	hud.loginScreen(login, password);
	login = lowerAscii(login);
	password = lowerAscii(password);
	// The connection uses what was entered, even when it could not be stored.
	setEnteredPassword(password);
	storeLogin(ConfigFile, login, password);
	refreshClientConfig();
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
