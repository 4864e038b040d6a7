// The login path before the connection: the login screen prefilled from
// Vorlix.cfg, the entered values used for the connection, and written back
// once the server has accepted them.
#ifndef VORLIX_CLIENT_LOGIN_PATH_H
#define VORLIX_CLIENT_LOGIN_PATH_H

#include "nel/misc/config_file.h"

#include <string>

class CHud;

// Prefills from the validated configuration, runs the login screen and takes
// what was entered.
void runLoginPath(CHud &hud);

// The entered (lower-cased) values for the connection: the login set in the
// loaded configuration, the password kept in memory. Nothing is written: the
// file keeps its values until storeAcceptedLogin.
void takeEnteredLogin(NLMISC::CConfigFile &cf, const std::string &login, const std::string &password);
// Once the server has accepted the login: the entered values stored as
// storeLogin does. Only the first call after takeEnteredLogin stores; false
// when nothing was waiting or it could not be stored.
bool storeAcceptedLogin(NLMISC::CConfigFile &cf);
// Drops what takeEnteredLogin kept.
void forgetEnteredLogin();

// Login lower-cased in clear and Password only in the protected form, then
// the file saved. When the password cannot be protected the old stored value
// stays (with a warning). False when anything was not stored.
bool storeLogin(NLMISC::CConfigFile &cf, const std::string &login, const std::string &password);

#endif
