// The meshes and materials every player's ball is drawn with. One set
// serves all players: the colours go into the texture factor per draw.
#ifndef VORLIX_CLIENT_PLAYER_MESHES_H
#define VORLIX_CLIENT_PLAYER_MESHES_H

#include "nel/misc/types_nl.h"

#include "math/transform.h"

class CMaterial;
class CMesh;
class CTexture;

enum TPlayerMesh
{
	PlayerMeshOpen1 = 0,
	PlayerMeshOpen2 = 1,
	PlayerMeshClose1 = 2,
	PlayerMeshClose2 = 3,
	PlayerMeshBox = 4,
	PlayerMeshCount = 5
};

extern const char *const PlayerMeshNames[PlayerMeshCount];

// Made by loadSharedMeshes and kept for the whole run; null before.
extern CMesh *PlayerMeshes[PlayerMeshCount];
// The inside of a ball (clockwise faces culled), drawn first.
extern CMaterial *PlayerBackMaterial;
// The outside, with the reflection added, drawn last.
extern CMaterial *PlayerFrontMaterial;

// The five meshes, the sphere and reflection textures and the two
// materials; each failure ends the program through fatalError.
void loadSharedMeshes();
// Frees what loadSharedMeshes made, before the renderer goes. The program
// never calls it: its scene lives until the process ends.
void releaseSharedMeshes();

// Maps a reflection vector (x, y, z) to the texture point (x / 2 + 1/2, y / 2 + 1/2).
CTransform playerReflectionMatrix();
void fillPlayerFrontMaterial(CMaterial &material, CTexture *sphere, CTexture *reflection);
void fillPlayerBackMaterial(CMaterial &material, CTexture *sphere);

// One ball: the first part in colour1, the second in colour2, with the
// back or the front material.
void drawPlayer(const CTransform *model, bool open, uint32 colour1, uint32 colour2, bool back);
// The box inside a ball, with its own materials.
void drawPlayerBox(const CTransform *model);

#endif
