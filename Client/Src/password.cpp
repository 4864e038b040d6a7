#include "password.h"

// The protected form comes with the data protection layer; until then every
// stored value is taken as the password itself.
std::string readStoredPassword(const std::string &value)
{
	return value;
}
