// What the server keeps about each connection, from its first message to its
// disconnection: one record, erased in one place. Used on the service thread.
#ifndef VORLIX_CONNECTIONS_H
#define VORLIX_CONNECTIONS_H

#include "nel/misc/time_nl.h"
#include "nel/misc/types_nl.h"
#include "nel/net/callback_net_base.h"

#include <deque>
#include <vector>

class Client;

// A message that came while the connection's LOGIN was being checked.
struct CHeldMessage
{
	std::vector<uint8> Bytes;  // the whole message
	NLNET::TMsgCallback Callback = nullptr;
	NLNET::CCallbackNetBase *Net = nullptr;
};

// Chat: a small burst refilled over time.
const double ChatBurst = 5;
const double ChatLinesPerSecond = 2;

struct CConnection
{
	// The player logged in on it; null before LOGIN and after its removal.
	Client *Player = nullptr;
	// Guessing guard: refused logins on this connection, and whether the
	// silence that follows was logged.
	uint32 LoginRefusals = 0;
	bool RefusalsWarned = false;
	// Malformed messages so far.
	uint32 BadMessages = 0;
	// Non-finite inputs are said once.
	bool NonFiniteWarned = false;
	double ChatTokens = ChatBurst;
	NLMISC::TTime ChatLast = 0;
	// The LOGIN whose hash runs (0: none), and the messages that came after it.
	uint64 PendingLogin = 0;
	std::deque<CHeldMessage> Held;
	bool HeldOverflowWarned = false;
	// The server has asked to close it: nothing more of it is handled.
	bool Closed = false;
};

// The record of a connection, made on first use.
CConnection &connectionOf(NLNET::TSockId from);
// The record, or null when the connection has none.
CConnection *findConnection(NLNET::TSockId from);

// The connection has gone: removes its player (with the leave sequence), then
// its record.
void forgetConnection(NLNET::TSockId from);

// Drops every record without touching the registry (tests).
void resetConnections();

// The registry keeps the records' players in step; the caller holds the
// "clients" lock.
void setConnectionPlayer(NLNET::TSockId from, Client *player);
void forgetAllPlayers();

#endif
