// Per-user data protection: a secret sealed with a key only this user can
// read (a 32-byte key file, mode 0600, in the user's configuration folder:
// $XDG_CONFIG_HOME/vorlix or ~/.config/vorlix), stored as text.
//
// The text form is "vxprot1:" and the URL-safe base64 of nonce and sealed
// bytes: letters, digits, '-', '_' and ':', so it never holds a quote or a
// control byte and any configuration writer takes it as a string.
#pragma once

#include <string>

namespace platform
{

// True and the text form; false when no key could be read or made (the
// caller keeps what it had and never stores the clear text).
bool protectSecret(const std::string& secret, std::string& text);
// Whether the text has the protected form (prefix, alphabet and length);
// anything else is a secret written in clear.
bool isProtectedText(const std::string& text);
// The secret behind a protected text; empty when it cannot be recovered
// (another user's key, a lost key file, damaged text) or is not protected.
std::string unprotectSecret(const std::string& text);

} // namespace platform
