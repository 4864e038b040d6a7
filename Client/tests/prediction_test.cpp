// The own ball's prediction against the server's own simulation of it: the
// server's world (its registry, level scene and physics pass) runs in this
// process as the truth, and the prediction gets the truth's states late, as
// over a network, or states made up to differ from what it predicted.
#include "prediction.h"

#include "ball_rules.h"
#include "level_reader.h"
#include "level_scene.h"
#include "physics.h"
#include "registry.h"
#include "server_net.h"
#include "settings.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace
{

// A floor of 40 x 40 with its top at z = 6, a scoring box on it, water
// around; the start point is over the floor's middle.
const char *Level = "box\npos = 0 0 5\nrot = 1 0 0 0\nscore = 0\nbounce = 0\nsize = 40 40 2\n"
                    "box\npos = 0 16 6.5\nrot = 1 0 0 0\nscore = 7\nbounce = 0\nsize = 2 2 1\n"
                    "start point\npos = 0 0 7\nrot = 1 0 0 0\n";
const double Step = 0.01;

COwnBallPrediction *Loading = nullptr;
void boxInto(const CLevelBox *box)
{
	Loading->addLevelBox(*box);
}
void ignoreSphere(const CLevelSphere *) {}
void ignoreStart(const CLevelStartPoint *) {}
void ignoreCamera(const CLevelCamera *) {}

void loadInto(COwnBallPrediction &p, const std::string &path)
{
	Loading = &p;
	ASSERT_TRUE(readLevel(path.c_str(), ignoreSphere, boxInto, ignoreStart, ignoreCamera));
	Loading = nullptr;
}

void ignoreSent(NLNET::CMessage &, NLNET::TSockId, bool) {}

struct CState
{
	float Pos[3], Quat[4], Vel[3], AngVel[3];
};

// The server's simulation of one ball, with the sample server's settings.
class CServerTruth
{
public:
	explicit CServerTruth(const std::string &levelPath)
	{
		CBallSettings s;
		OpenAccelCoef.set(s.OpenAccelCoef);
		CloseAccelCoef.set(s.CloseAccelCoef);
		SphereDensity.set(s.SphereDensity);
		Gravity.set(s.Gravity);
		MaxOpenClose.set(s.MaxOpenClose);
		BounceWater.set(s.BounceWater);
		BounceVelWater.set(s.BounceVelWater);
		BounceClient.set(s.BounceClient);
		BounceVelClient.set(s.BounceVelClient);
		BounceScene.set(s.BounceScene);
		BounceVelScene.set(s.BounceVelScene);
		AngularDecreasing.set(s.AngularDecreasing);
		setMessageSink(ignoreSent);
		createWorld();
		WaterPlane = dCreatePlane(Space, 0, 0, 1, 0);
		loadScene(levelPath.c_str());
		EXPECT_TRUE(addClient("truth", NLNET::InvalidSockId, 0));
		TClientsAccess clients(&Clients);
		Ball = clients.value().front();
		// As a session start leaves it, the rotation made plain.
		dMatrix3 r;
		dRSetIdentity(r);
		dBodySetRotation(Ball->Body, r);
		Ball->Playing = true;
		Ball->Frozen = false;
		dWorldSetGravity(World, 0, 0, Gravity.get());
	}

	~CServerTruth()
	{
		clearClients();
		Entities.clear();
		StartPointList.clear();
		destroyWorld();
		setMessageSink(nullptr);
	}

	// An UPDATE from the player, as the handler takes it.
	void input(float a, float b, float c)
	{
		CBallSettings s = currentBallSettings();
		if (ballTakesInput(*Ball, s))
			setBallInput(*Ball, a, b, c, s);
	}
	void toggle() { toggleBall(*Ball, currentBallSettings()); }
	void step() { physicsPass((float)Step); }

	CState state() const
	{
		CState s;
		const dReal *p = dBodyGetPosition(Ball->Body), *v = dBodyGetLinearVel(Ball->Body),
		            *w = dBodyGetAngularVel(Ball->Body), *q = dBodyGetQuaternion(Ball->Body);
		for (int i = 0; i < 3; ++i)
		{
			s.Pos[i] = (float)p[i];
			s.Vel[i] = (float)v[i];
			s.AngVel[i] = (float)w[i];
		}
		for (int i = 0; i < 4; ++i)
			s.Quat[i] = (float)q[i];
		return s;
	}

	CVector3 position() const
	{
		CState s = state();
		return CVector3(s.Pos[0], s.Pos[1], s.Pos[2]);
	}

	Client *Ball = nullptr;
};

void feed(COwnBallPrediction &p, double t, const CState &s)
{
	p.onServerState(t, s.Pos, s.Quat, s.Vel, s.AngVel);
}

double gap(const CVector3 &a, const CVector3 &b)
{
	return (a - b).norm();
}

class PredictionTest : public ::testing::Test
{
public:
	void SetUp() override
	{
		m_Level = std::make_unique<CTempFile>(Level, "level.txt");
		loadInto(m_Prediction, m_Level->path());
		ASSERT_EQ(m_Prediction.boxCount(), 2u);
	}

	// A playing ball, taken as the server sends it at time 0.
	void startAt(const CState &s)
	{
		m_Prediction.onSessionStart(-1, 0);
		feed(m_Prediction, 0, s);
		frame(0);
	}

	// One frame of the client at time t.
	void frame(double t)
	{
		m_Prediction.update(t, t - m_Now);
		m_Now = t;
	}

	// Frames of 16 ms up to t.
	void framesUntil(double t)
	{
		while (m_Now + 0.016 <= t + 1e-9)
			frame(m_Now + 0.016);
	}

	static CState stateAt(float x, float y, float z, float vx = 0, float vy = 0, float vz = 0)
	{
		CState s{{x, y, z}, {1, 0, 0, 0}, {vx, vy, vz}, {0, 0, 0}};
		return s;
	}

	std::unique_ptr<CTempFile> m_Level;
	COwnBallPrediction m_Prediction;
	double m_Now = 0;
};

}  // namespace

TEST_F(PredictionTest, FollowsTheServersSimulationStepForStep)
{
	// Falling high over the floor under a torque, opened and gliding down to
	// the floor, which freezes a glider, and on as a frozen ball: the
	// prediction's world and timeline are the server's, so the same inputs
	// give the same ball.
	CServerTruth truth(m_Level->path());
	dBodySetPosition(truth.Ball->Body, -15, 0, 30);
	startAt(truth.state());
	const int toggleAt = 30;
	for (int i = 0; i < 260; ++i)
	{
		float a = 0, b = 4, c = 0;
		if (i >= toggleAt)
			a = 0.3f, b = 0, c = 0.5f;  // heading, pitch
		// The player's OPEN_CLOSE goes before the UPDATE of its frame.
		if (i == toggleAt)
		{
			truth.toggle();
			ASSERT_TRUE(m_Prediction.requestToggle());
		}
		truth.input(a, b, c);
		m_Prediction.setControl(a, b, c);
		// The server's answer, a tenth of a second later.
		if (i == toggleAt + 10)
		{
			EXPECT_TRUE(m_Prediction.onToggle(toggleAt * Step));
		}
		truth.step();
		frame((i + 1) * Step);
		ASSERT_LT(gap(m_Prediction.simulatedPosition(), truth.position()), 1e-3) << "step " << i;
		ASSERT_EQ(m_Prediction.isOpen(), truth.Ball->Open) << "step " << i;
		ASSERT_EQ(m_Prediction.isFrozen(), truth.Ball->Frozen) << "step " << i;
	}
	EXPECT_GT(gap(truth.position(), CVector3(-15, 0, 7)), 10.0) << "it glided";
	EXPECT_TRUE(truth.Ball->Frozen);
}

TEST_F(PredictionTest, AServerThatAgreesCorrectsNothingAndTheKeyShowsAtOnce)
{
	// The server's states come a round trip late; each correction replays
	// what was held since, so none moves the ball, though it speeds up all
	// along. Without the replay each would pull it back by what it moved in
	// the round trip.
	const double roundTrip = 0.3;
	const int lag = int(roundTrip / Step + 0.5);
	CServerTruth truth(m_Level->path());
	for (int i = 0; i < 50; ++i)
		truth.step();  // at rest
	std::vector<CState> sent;
	startAt(truth.state());
	sent.push_back(truth.state());
	CVector3 rest = m_Prediction.position();
	double maxCorrection = 0;
	for (int i = 0; i < 150; ++i)
	{
		float b = i >= 20 ? 5.0f : 0.0f;
		truth.input(0, b, 0);
		m_Prediction.setControl(0, b, 0);
		truth.step();
		sent.push_back(truth.state());
		// A state every 0.1 s, arriving a round trip after it was taken.
		int k = i + 1 - lag;
		if (k > 0 && k % 10 == 0)
			feed(m_Prediction, k * Step, sent[size_t(k)]);
		frame((i + 1) * Step);
		if (k > 0 && k % 10 == 0)
		{
			maxCorrection = std::max(maxCorrection, (double)m_Prediction.lastCorrection());
			EXPECT_FALSE(m_Prediction.lastSnapped()) << i;
		}
		if (i == 20)
		{
			EXPECT_GT(gap(m_Prediction.position(), rest), 1e-5) << "the step after the key already moved it";
		}
	}
	EXPECT_GT(gap(truth.position(), CVector3(rest.x, rest.y, rest.z)), 1.0);
	EXPECT_LT(maxCorrection, 1e-3);
}

TEST_F(PredictionTest, CorrectionRules)
{
	// Each row: what the prediction holds, then a server state that differs,
	// and how the drawn ball takes it.
	struct
	{
		const char *What;
		std::function<void(PredictionTest &)> Before;
		CState Server;
		double ServerTime;
		bool Snapped;
		bool Frozen;
	} rows[] = {
	    {"a small difference is blended away",
	     [](PredictionTest &t)
	     {
		     t.startAt(stateAt(0, 0, 6.95f));
		     t.framesUntil(0.5);
	     },
	     stateAt(0.3f, 0, 6.95f), 0.4, false, false},
	    {"a large one (a collision only the server saw) is shown at once",
	     [](PredictionTest &t)
	     {
		     t.startAt(stateAt(0, 0, 6.95f));
		     t.framesUntil(0.5);
	     },
	     stateAt(2.5f, 0, 6.95f, 6, 0), 0.4, true, false},
	    {"a freeze is shown at once, however small the difference",
	     [](PredictionTest &t)
	     {
		     t.startAt(stateAt(25, 0, 1.5f));  // falling to the water
		     t.framesUntil(0.2);
	     },
	     stateAt(25, 0, 0.95f, 0, 0, -2), 0.2, true, true},
	    {"a session start is taken as it is, and the ball is fresh",
	     [](PredictionTest &t)
	     {
		     t.startAt(stateAt(25, 0, 0.95f));  // frozen in the water
		     t.framesUntil(0.3);
		     EXPECT_TRUE(t.m_Prediction.isFrozen());
		     t.m_Prediction.onSessionStart(0.25, 1.0);
	     },
	     stateAt(25.5f, 0, 1.5f), 0.29, true, false},
	    {"reset: a new session in the middle of play starts over the same way",
	     [](PredictionTest &t)
	     {
		     t.startAt(stateAt(0, 0, 6.95f));
		     t.m_Prediction.setControl(0, 5, 0);
		     t.framesUntil(1.0);
		     t.m_Prediction.onSessionStart(0.9, 1.0);
	     },
	     stateAt(0, 0, 7), 0.95, true, false},
	};
	for (const auto &r : rows)
	{
		SCOPED_TRACE(r.What);
		// A fresh prediction for each row.
		m_Prediction.reset();
		m_Now = 0;
		r.Before(*this);
		CVector3 drawnBefore = m_Prediction.position();
		feed(m_Prediction, r.ServerTime, r.Server);
		frame(m_Now + 0.016);
		EXPECT_EQ(m_Prediction.lastSnapped(), r.Snapped);
		EXPECT_EQ(m_Prediction.isFrozen(), r.Frozen);
		CVector3 drawn = m_Prediction.position(), simulated = m_Prediction.simulatedPosition();
		if (r.Snapped)
		{
			EXPECT_LT(gap(drawn, simulated), 0.05) << "drawn where the corrected prediction is";
		}
		else
		{
			// Drawn where it was, the difference fading over a few frames.
			EXPECT_LT(gap(drawn, drawnBefore), 0.1);
			EXPECT_GT(gap(simulated, drawnBefore), 0.25);
			framesUntil(m_Now + 0.1);
			EXPECT_LT(m_Prediction.blendOffset().norm(), 0.3 * 0.25);
			framesUntil(m_Now + 0.3);
			EXPECT_LT(m_Prediction.blendOffset().norm(), 0.01);
		}
	}
}

TEST_F(PredictionTest, NoInputCountsBeforePlayBeginsOrAfterTheEnd)
{
	// Held through the countdown, the key does not move the ball (the server
	// takes no input then, and has no gravity), nor after the session ended.
	m_Prediction.onSessionStart(0, 1.0);
	feed(m_Prediction, 0.05, stateAt(0, 0, 7.5f));
	m_Prediction.setControl(0, 5, 0);
	framesUntil(0.9);
	EXPECT_LT(gap(m_Prediction.position(), CVector3(0, 0, 7.5f)), 1e-4);
	framesUntil(2.0);
	CVector3 rolling = m_Prediction.position();
	EXPECT_GT(gap(rolling, CVector3(0, 0, 7.5f)), 0.3) << "falls and rolls once play begins";
	m_Prediction.onSessionEnd(2.0);
	framesUntil(3.0);
	CVector3 ended = m_Prediction.position();
	framesUntil(4.0);
	EXPECT_LT(gap(m_Prediction.position(), ended), 1e-3) << "stopped and steered no more";
}

TEST_F(PredictionTest, AToggleTheServerNeverAnsweredIsTakenBack)
{
	// High in the air, where nothing is touched for seconds, gliding level.
	startAt(stateAt(0, 0, 100));
	m_Prediction.setControl(0, 0, 1);
	m_Prediction.setRoundTrip(0.1);
	framesUntil(0.2);
	ASSERT_TRUE(m_Prediction.requestToggle());
	EXPECT_TRUE(m_Prediction.isOpen());
	framesUntil(0.2 + 0.6);
	EXPECT_TRUE(m_Prediction.isOpen()) << "still waiting for the answer";
	framesUntil(0.2 + 0.8);
	EXPECT_FALSE(m_Prediction.isOpen());

	// Once answered, it stays; an answer nothing predicted toggles it then.
	ASSERT_TRUE(m_Prediction.requestToggle());
	EXPECT_TRUE(m_Prediction.onToggle(m_Now - 0.05));
	framesUntil(m_Now + 2);
	EXPECT_TRUE(m_Prediction.isOpen());
	EXPECT_FALSE(m_Prediction.onToggle(m_Now - 0.05));
	frame(m_Now + 0.016);
	EXPECT_FALSE(m_Prediction.isOpen());

	// Out of toggles (three by default), the request is refused.
	ASSERT_TRUE(m_Prediction.requestToggle());
	EXPECT_FALSE(m_Prediction.requestToggle());
}

TEST_F(PredictionTest, AStateODECannotTakeIsLeftAlone)
{
	// Far out of the world (ODE's space would abort), or an orientation of
	// no direction: the prediction goes on as it was, or takes no rotation.
	startAt(stateAt(0, 0, 6.95f));
	framesUntil(0.2);
	CVector3 before = m_Prediction.simulatedPosition();
	CState far = stateAt(3e30f, 0, 6.95f);
	feed(m_Prediction, 0.1, far);
	frame(m_Now + 0.016);
	EXPECT_LT(gap(m_Prediction.simulatedPosition(), before), 0.01);
	CState flat = stateAt(0.1f, 0, 6.95f);
	flat.Quat[0] = 0;
	feed(m_Prediction, 0.2, flat);
	framesUntil(m_Now + 0.5);
	CQuaternion r = m_Prediction.rotation();
	EXPECT_TRUE(std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.z) && std::isfinite(r.w));
	EXPECT_NEAR(r.squaredNorm(), 1.0f, 1e-4f);
	EXPECT_LT(gap(m_Prediction.simulatedPosition(), CVector3(0.1f, 0, 6.9f)), 0.1);
}
