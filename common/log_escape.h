// Outside strings (a name, a chat line) made safe for a log line, shared by
// the server and the client.
#ifndef VORLIX_LOG_ESCAPE_H
#define VORLIX_LOG_ESCAPE_H

#include <string>

// Control bytes, bytes above 0x7E and the backslash as \xHH.
std::string escapeForLog(const std::string &text);

#endif
