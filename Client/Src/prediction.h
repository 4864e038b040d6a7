// The own ball predicted on the client: simulated from the player's own
// inputs with the server's ball rules and the level's boxes, shown at once,
// and corrected toward each state of it the server sends. The server stays
// the authority: every correction starts again from its state and replays
// what the player did since. The drawn ball stays continuous: a small
// difference fades over a few frames, a large one (a start point, a freeze,
// a collision only the server saw) is shown at once.
#ifndef VORLIX_CLIENT_PREDICTION_H
#define VORLIX_CLIENT_PREDICTION_H

#include "ball_rules.h"

#include "math/quaternion.h"
#include "math/vector.h"

#include <deque>
#include <list>

struct CLevelBox;

// The prediction's step: the server's pass length.
const double PredictionStep = 0.01;
// A correction that moves the drawn ball farther than this is not blended.
const float SnapDistance = 1.0f;
// The time constant with which a blended correction fades.
const double CorrectionFade = 0.05;
// States and events older than this behind the prediction are forgotten.
const double PredictionHistory = 2.0;

class COwnBallPrediction
{
public:
	COwnBallPrediction();
	~COwnBallPrediction();
	// Its ODE world goes, and ODE closes; nothing is predicted after it.
	void close();
	COwnBallPrediction(const COwnBallPrediction &) = delete;
	COwnBallPrediction &operator=(const COwnBallPrediction &) = delete;

	void setSettings(const CBallSettings &settings);
	const CBallSettings &settings() const { return m_World.Settings; }
	// A box of the level file, as the server builds it; boxes ODE cannot
	// take are left out, as the server leaves them out.
	void addLevelBox(const CLevelBox &box);
	void clearLevel();
	size_t boxCount() const { return m_Boxes.size(); }

	// Forgets the session: nothing to show until the next one starts.
	void reset();
	// A session has started and the server's first state of it came.
	bool active() const { return m_Active; }

	// Times are seconds on the prediction's timeline (the client's clock,
	// ahead of the server by the round trip; see CNetClock).
	// The server's state of the ball at time t: position, orientation (w, x,
	// y, z as on the wire), linear and angular velocity. Applied at the next
	// update.
	void onServerState(double t, const float pos[3], const float quat[4], const float vel[3], const float angVel[3]);
	// The server put the ball on its start point at t; play begins countdown
	// seconds later. The next state is taken as it is.
	void onSessionStart(double t, double countdown);
	// The session ended at t: the server stopped the ball and takes no input.
	void onSessionEnd(double t);
	// The player asked to toggle: when the ball as predicted can (the
	// session runs, it is not frozen, it has toggles left), it toggles now,
	// and true. Unless the server's answer comes within two round trips and
	// a half second, the toggle is taken back.
	bool requestToggle();
	// The server's answer that it toggled the ball, at t: true when it
	// confirms a toggle already predicted, false when it is taken now.
	bool onToggle(double t);
	// The round trip, for how long a predicted toggle waits for its answer.
	void setRoundTrip(double seconds) { m_RoundTrip = seconds; }
	// The input the controls hold from now on, as UPDATE carries it.
	void setControl(float a, float b, float c);

	// Applies the last server state, simulates up to now, fades the
	// corrections by dt and works out the pose to draw.
	void update(double now, double dt);
	CVector3 position() const { return m_DrawnPos; }
	CQuaternion rotation() const { return m_DrawnRot; }
	bool isOpen() const { return m_Ball.Open; }
	bool isFrozen() const { return m_Ball.Frozen; }
	// The simulated (not drawn) ball.
	CVector3 simulatedPosition() const;
	// How far the last correction moved the simulated ball, and whether the
	// drawn ball followed at once.
	float lastCorrection() const { return m_LastCorrection; }
	bool lastSnapped() const { return m_LastSnapped; }
	// The offset still being blended away.
	CVector3 blendOffset() const { return m_PosOffset; }

private:
	struct CFlags
	{
		float Input[3];
		bool Open;
		uint32 NbOpenClose;
		bool Frozen;
		bool Playing;
		uint32 Score;
	};
	struct CFlagsAt
	{
		double Time;
		CFlags Flags;
	};
	struct CControl
	{
		double Time;
		float Value[3];
	};
	enum TEventKind
	{
		EventToggle,
		EventEnd
	};
	struct CEvent
	{
		double Time;
		TEventKind Kind;
		// A toggle predicted before the server's answer: taken back after
		// this time unless confirmed.
		bool Unconfirmed;
		double Expiry;
	};
	struct CServerState
	{
		double Time;
		float Pos[3], Quat[4], Vel[3], AngVel[3];
	};
	struct CBox
	{
		bool Bounce;
		uint32 Score;
		dGeomID Geom;
	};

	static CBall *ballOf(dGeomID geom);
	static void sceneOf(dGeomID geom, bool &bounce, uint32 &score);

	CFlags flags() const;
	void setFlags(const CFlags &f);
	void applyEvent(const CEvent &e);
	// One step from m_Time: the events and input of the step, the rules' pass.
	void step(double length);
	// From the pending server state up to the prediction's time.
	void correct();
	void interpolate(double t, CVector3 &pos, CQuaternion &rot) const;
	bool accepting(double t) const;
	void addEvent(const CEvent &e);
	// Runs the prediction again from the last server state.
	void replayFromLast();
	void forgetBefore(double t);

	bool m_Open;
	CBallWorld m_World;
	CBall m_Ball;
	dGeomID m_BallGeom;
	std::list<CBox> m_Boxes;

	bool m_Active;
	bool m_AwaitStart;
	bool m_HasPending;
	CServerState m_Pending;
	bool m_HasLast;
	CServerState m_Last;
	double m_PlayFrom;
	double m_EndAt;
	double m_RoundTrip;

	// The simulated ball is at m_Time; the step before it ended at m_PrevTime.
	double m_Time;
	double m_PrevTime;
	CVector3 m_PrevPos, m_Pos;
	CQuaternion m_PrevRot, m_Rot;

	std::deque<CFlagsAt> m_History;
	std::deque<CControl> m_Controls;
	std::deque<CEvent> m_Events;

	double m_DrawnTime;
	bool m_Drawn;
	CVector3 m_DrawnPos;
	CQuaternion m_DrawnRot;
	CVector3 m_PosOffset;
	CQuaternion m_RotOffset;
	float m_LastCorrection;
	bool m_LastSnapped;
};

#endif
