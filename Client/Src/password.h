// The Password key's value turned back into the password.
#ifndef VORLIX_CLIENT_PASSWORD_H
#define VORLIX_CLIENT_PASSWORD_H

#include <string>

// A value in the protected form gives the password it protects; any other
// value is the password itself.
std::string readStoredPassword(const std::string &value);

#endif
