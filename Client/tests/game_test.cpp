#include "client_fixture.h"

namespace
{

typedef CClientTest GameTest;

TEST_F(GameTest, CountdownHoldsTheCameraUntilFourSecondsAreLeftThenRuns)
{
	controller()->setStartPosition(1, 2, 3);
	game()->setState(CGame::StateWaiting);
	game()->startSession(5.0f);
	struct
	{
		double Dt;
		CGame::TState State;
		double Clock;
		float Gain;
		bool Held;  // the camera put back at its start this frame
		int Mode;
	} frames[] = {
	    {0.5, CGame::StateCountdown, 4.5, 0, true, 2},
	    {0.25, CGame::StateCountdown, 4.25, 0, true, 2},
	    {0.25, CGame::StateCountdown, 4.0, 1, false, 2},  // at exactly 4 s the camera follows
	    {3.5, CGame::StateCountdown, 0.5, 1, false, 2},
	    // A frame longer than what is left: running at once, the clock from that frame's dt.
	    {0.75, CGame::StateRunning, 0.75, 1, false, 3},
	    {0.5, CGame::StateRunning, 1.25, 1, false, 3},
	};
	for (const auto &f : frames)
	{
		controller()->getMatrix().setPos(CVector3(9, 9, 9));
		game()->updateState(f.Dt);
		EXPECT_EQ(game()->getState(), f.State) << f.Clock;
		EXPECT_DOUBLE_EQ(game()->getClock(), f.Clock);
		EXPECT_FLOAT_EQ(game()->getHud().getClock(), (float)f.Clock);
		EXPECT_EQ(controller()->getGain(), f.Gain) << f.Clock;
		EXPECT_EQ(controller()->getMatrix().getPos(), f.Held ? CVector3(1, 2, 3) : CVector3(9, 9, 9)) << f.Clock;
		EXPECT_EQ(game()->getHud().getMode(), f.Mode) << f.Clock;
	}
}

TEST_F(GameTest, HudModeFollowsTheState)
{
	struct
	{
		CGame::TState State;
		int Mode;
	} cases[] = {
	    {CGame::StateLogin, 0},   {CGame::StateConnect, 0}, {CGame::StateWaiting, 1},
	    {CGame::StateRunning, 3}, {CGame::StateScores, 4},
	};
	for (const auto &c : cases)
	{
		CGame::destroyInstance();
		game()->setState(c.State);
		game()->updateState(0.1);
		EXPECT_EQ(game()->getHud().getMode(), c.Mode) << c.State;
		EXPECT_EQ(game()->getState(), c.State);
	}
}

TEST_F(GameTest, SessionsEndAndRestartFromAnyState)
{
	game()->startSession(3.0f);
	game()->updateState(1.0);
	// END_SESSION during the countdown shows the table at once, the clock kept.
	game()->endSession();
	EXPECT_EQ(game()->getState(), CGame::StateScores);
	game()->updateState(1.0);
	EXPECT_EQ(game()->getHud().getMode(), 4);
	EXPECT_DOUBLE_EQ(game()->getClock(), 2.0);
	// START_SESSION over the score table counts down again.
	game()->startSession(3.0f);
	game()->updateState(0.5);
	EXPECT_EQ(game()->getState(), CGame::StateCountdown);
	EXPECT_DOUBLE_EQ(game()->getClock(), 2.5);
	EXPECT_EQ(game()->getHud().getMode(), 2);
}

TEST_F(GameTest, ControllerResetLooksFromTheStartTowardTheLevel)
{
	controller()->setStartPosition(0, -10, 0);
	EXPECT_EQ(controller()->getMatrix().getPos(), CVector3());  // only at the next reset
	controller()->reset();
	CTransform &m = controller()->getMatrix();
	EXPECT_EQ(m.getPos(), CVector3(0, -10, 0));
	CVector3 j = m.getJ();  // the viewing direction, toward (0, 0.1, 0)
	EXPECT_NEAR(j.x, 0, 1e-6);
	EXPECT_NEAR(j.y, 1, 1e-6);
	EXPECT_NEAR(j.z, 0, 1e-6);
}

}  // namespace
