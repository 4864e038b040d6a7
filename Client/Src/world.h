// The list of players the client shows. Drawing it and the level comes
// with the renderer.
#ifndef VORLIX_CLIENT_WORLD_H
#define VORLIX_CLIENT_WORLD_H

#include "nel/misc/types_nl.h"

#include <vector>

class CPlayer;

class CWorld
{
public:
	// In the order of the server's LOGIN messages; the list does not own them.
	void addPlayer(CPlayer *player);
	// Also stops the camera from watching it; the player is not destroyed.
	void removePlayer(CPlayer *player);
	// The first in list order, else null.
	CPlayer *getPlayerById(uint8 id) const;
	CPlayer *getPlayerByIndex(uint32 index) const;
	uint32 getPlayerCount() const { return (uint32)m_Players.size(); }
	void closeAllPlayers();
	void updatePlayers(double dt);
	// Deletes the players still listed and empties the list (at the end).
	void deletePlayers();

private:
	std::vector<CPlayer *> m_Players;
};

#endif
