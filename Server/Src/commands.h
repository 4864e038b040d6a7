// The operator's console commands and the server's read-only status variables.
#ifndef VORLIX_COMMANDS_H
#define VORLIX_COMMANDS_H

#include <string>

// Runs an admin's console line (a COMMAND message) with its output in the
// server's info log. Only the game's commands, the settings, the status
// variables and help are reachable: a line naming anything else (NeL's quit,
// for one) runs nothing at all. False when the line was refused, a command
// was unknown or a command refused its arguments.
bool runConsoleLine(const std::string &line);

#endif
