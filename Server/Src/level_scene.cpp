/*
 * Builds the static boxes and the start points from a level file. loadScene empties both lists,
 * then readLevel hands the records to the callbacks here, which skip unusable ones with a warning
 * and append the rest. Each geom's user data points to its entity, which leads a collision back to
 * Bounce and Score. Space must exist before loading for the boxes to be part of it.
 */
#include "level_scene.h"

#include "ball_rules.h"
#include "level_reader.h"
#include "physics.h"

#include "nel/misc/debug.h"

#include <cmath>

std::list<CSceneEntity> Entities;
std::vector<CStartPoint> StartPointList;

CSceneEntity::CSceneEntity() : Bounce(false), Score(0), Geom(nullptr) {}

void CSceneEntity::createBox(float lx, float ly, float lz)
{
	Geom = dCreateBox(Space, lx, ly, lz);
	dGeomSetData(Geom, this);
}

// Needs createBox first, as Geom is null until then. A zero axis gives no rotation, whatever the
// angle.
void CSceneEntity::setRotation(float ax, float ay, float az, float angle)
{
	dMatrix3 r;
	dRFromAxisAndAngle(r, ax, ay, az, angle);
	dGeomSetRotation(Geom, r);
}

void CSceneEntity::setPosition(float x, float y, float z)
{
	dGeomSetPosition(Geom, x, y, z);
}

namespace
{

bool allFinite(const float *v, int n)
{
	for (int i = 0; i < n; ++i)
		if (!std::isfinite(v[i]))
			return false;
	return true;
}

void ignoreSphere(const CLevelSphere *) {}

void ignoreCamera(const CLevelCamera *) {}

}  // namespace

void cbLevelBox(const CLevelBox *box)
{
	// ODE aborts on these; the rest of the level still loads.
	if (!allFinite(box->pos, 3) || !allFinite(box->rot, 4) || !allFinite(box->size, 3))
	{
		// The number is the index the box would have taken, so two boxes skipped in a row log the
		// same one.
		nlwarning("level box at entity %u skipped: a number is not finite", (uint32)Entities.size());
		return;
	}
	if (!levelPositionUsable(box->pos))
	{
		nlwarning("level box at entity %u skipped: position %f %f %f out of bounds", (uint32)Entities.size(),
		          box->pos[0], box->pos[1], box->pos[2]);
		return;
	}
	// A NaN would pass here, since NaN < 0 is false; allFinite has to come first. Zero sizes are
	// accepted.
	if (box->size[0] < 0 || box->size[1] < 0 || box->size[2] < 0)
	{
		nlwarning("level box at entity %u skipped: negative size %f %f %f", (uint32)Entities.size(), box->size[0],
		          box->size[1], box->size[2]);
		return;
	}
	// Built in place, because createBox stores the entity's address in the geom and a copy would
	// have another.
	Entities.emplace_back();
	CSceneEntity &e = Entities.back();
	e.Bounce = box->bounce;
	e.createBox(box->size[0], box->size[1], box->size[2]);
	e.setScore(box->score);
	e.setRotation(box->rot[0], box->rot[1], box->rot[2], box->rot[3]);
	e.setPosition(box->pos[0], box->pos[1], box->pos[2]);
}

void cbLevelStartPoint(const CLevelStartPoint *sp)
{
	if (!allFinite(sp->pos, 3))
	{
		nlwarning("level start point %u skipped: a number is not finite", (uint32)StartPointList.size());
		return;
	}
	if (!levelPositionUsable(sp->pos))
	{
		nlwarning("level start point %u skipped: position %f %f %f out of bounds", (uint32)StartPointList.size(),
		          sp->pos[0], sp->pos[1], sp->pos[2]);
		return;
	}
	// A skipped point leaves no gap: if the second of three is dropped, the third serves the
	// second ball.
	StartPointList.push_back(CStartPoint{sp->pos[0], sp->pos[1], sp->pos[2]});
}

void loadScene(const char *path)
{
	// A geom must not outlive the entity its user data points to.
	for (CSceneEntity &e : Entities)
		if (e.Geom && Space)
			dGeomDestroy(e.Geom);
	Entities.clear();
	StartPointList.clear();
	if (readLevel(path, ignoreSphere, cbLevelBox, cbLevelStartPoint, ignoreCamera))
		nlinfo("level loaded : %u start points", (uint32)StartPointList.size());
	else
		nlwarning("can't load level");
}
