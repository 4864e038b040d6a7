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
