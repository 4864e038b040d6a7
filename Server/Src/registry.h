// The registry of players, guarded by the server's one game lock, "clients".
#ifndef VORLIX_REGISTRY_H
#define VORLIX_REGISTRY_H

#include "nel/misc/mutex.h"
#include "nel/misc/types_nl.h"
#include "nel/net/callback_net_base.h"
#include "nel/net/message.h"

#include "ball_rules.h"
#include "protocol.h"

#include <ode/ode.h>

#include <list>
#include <string>

// One player and its ball (the rules' fields are CBall's). The record owns
// its ODE body and geom.
class Client : public CBall
{
public:
	// Takes the "clients" lock; the caller has checked that the registry
	// holds fewer players than clientCapacity().
	Client(NLNET::TSockId from, const std::string &name, uint32 totalScore);
	// Destroys the geom, then the body.
	virtual ~Client();

	uint8 Id;
	NLNET::TSockId From;  // null for a dummy player
	std::string Name;
	uint32 TotalScore;
	float Pos[3];
	dGeomID Geom;
	float SpeedHistory[10];
	uint32 SpeedHistoryCount;
};

typedef std::list<Client *> TClientList;
// Holding one holds the "clients" lock.
typedef NLMISC::CSynchronized<TClientList>::CAccessor TClientsAccess;

// In join order. Re-entrant: the holder may take it again.
extern NLMISC::CSynchronized<TClientList> Clients;
// Always equal to the length of Clients.
extern uint32 NbPlayers;

const uint32 MaxPlayers = 255;

// How many players may be registered: the start points, at most 255 (ids and
// the counts of UPDATE and END_SESSION are 8 bits).
uint32 clientCapacity();

// Registers a player on the next start point and sends the join sequence.
// Returns false, adding nobody, when the registry is already at capacity.
bool addClient(const std::string &name, NLNET::TSockId from, uint32 totalScore);

// Each removes the first matching player (and sends the leave sequence), or
// does nothing. The id is compared as a number: 257 matches nobody.
void removeClient(uint32 id);
void removeClientBySocket(NLNET::TSockId from);
void removeClientByName(const std::string &name);
// Deletes every player without a leave sequence, for when the world goes.
void clearClients();

// Lookups for the handlers; the caller holds the lock. Null when none.
Client *findClientById(uint32 id);
Client *findClientBySocket(NLNET::TSockId from);

// Sends msg to every registered player with a connection, in registry order.
void sendToAllClients(NLNET::CMessage &msg);

// The UPDATE entry of a player's ball (body values in single precision); also
// keeps the position in c.Pos. The caller holds the lock.
CUpdateEntry makeUpdateEntry(Client &c);
// DEBUG for a player's own ball. The caller holds the lock.
void buildDebugFor(NLNET::CMessage &msg, const Client &c);

#endif
