// What the 3D view shows besides the sky: the players, the level's display
// model and the ramp.
#ifndef VORLIX_CLIENT_WORLD_H
#define VORLIX_CLIENT_WORLD_H

#include "nel/misc/types_nl.h"

#include "prediction.h"

#include "scene/node.h"

#include <string>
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
	// Each player in list order, then the level's controllers at time 0. The
	// ramp keeps the world matrices it had after loading. With prediction on,
	// the other balls are then drawn at the display clock and the own ball
	// where its prediction is.
	void updatePlayers(double dt);
	// The shared player meshes and materials.
	void loadSharedMeshes();
	// The display model of that name and "rampe2.ovm"; each failure ends the
	// program through fatalError.
	void loadDisplayLevel(const std::string &name);
	// Level, ramp, then every ball's inside, every ball's box and every
	// ball's outside, players in list order: the translucent outsides come
	// over everything inside.
	void draw();
	// Deletes the players still listed and empties the list (at the end).
	void deletePlayers();

	COwnBallPrediction &getPrediction() { return m_Prediction; }
	CNode &getLevel() { return m_Level; }
	CNode &getRamp() { return m_Ramp; }

	// The form a ball is drawn in: the own one's as the controller sees it.
	static bool drawnOpen(CPlayer *player);

private:
	std::vector<CPlayer *> m_Players;
	CNode m_Level;
	CNode m_Ramp;
	COwnBallPrediction m_Prediction;
};

#endif
