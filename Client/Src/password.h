// The Password key's value turned back into the password.
#ifndef VORLIX_CLIENT_PASSWORD_H
#define VORLIX_CLIENT_PASSWORD_H

#include <string>

// A value in the protected form gives the password it protects; any other
// value is the password itself.
std::string readStoredPassword(const std::string &value);

// The password the login screen gave, for the connection of this run.
void setEnteredPassword(const std::string &password);
void forgetEnteredPassword();
// The entered password once there is one, else the stored value read as above.
std::string loginPassword(const std::string &storedValue);

#endif
