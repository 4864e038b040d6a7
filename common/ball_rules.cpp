#include "ball_rules.h"

#include "level_reader.h"

#include "nel/misc/debug.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{

const float LiftPeak = 800.0f;
const float LiftFloor = 200.0f;
const float BestLiftPitch = 0.4f;
// Truncated on purpose: the glide's lift curve and attitude were tuned with
// these values, and the players' flights depend on them.
const float Pi = 3.1415f;
const float HalfPi = 1.57075f;
const float VerticalFactor = -800.0f;
const dReal SpeedLimit = 1000;
// Far above any real spin (rolling at the speed limit is 1000 rad/s); past it
// the spin is a runaway from a spin decay above 1, which would grow until
// ODE aborts on the ball's rotation.
const dReal SpinLimit = 1e6;
const int ContactsPerPair = 3;

// ODE's hash space aborts on a geom whose cell index leaves the int range:
// measured, from 2.7e8 units out for the smallest geoms (cells of 1/8 unit)
// and from 8.6e9 for a ball of radius 1 (cells of 4). Finite but huge
// settings can throw a ball that far in one step; 1e6 is well inside both,
// and a ball beyond it is put back where the step found it.
const dReal MaxBallCoordinate = 1e6;

float clampf(float v, float lo, float hi)
{
	return v < lo ? lo : (v > hi ? hi : v);
}

bool insideWorld(const dReal *p)
{
	for (int i = 0; i < 3; ++i)
		if (!(std::fabs(p[i]) <= MaxBallCoordinate))
			return false;
	return true;
}

uint32 toggleLimit(const CBallSettings &s)
{
	float v = s.MaxOpenClose;
	if (!(v > 0.0f))
		return 0;
	if (v >= 4294967295.0f)
		return 4294967295u;
	return (uint32)v;
}

bool outOfToggles(const CBall &ball, const CBallSettings &s)
{
	return (double)ball.NbOpenClose >= (double)s.MaxOpenClose;
}

void freeze(CBallWorld &w, CBall &ball, TBallFreeze why, bool wasFrozen)
{
	ball.NbOpenClose = toggleLimit(w.Settings);
	ball.Frozen = true;
	dBodySetLinearVel(ball.Body, 0, 0, 0);
	ball.Input[0] = ball.Input[1] = ball.Input[2] = 0.0f;
	// A resting frozen ball touches every pass; the state is simply applied again.
	if (!wasFrozen && w.OnFreeze)
		w.OnFreeze(ball, why);
}

// The glider's attitude from its pitch and heading, and no spin.
void holdAttitude(CBall &ball)
{
	float pitch = ball.Input[2];
	float heading = ball.Input[0];
	dMatrix3 r;
	dRFromEulerAngles(r, pitch * Pi - HalfPi, (heading + HalfPi) * -0.5f, 0);
	dBodySetRotation(ball.Body, r);
	dBodySetAngularVel(ball.Body, 0, 0, 0);
}

void applyGlide(CBall &ball, const CBallSettings &s)
{
	float pitch = ball.Input[2];
	float heading = ball.Input[0];
	dMass m;
	dBodyGetMass(ball.Body, &m);
	// In double: with huge settings a float product overflows to an
	// infinite force, on which ODE aborts once the ball touches anything.
	dReal vertical = (pitch * 0.5f - 0.5f) * m.mass * s.Gravity * VerticalFactor;
	float lift = LiftPeak * cosf((pitch - BestLiftPitch) * Pi);
	if (lift < LiftFloor)
		lift = LiftFloor;
	dReal coef = s.OpenAccelCoef;
	dBodyAddForce(ball.Body, lift * cosf(heading) * coef, lift * sinf(heading) * coef, vertical);
	dBodySetLinearVel(ball.Body, 0, 0, 0);
	holdAttitude(ball);
}

bool allFinite(const float *v, int n)
{
	for (int i = 0; i < n; ++i)
		if (!std::isfinite(v[i]))
			return false;
	return true;
}

}  // namespace

void setBallMass(dBodyID body, float density)
{
	dMass m;
	dMassSetZero(&m);
	dMassSetSphere(&m, density > 0.0f ? density : 1.0f, BallRadius);
	dBodySetMass(body, &m);
}

bool ballTakesInput(const CBall &ball, const CBallSettings &s)
{
	return (float)ball.NbOpenClose < s.MaxOpenClose && !ball.Frozen;
}

void setBallInput(CBall &ball, float a, float b, float c, const CBallSettings &s)
{
	if (ball.Open)
	{
		ball.Input[0] = clampf(a, -MaxHeading, MaxHeading);
		ball.Input[1] = clampf(b, -MaxTorqueInput, MaxTorqueInput);
		ball.Input[2] = clampf(c, 0.0f, 1.0f);
		return;
	}
	// A huge but finite coefficient would otherwise make an infinite torque,
	// which aborts the physics.
	const float in[3] = {a, b, c};
	double coef = s.CloseAccelCoef;
	for (int i = 0; i < 3; ++i)
	{
		double v = (double)clampf(in[i], -MaxTorqueInput, MaxTorqueInput) * coef;
		ball.Input[i] = (float)std::max(-(double)FLT_MAX, std::min((double)FLT_MAX, v));
	}
}

void toggleBall(CBall &ball, const CBallSettings &s)
{
	ball.Open = !ball.Open;
	++ball.NbOpenClose;
	if ((float)ball.NbOpenClose >= s.MaxOpenClose)
	{
		dBodySetAngularVel(ball.Body, 0, 0, 0);
		ball.Input[0] = ball.Input[1] = ball.Input[2] = 0;
	}
	if (ball.Open)
	{
		const dReal *v = dBodyGetLinearVel(ball.Body);
		dBodySetLinearVel(ball.Body, v[0], v[1], 0);
		dBodySetAngularVel(ball.Body, 0, 0, 0);
		dMatrix3 identity;
		dRSetIdentity(identity);
		dBodySetRotation(ball.Body, identity);
	}
}

void applyBallForces(CBall &ball, const CBallSettings &s)
{
	if (!ball.Playing)
	{
		dBodySetLinearVel(ball.Body, 0, 0, 0);
		return;
	}
	ball.Score = 0;
	if (ball.Open)
	{
		// A frozen glider has no pilot any more: with its input zeroed, the
		// glide force of heading 0 and pitch 0 would push it along +x for
		// ever, and a ball that never stops keeps the round from ending. It
		// keeps its attitude and only falls, held by its contacts.
		if (ball.Frozen)
			holdAttitude(ball);
		else
			applyGlide(ball, s);
	}
	else
	{
		dBodyAddTorque(ball.Body, ball.Input[0], ball.Input[1], ball.Input[2]);
	}
	if (outOfToggles(ball, s))
	{
		const dReal *w = dBodyGetAngularVel(ball.Body);
		dReal k = s.AngularDecreasing;
		dBodySetAngularVel(ball.Body, w[0] * k, w[1] * k, w[2] * k);
	}
}

void collideBallPair(void *data, dGeomID o1, dGeomID o2)
{
	CBallWorld &w = *static_cast<CBallWorld *>(data);
	dBodyID b1 = dGeomGetBody(o1);
	dBodyID b2 = dGeomGetBody(o2);
	if (!b1 && !b2)
		return;

	enum
	{
		BallBall,
		BallWater,
		BallScene
	} kind;
	CBall *client = nullptr;
	bool sceneBounce = false;
	uint32 sceneScore = 0;
	if (b1 && b2)
	{
		if (dAreConnected(b1, b2))
			return;
		kind = BallBall;
	}
	else
	{
		dGeomID ballGeom = b1 ? o1 : o2;
		dGeomID other = b1 ? o2 : o1;
		client = w.BallOf(ballGeom);
		nlassert(client != NULL);
		if (other == w.WaterPlane)
			kind = BallWater;
		else
		{
			kind = BallScene;
			w.SceneOf(other, sceneBounce, sceneScore);
		}
	}

	dReal bounce = 0, bounceVel = 0;
	switch (kind)
	{
		case BallBall:
			bounce = w.Settings.BounceClient;
			bounceVel = w.Settings.BounceVelClient;
			break;
		case BallWater:
			bounce = w.Settings.BounceWater;
			bounceVel = w.Settings.BounceVelWater;
			break;
		case BallScene:
			if (sceneBounce)
			{
				bounce = w.Settings.BounceScene;
				bounceVel = w.Settings.BounceVelScene;
			}
			break;
	}

	dContact contact[ContactsPerPair];
	for (dContact &ct : contact)
	{
		ct = dContact();
		ct.surface.mode = dContactBounce;
		ct.surface.mu = dInfinity;
		ct.surface.mu2 = 0;
		ct.surface.bounce = bounce;
		ct.surface.bounce_vel = bounceVel;
	}
	int n = dCollide(o1, o2, ContactsPerPair, &contact[0].geom, sizeof(dContact));
	for (int i = 0; i < n; ++i)
	{
		dJointID j = dJointCreateContact(w.World, w.ContactGroup, &contact[i]);
		dJointAttach(j, b1, b2);

		if (kind == BallScene)
		{
			bool wasFrozen = client->Frozen;
			client->Score = sceneScore;
			if (client->Score != 0)
			{
				client->Frozen = true;
				if (!wasFrozen && w.OnFreeze)
					w.OnFreeze(*client, FreezeScore);
			}
			if (client->Open)
			{
				client->Score = 0;
				freeze(w, *client, FreezeOpenScene, wasFrozen);
			}
		}
		else if (kind == BallWater)
		{
			freeze(w, *client, FreezeWater, client->Frozen);
		}
	}
}

void runBallPass(CBallWorld &world, CBall *const *balls, size_t count, float step)
{
	for (size_t i = 0; i < count; ++i)
		applyBallForces(*balls[i], world.Settings);

	dSpaceCollide(world.Space, &world, collideBallPair);

	for (size_t i = 0; i < count; ++i)
		dCopyVector3(balls[i]->StepStart, dBodyGetPosition(balls[i]->Body));

	// ODE aborts on a step of 0; a long stall must not tunnel balls through the water.
	if (std::isfinite(step) && step > 0.0f)
		dWorldStep(world.World, std::min(step, MaxPhysicsStep));

	for (size_t i = 0; i < count; ++i)
	{
		dBodyID body = balls[i]->Body;
		const dReal *v = dBodyGetLinearVel(body);
		if (std::fabs(v[0]) > SpeedLimit || std::fabs(v[1]) > SpeedLimit || std::fabs(v[2]) > SpeedLimit)
			dBodySetLinearVel(body, 0, 0, 0);
		const dReal *w = dBodyGetAngularVel(body);
		if (!(std::fabs(w[0]) <= SpinLimit && std::fabs(w[1]) <= SpinLimit && std::fabs(w[2]) <= SpinLimit))
			dBodySetAngularVel(body, 0, 0, 0);
		if (!insideWorld(dBodyGetPosition(body)))
		{
			const dReal *p = balls[i]->StepStart;
			dBodySetPosition(body, p[0], p[1], p[2]);
			dBodySetLinearVel(body, 0, 0, 0);
			dBodySetAngularVel(body, 0, 0, 0);
		}
	}

	dJointGroupEmpty(world.ContactGroup);
}

bool levelPositionUsable(const float pos[3])
{
	for (int i = 0; i < 3; ++i)
		if (!(std::fabs(pos[i]) <= (float)MaxBallCoordinate))
			return false;
	return true;
}

bool levelBoxUsable(const CLevelBox &box)
{
	if (!allFinite(box.pos, 3) || !allFinite(box.rot, 4) || !allFinite(box.size, 3))
		return false;
	return levelPositionUsable(box.pos) && box.size[0] >= 0 && box.size[1] >= 0 && box.size[2] >= 0;
}
