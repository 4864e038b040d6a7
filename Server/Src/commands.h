// The operator's console commands and the server's read-only status variables.
#ifndef VORLIX_COMMANDS_H
#define VORLIX_COMMANDS_H

#include <string>

// Runs a console line with its output in the server's info log (as for an
// admin's COMMAND). False when a command was unknown or refused its arguments.
bool runConsoleLine(const std::string &line);

#endif
