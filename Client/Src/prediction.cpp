#include "prediction.h"

#include "level_reader.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

const double Forever = std::numeric_limits<double>::infinity();
// Times that differ by less are the same time: sums of steps are not exact.
const double SameTime = 1e-6;

CVector3 bodyPosition(dBodyID body)
{
	const dReal *p = dBodyGetPosition(body);
	return CVector3((float)p[0], (float)p[1], (float)p[2]);
}

// The engine's quaternion from ODE's, which is w first as on the wire.
CQuaternion bodyRotation(dBodyID body)
{
	const dReal *q = dBodyGetQuaternion(body);
	return CQuaternion((float)q[1], (float)q[2], (float)q[3], (float)q[0]);
}

CQuaternion normalised(CQuaternion q)
{
	float n = std::sqrt(q.squaredNorm());
	if (!std::isfinite(n) || n < MATH_EPSILON)
		return CQuaternion();
	q *= 1.0f / n;
	return q;
}

// From a to b by f, the short way round.
CQuaternion blendRotation(const CQuaternion &a, CQuaternion b, float f)
{
	b.makeClosest(a);
	return normalised(CQuaternion::slerp(a, b, f, 0));
}

}  // namespace

COwnBallPrediction::COwnBallPrediction()
    : m_Open(true), m_BallGeom(nullptr), m_Active(false), m_AwaitStart(false), m_HasPending(false), m_Pending(),
      m_HasLast(false), m_Last(), m_PlayFrom(Forever), m_EndAt(Forever), m_RoundTrip(0.1), m_Time(0), m_PrevTime(0),
      m_DrawnTime(0), m_Drawn(false), m_LastCorrection(0), m_LastSnapped(false)
{
	dInitODE2(0);
	dAllocateODEDataForThread(dAllocateMaskAll);
	m_World.World = dWorldCreate();
	dWorldSetGravity(m_World.World, 0, 0, 0);
	m_World.Space = dHashSpaceCreate(nullptr);
	m_World.ContactGroup = dJointGroupCreate(0);
	m_World.WaterPlane = dCreatePlane(m_World.Space, 0, 0, 1, 0);
	m_World.BallOf = ballOf;
	m_World.SceneOf = sceneOf;
	m_Ball.Body = dBodyCreate(m_World.World);
	m_BallGeom = dCreateSphere(m_World.Space, BallRadius);
	dGeomSetBody(m_BallGeom, m_Ball.Body);
	dGeomSetData(m_BallGeom, &m_Ball);
	setBallMass(m_Ball.Body, m_World.Settings.SphereDensity);
	reset();
}

COwnBallPrediction::~COwnBallPrediction()
{
	close();
}

void COwnBallPrediction::close()
{
	if (!m_Open)
		return;
	m_Open = false;
	m_Active = false;
	m_AwaitStart = false;
	m_HasPending = false;
	m_Boxes.clear();
	dJointGroupDestroy(m_World.ContactGroup);
	// The space takes its geoms with it, the world its body.
	dSpaceDestroy(m_World.Space);
	dWorldDestroy(m_World.World);
	m_World = CBallWorld();
	m_Ball.Body = nullptr;
	dCloseODE();
}

CBall *COwnBallPrediction::ballOf(dGeomID geom)
{
	return static_cast<CBall *>(dGeomGetData(geom));
}

void COwnBallPrediction::sceneOf(dGeomID geom, bool &bounce, uint32 &score)
{
	const CBox *box = static_cast<const CBox *>(dGeomGetData(geom));
	bounce = box && box->Bounce;
	score = box ? box->Score : 0;
}

void COwnBallPrediction::setSettings(const CBallSettings &settings)
{
	m_World.Settings = settings;
}

void COwnBallPrediction::addLevelBox(const CLevelBox &box)
{
	if (!m_Open || !levelBoxUsable(box))
		return;
	m_Boxes.push_back(CBox{box.bounce, box.score, nullptr});
	CBox &b = m_Boxes.back();
	b.Geom = dCreateBox(m_World.Space, box.size[0], box.size[1], box.size[2]);
	dGeomSetData(b.Geom, &b);
	dMatrix3 r;
	dRFromAxisAndAngle(r, box.rot[0], box.rot[1], box.rot[2], box.rot[3]);
	dGeomSetRotation(b.Geom, r);
	dGeomSetPosition(b.Geom, box.pos[0], box.pos[1], box.pos[2]);
}

void COwnBallPrediction::clearLevel()
{
	for (CBox &b : m_Boxes)
		dGeomDestroy(b.Geom);
	m_Boxes.clear();
}

void COwnBallPrediction::reset()
{
	if (!m_Open)
		return;
	m_Active = false;
	m_AwaitStart = false;
	m_HasPending = false;
	m_HasLast = false;
	m_PlayFrom = Forever;
	m_EndAt = Forever;
	m_Time = m_PrevTime = 0;
	m_History.clear();
	m_Controls.clear();
	m_Events.clear();
	m_RoundTrip = 0.1;
	m_Drawn = false;
	m_PosOffset = CVector3();
	m_RotOffset = CQuaternion();
	m_LastCorrection = 0;
	m_LastSnapped = false;
	CBall fresh;
	fresh.Body = m_Ball.Body;
	m_Ball = fresh;
	dBodySetPosition(m_Ball.Body, 0, 0, 0);
	dBodySetLinearVel(m_Ball.Body, 0, 0, 0);
	dBodySetAngularVel(m_Ball.Body, 0, 0, 0);
	m_Pos = m_PrevPos = CVector3();
	m_Rot = m_PrevRot = CQuaternion();
	m_DrawnPos = CVector3();
	m_DrawnRot = CQuaternion();
}

CVector3 COwnBallPrediction::simulatedPosition() const
{
	return m_Pos;
}

void COwnBallPrediction::onServerState(double t, const float pos[3], const float quat[4], const float vel[3],
                                       const float angVel[3])
{
	// ODE's hash space aborts on a ball far out; the server puts its balls
	// back long before.
	if (!std::isfinite(t) || !levelPositionUsable(pos))
		return;
	CServerState s;
	s.Time = t;
	for (int i = 0; i < 3; ++i)
	{
		s.Pos[i] = pos[i];
		s.Vel[i] = vel[i];
		s.AngVel[i] = angVel[i];
	}
	// A unit quaternion, w first; one of no direction is no rotation.
	CQuaternion q = normalised(CQuaternion(quat[1], quat[2], quat[3], quat[0]));
	s.Quat[0] = q.w;
	s.Quat[1] = q.x;
	s.Quat[2] = q.y;
	s.Quat[3] = q.z;
	// Only the newest counts: after a stall the held states come together.
	m_Pending = s;
	m_HasPending = true;
}

void COwnBallPrediction::onSessionStart(double t, double countdown)
{
	if (!m_Open)
		return;
	m_AwaitStart = true;
	m_PlayFrom = t + std::max(0.0, countdown);
	m_EndAt = Forever;
	m_Events.clear();
	// The server's fresh ball at once (closed, not frozen); where it stands
	// comes with the next state.
	CBall fresh;
	fresh.Body = m_Ball.Body;
	fresh.Frozen = false;
	fresh.Playing = true;
	m_Ball = fresh;
	// A state that came before the start shows the last session.
	m_HasPending = false;
}

void COwnBallPrediction::addEvent(const CEvent &e)
{
	m_Events.push_back(e);
	std::stable_sort(m_Events.begin(), m_Events.end(),
	                 [](const CEvent &a, const CEvent &b) { return a.Time < b.Time; });
}

void COwnBallPrediction::replayFromLast()
{
	if (m_HasLast && !m_HasPending)
	{
		m_Pending = m_Last;
		m_HasPending = true;
	}
}

void COwnBallPrediction::onSessionEnd(double t)
{
	// The server ended it after the last state it sent.
	if (m_HasLast)
		t = std::max(t, m_Last.Time);
	m_EndAt = t;
	addEvent(CEvent{t, EventEnd, false, 0});
	replayFromLast();
}

bool COwnBallPrediction::requestToggle()
{
	if (!m_Active || !accepting(m_Time) || !ballTakesInput(m_Ball, m_World.Settings))
		return false;
	// Now, between two steps as the server toggles between two passes: just
	// before the step to come, so that the step does not apply it again and
	// a replay through this time does.
	addEvent(CEvent{m_Time - 10 * SameTime, EventToggle, true, m_DrawnTime + 2 * m_RoundTrip + 0.5});
	toggleBall(m_Ball, m_World.Settings);
	return true;
}

bool COwnBallPrediction::onToggle(double t)
{
	for (CEvent &e : m_Events)
	{
		if (e.Kind == EventToggle && e.Unconfirmed)
		{
			e.Unconfirmed = false;
			return true;
		}
	}
	if (m_HasLast)
		t = std::max(t, m_Last.Time);
	addEvent(CEvent{t, EventToggle, false, 0});
	replayFromLast();
	return false;
}

void COwnBallPrediction::setControl(float a, float b, float c)
{
	if (!m_Controls.empty())
	{
		CControl &last = m_Controls.back();
		if (last.Value[0] == a && last.Value[1] == b && last.Value[2] == c)
			return;
		if (last.Time >= m_Time)
		{
			last.Value[0] = a;
			last.Value[1] = b;
			last.Value[2] = c;
			return;
		}
	}
	m_Controls.push_back(CControl{m_Time, {a, b, c}});
}

COwnBallPrediction::CFlags COwnBallPrediction::flags() const
{
	CFlags f;
	for (int i = 0; i < 3; ++i)
		f.Input[i] = m_Ball.Input[i];
	f.Open = m_Ball.Open;
	f.NbOpenClose = m_Ball.NbOpenClose;
	f.Frozen = m_Ball.Frozen;
	f.Playing = m_Ball.Playing;
	f.Score = m_Ball.Score;
	return f;
}

void COwnBallPrediction::setFlags(const CFlags &f)
{
	for (int i = 0; i < 3; ++i)
		m_Ball.Input[i] = f.Input[i];
	m_Ball.Open = f.Open;
	m_Ball.NbOpenClose = f.NbOpenClose;
	m_Ball.Frozen = f.Frozen;
	m_Ball.Playing = f.Playing;
	m_Ball.Score = f.Score;
}

bool COwnBallPrediction::accepting(double t) const
{
	return t >= m_PlayFrom && t < m_EndAt;
}

void COwnBallPrediction::applyEvent(const CEvent &e)
{
	if (e.Kind == EventToggle)
	{
		toggleBall(m_Ball, m_World.Settings);
		return;
	}
	// What the server does to every ball when a session ends.
	dBodySetLinearVel(m_Ball.Body, 0, 0, 0);
	dBodySetAngularVel(m_Ball.Body, 0, 0, 0);
	m_Ball.Input[0] = m_Ball.Input[1] = m_Ball.Input[2] = 0;
}

void COwnBallPrediction::step(double length)
{
	const CBallSettings &s = m_World.Settings;
	double t0 = m_Time;
	m_History.push_back(CFlagsAt{t0, flags()});

	for (const CEvent &e : m_Events)
		if (e.Time >= t0 - SameTime && e.Time < t0 + length - SameTime)
			applyEvent(e);

	// The server takes each UPDATE while the session runs, as long as the
	// ball is not frozen and has toggles left.
	if (accepting(t0) && ballTakesInput(m_Ball, s))
	{
		const CControl *control = nullptr;
		for (const CControl &c : m_Controls)
			if (c.Time <= t0 + SameTime)
				control = &c;
		if (control)
			setBallInput(m_Ball, control->Value[0], control->Value[1], control->Value[2], s);
	}

	// Gravity comes on when play begins and stays until the next start.
	dWorldSetGravity(m_World.World, 0, 0, t0 >= m_PlayFrom ? s.Gravity : 0);
	CBall *balls[1] = {&m_Ball};
	runBallPass(m_World, balls, 1, (float)length);

	m_PrevTime = t0;
	m_PrevPos = m_Pos;
	m_PrevRot = m_Rot;
	m_Time = t0 + length;
	m_Pos = bodyPosition(m_Ball.Body);
	m_Rot = bodyRotation(m_Ball.Body);
}

void COwnBallPrediction::interpolate(double t, CVector3 &pos, CQuaternion &rot) const
{
	double span = m_Time - m_PrevTime;
	float f = span > 0 ? (float)std::max(0.0, std::min(1.0, (t - m_PrevTime) / span)) : 1.0f;
	pos = m_PrevPos * (1 - f) + m_Pos * f;
	rot = blendRotation(m_PrevRot, m_Rot, f);
}

void COwnBallPrediction::correct()
{
	m_HasPending = false;
	if (!m_Active && !m_AwaitStart)
		return;
	const CServerState s = m_Pending;
	const CBallSettings &settings = m_World.Settings;

	CVector3 rawBefore;
	CQuaternion rawRotBefore;
	interpolate(m_DrawnTime, rawBefore, rawRotBefore);
	bool wasFrozen = m_Ball.Frozen;
	bool snap = !m_Drawn;

	if (m_AwaitStart)
	{
		// The server has put the ball on its start point: a new ball.
		setBallMass(m_Ball.Body, settings.SphereDensity);
		m_History.clear();
		m_AwaitStart = false;
		m_Active = true;
		snap = true;
		wasFrozen = false;
	}
	else
	{
		// The ball's flags as they were predicted at the state's time: the
		// record before it and what the server did between the two (the
		// body is the server's state, set below).
		size_t at = 0;
		while (at + 1 < m_History.size() && m_History[at + 1].Time <= s.Time + SameTime)
			++at;
		if (!m_History.empty())
		{
			setFlags(m_History[at].Flags);
			double from = m_History[at].Time;
			for (const CEvent &e : m_Events)
				if (e.Time >= from - SameTime && e.Time < s.Time - SameTime)
					applyEvent(e);
			while (!m_History.empty() && m_History.back().Time >= s.Time - SameTime)
				m_History.pop_back();
		}
	}

	double target = std::max(m_Time, s.Time);
	dBodySetPosition(m_Ball.Body, s.Pos[0], s.Pos[1], s.Pos[2]);
	dQuaternion q = {s.Quat[0], s.Quat[1], s.Quat[2], s.Quat[3]};
	dBodySetQuaternion(m_Ball.Body, q);
	dBodySetLinearVel(m_Ball.Body, s.Vel[0], s.Vel[1], s.Vel[2]);
	dBodySetAngularVel(m_Ball.Body, s.AngVel[0], s.AngVel[1], s.AngVel[2]);
	m_Time = m_PrevTime = s.Time;
	m_Pos = m_PrevPos = bodyPosition(m_Ball.Body);
	m_Rot = m_PrevRot = bodyRotation(m_Ball.Body);
	m_Last = s;
	m_HasLast = true;

	// Replays what the player did since, in even steps up to where the
	// prediction was.
	double span = target - s.Time;
	int steps = (int)std::ceil(span / PredictionStep - 1e-6);
	for (int i = 0; i < steps; ++i)
		step(span / steps);

	CVector3 rawAfter;
	CQuaternion rawRotAfter;
	interpolate(m_DrawnTime, rawAfter, rawRotAfter);
	CVector3 jump = rawBefore - rawAfter;
	m_LastCorrection = jump.norm();
	if (!wasFrozen && m_Ball.Frozen)
		snap = true;
	if (!snap && (jump + m_PosOffset).norm() > SnapDistance)
		snap = true;
	m_LastSnapped = snap;
	if (snap)
	{
		m_PosOffset = CVector3();
		m_RotOffset = CQuaternion();
	}
	else
	{
		// Kept where it was drawn; the difference fades in update.
		m_PosOffset = m_PosOffset + jump;
		m_RotOffset = normalised(m_RotOffset * rawRotBefore * rawRotAfter.conjugate());
	}
}

void COwnBallPrediction::update(double now, double dt)
{
	if (!m_Open)
		return;
	// A toggle the server never answered did not happen.
	size_t before = m_Events.size();
	m_Events.erase(std::remove_if(m_Events.begin(), m_Events.end(),
	                              [now](const CEvent &e) { return e.Unconfirmed && e.Expiry < now; }),
	               m_Events.end());
	if (m_Events.size() != before)
	{
		if (m_HasLast)
			replayFromLast();
		else
			toggleBall(m_Ball, m_World.Settings);
	}
	if (m_HasPending)
		correct();
	if (!m_Active)
		return;

	bool wasFrozen = m_Ball.Frozen;
	// A long pause (a modal screen) is not made up beyond the history.
	if (now - m_Time > PredictionHistory)
		m_Time = now - PredictionHistory;
	while (m_Time < now - SameTime)
		step(PredictionStep);
	if (!wasFrozen && m_Ball.Frozen)
	{
		m_PosOffset = CVector3();
		m_RotOffset = CQuaternion();
		m_LastSnapped = true;
	}

	if (dt > 0)
	{
		float keep = (float)std::exp(-dt / CorrectionFade);
		m_PosOffset *= keep;
		m_RotOffset = blendRotation(CQuaternion(), m_RotOffset, keep);
	}
	CVector3 raw;
	CQuaternion rawRot;
	interpolate(now, raw, rawRot);
	m_DrawnPos = raw + m_PosOffset;
	m_DrawnRot = normalised(m_RotOffset * rawRot);
	m_DrawnTime = now;
	m_Drawn = true;
	forgetBefore(m_Time - PredictionHistory);
}

void COwnBallPrediction::forgetBefore(double t)
{
	while (m_History.size() > 1 && m_History.front().Time < t)
		m_History.pop_front();
	while (m_Controls.size() > 1 && m_Controls[1].Time <= t)
		m_Controls.pop_front();
	// A toggle still waiting for its answer stays.
	while (!m_Events.empty() && m_Events.front().Time < t && !m_Events.front().Unconfirmed)
		m_Events.pop_front();
}
