// The login path before the connection: the login screen prefilled from
// Vorlix.cfg, and the entered values written back.
#ifndef VORLIX_CLIENT_LOGIN_PATH_H
#define VORLIX_CLIENT_LOGIN_PATH_H

#include "nel/misc/config_file.h"

#include <string>

class CHud;

// Prefills from the validated configuration, runs the login screen and
// stores what was entered.
void runLoginPath(CHud &hud);

// Login lower-cased in clear and Password only in the protected form, then
// the file saved. When the password cannot be protected the old stored value
// stays (with a warning). False when anything was not stored.
bool storeLogin(NLMISC::CConfigFile &cf, const std::string &login, const std::string &password);

#endif
