// The end of the client on an error it cannot go on from.
#ifndef VORLIX_CLIENT_FATAL_ERROR_H
#define VORLIX_CLIENT_FATAL_ERROR_H

#include <string>

extern const char *const FatalErrorClosing;

// Logs the text, writes it to stderr, shows it in an error box followed by
// FatalErrorClosing and ends the process with status 1 once the box is closed.
[[noreturn]] void fatalError(const std::string &text);

// The same error box for NeL's fatal errors (a lost connection, a kick),
// which then end the process with their own status, 2.
void installFatalErrorBox();

#endif
