// vorlix_service --add-account LOGIN: adds an account to the configuration
// file without starting the service, as an operator makes an admin.
#ifndef VORLIX_ADD_ACCOUNT_H
#define VORLIX_ADD_ACCOUNT_H

#include <iosfwd>
#include <string>

// The password is read from input: from a terminal without echo (asked
// twice), otherwise its first line. The login and password get the checks of
// a registration, the hash is stored as a registration stores it, and the
// file is saved as the service saves it. An existing login is refused.
// Returns the exit status: 0 when the account was added.
int addAccount(const std::string &configPath, const std::string &login, int input, std::ostream &out,
               std::ostream &err);

// The command line's --add-account LOGIN, if given: true with the login (an
// empty one when the option has no value); -C<dir> gives the configuration
// folder as for the service.
bool addAccountRequested(int argc, const char *const *argv, std::string &login, std::string &configDir);

#endif
