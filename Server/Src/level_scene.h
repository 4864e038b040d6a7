// The server's static world: scenery boxes in the collision space and the
// start points, built once from the level file during init.
#ifndef VORLIX_LEVEL_SCENE_H
#define VORLIX_LEVEL_SCENE_H

#include "nel/misc/types_nl.h"

#include <ode/ode.h>

#include <list>
#include <vector>

struct CLevelBox;
struct CLevelStartPoint;

class CSceneEntity
{
public:
	CSceneEntity();

	uint32 getScore() const { return Score; }
	void setScore(uint32 score) { Score = score; }

	// Creates the box geom in Space (full edge lengths) pointing back to this entity.
	void createBox(float lx, float ly, float lz);
	// Axis (need not be unit length) and angle in radians.
	void setRotation(float ax, float ay, float az, float angle);
	void setPosition(float x, float y, float z);

	bool Bounce;
	uint32 Score;
	dGeomID Geom;
};

struct CStartPoint
{
	float x, y, z;
};

// List elements never move, so the geoms' back pointers stay valid.
extern std::list<CSceneEntity> Entities;
// The i-th ball is placed on the i-th entry.
extern std::vector<CStartPoint> StartPointList;

// Empties both lists and reads the level at path into them. Logs
// "level loaded : %u start points" or the warning "can't load level".
void loadScene(const char *path);

// Callbacks given to the reader. Records with a non-finite number, a
// negative size or a position beyond 1e6 units are skipped with a warning
// (ODE aborts on them).
void cbLevelBox(const CLevelBox *box);
void cbLevelStartPoint(const CLevelStartPoint *sp);

#endif
