// Outside text (the server's names, reasons and chat) made safe for where it goes.
#ifndef VORLIX_CLIENT_TEXT_ESCAPE_H
#define VORLIX_CLIENT_TEXT_ESCAPE_H

#include <string>

// For the log and stderr: escapeForLog, shared with the server.
#include "log_escape.h"

// For the text console: control bytes (below 0x20 and 0x7F) become blanks.
std::string blankControlBytes(const std::string &text);

#endif
