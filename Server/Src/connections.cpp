/*
 * Keeps one record per connection in a map, whose references stay valid while other connections
 * come and go.
 */
#include "connections.h"

#include "registry.h"
#include "spectators.h"

#include <map>

namespace
{

std::map<NLNET::TSockId, CConnection> Connections;

}  // namespace

CConnection &connectionOf(NLNET::TSockId from)
{
	return Connections[from];
}

CConnection *findConnection(NLNET::TSockId from)
{
	auto it = Connections.find(from);
	return it == Connections.end() ? nullptr : &it->second;
}

void forgetConnection(NLNET::TSockId from)
{
	removeClientBySocket(from);
	removeSpectator(from);
	// Erased last, so that a record made during the two removals cannot outlive the connection.
	Connections.erase(from);
}

void resetConnections()
{
	Connections.clear();
}

void setConnectionPlayer(NLNET::TSockId from, Client *player)
{
	if (from == NLNET::InvalidSockId)
		return;
	// Only setting a player may create a record; clearing one uses findConnection.
	if (player)
		connectionOf(from).Player = player;
	else if (CConnection *c = findConnection(from))
		c->Player = nullptr;
}

void forgetAllPlayers()
{
	for (auto &entry : Connections)
		entry.second.Player = nullptr;
}
