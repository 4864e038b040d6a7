// The game's callback server, the one path by which the server sends, and
// the address of a connection.
#ifndef VORLIX_SERVER_NET_H
#define VORLIX_SERVER_NET_H

#include "nel/net/callback_net_base.h"
#include "nel/net/callback_server.h"
#include "nel/net/message.h"

#include <string>

// The game's callback server, created by init; lives until the process ends.
extern NLNET::CCallbackServer *Server;

// Every message the server sends leaves through sendMessage: on the callback
// server `Server` with its log flag on, flushed at once when asked. Sending
// to a null connection does nothing (a null id would address everyone).
void sendMessage(NLNET::CMessage &msg, NLNET::TSockId to, bool flush = false);

// Tests capture the server's output instead; null restores the callback server.
typedef void (*TMessageSink)(NLNET::CMessage &msg, NLNET::TSockId to, bool flush);
void setMessageSink(TMessageSink sink);

// The peer's "ip:port", or "NULL" for a null connection.
std::string peerAddressText(NLNET::TSockId from);
// The same without the port: the address the guards count by.
std::string peerHostText(NLNET::TSockId from);

#endif
