#include "password.h"

#include "platform/dpapi.h"

std::string readStoredPassword(const std::string &value)
{
	// A protected value that cannot be recovered gives an empty password,
	// never the protected text sent as one.
	if (platform::isProtectedText(value))
		return platform::unprotectSecret(value);
	return value;
}

namespace
{

bool HasEntered = false;
std::string Entered;

}  // namespace

void setEnteredPassword(const std::string &password)
{
	HasEntered = true;
	Entered = password;
}

void forgetEnteredPassword()
{
	HasEntered = false;
	Entered.clear();
}

std::string loginPassword(const std::string &storedValue)
{
	return HasEntered ? Entered : readStoredPassword(storedValue);
}
