// The rules of a player's ball on ODE: its mass, how an input becomes a
// torque or a glide force and attitude, the contact, bounce, scoring and
// freezing rules, and the clamps after a step. The server simulates every
// ball with them; the client predicts its own ball with the very same code.
#ifndef VORLIX_BALL_RULES_H
#define VORLIX_BALL_RULES_H

#include "nel/misc/types_nl.h"

#include <ode/ode.h>

#include <cstddef>

struct CLevelBox;

// The settings the rules read. The defaults are the sample server
// configuration's values.
struct CBallSettings
{
	float OpenAccelCoef = 10.0f;
	float CloseAccelCoef = 2.0f;
	float SphereDensity = 1.0f;
	float Gravity = -9.81f;
	float MaxOpenClose = 3.0f;
	float BounceWater = 0.1f;
	float BounceVelWater = 1.0f;
	float BounceClient = 0.5f;
	float BounceVelClient = 0.5f;
	float BounceScene = 0.6f;
	float BounceVelScene = 1.0f;
	float AngularDecreasing = 0.95f;
};

// One player's ball as the rules see it.
class CBall
{
public:
	dBodyID Body = nullptr;
	// Closed: the torque, already scaled. Open: [0] heading, [2] pitch.
	float Input[3] = {0, 0, 0};
	bool Open = false;
	uint32 NbOpenClose = 0;
	// A ball waits frozen and out of play until a session starts.
	bool Frozen = true;
	bool Playing = false;
	uint32 Score = 0;
	// Where the last world step found the ball.
	dVector3 StepStart = {0, 0, 0, 0};
};

const dReal BallRadius = 1;
// Longest world step: a stall must not let balls fall through the water.
const float MaxPhysicsStep = 0.05f;
// What a client sends for a closed ball is single digits; an open ball's
// heading is bounded but not wrapped (the attitude uses half of it).
const float MaxTorqueInput = 10.0f;
const float MaxHeading = 1000.0f;

// A sphere of BallRadius; a density that is not positive counts as 1, since
// ODE aborts on a mass of zero or less.
void setBallMass(dBodyID body, float density);

// Whether an UPDATE may change the input: the ball is not frozen and has
// toggles left.
bool ballTakesInput(const CBall &ball, const CBallSettings &s);
// An UPDATE's values as the ball's input. Closed: each value bounded to
// MaxTorqueInput, then scaled by CloseAccelCoef (in double, kept finite).
// Open: heading within MaxHeading, b within MaxTorqueInput, pitch in [0, 1].
// The caller has checked that the values are finite.
void setBallInput(CBall &ball, float a, float b, float c, const CBallSettings &s);
// An accepted open/close toggle: the form flips and the count grows; the
// last toggle stops the spin and the input; opening keeps the horizontal
// velocity, stops the spin and levels the ball.
void toggleBall(CBall &ball, const CBallSettings &s);

// A pass's forces before the collide: a ball out of play only loses its
// velocity; a playing one gets its torque (closed) or its glide force and
// attitude (open and not frozen), then its spin decays once it is out of
// toggles. Its score is recomputed by the contacts of the pass.
void applyBallForces(CBall &ball, const CBallSettings &s);

enum TBallFreeze
{
	FreezeScore,
	FreezeOpenScene,
	FreezeWater
};

// What the contact rules need from the world the balls are in.
struct CBallWorld
{
	dWorldID World = nullptr;
	dSpaceID Space = nullptr;
	dJointGroupID ContactGroup = nullptr;
	dGeomID WaterPlane = nullptr;  // z = 0, no body
	CBallSettings Settings;
	// The ball of a geom that has a body.
	CBall *(*BallOf)(dGeomID geom) = nullptr;
	// A scenery geom's bounce flag and score.
	void (*SceneOf)(dGeomID geom, bool &bounce, uint32 &score) = nullptr;
	// Once, when a ball becomes frozen; may be null.
	void (*OnFreeze)(CBall &ball, TBallFreeze why) = nullptr;
};

// dSpaceCollide's callback, data being the CBallWorld: up to three contacts
// per pair with the bounce of its kind, the score of a scenery box, and the
// freezes (a scoring box, any box while open, the water).
void collideBallPair(void *data, dGeomID o1, dGeomID o2);

// One whole pass: forces, collide, a world step (skipped unless positive
// and finite, cut to MaxPhysicsStep), the speed and spin clamps, a ball
// thrown out of the world put back, and the contact joints emptied.
void runBallPass(CBallWorld &world, CBall *const *balls, size_t count, float step);

// Whether a level box can go into ODE: finite numbers, no negative size,
// within the coordinates ODE's hash space can take.
bool levelBoxUsable(const CLevelBox &box);
bool levelPositionUsable(const float pos[3]);

#endif
