// The controller on a game controller: the left stick and the pad steer as
// the arrows do, A opens and closes, the shoulders watch.
#include "controller_fixture.h"

namespace
{

struct CPadRow
{
	int X, Y;                          // the left stick, as SDL gives it
	bool Up, Right, Down, Left;        // the pad
	std::initializer_list<BYTE> Keys;  // arrows held with it
	float A, B;                        // what the row sends
};

TEST_F(ControllerTest, PadSteersTheClosedBallAlongTheCameraAxesLikeTheArrows)
{
	listen();
	plugInPad();
	// As for the keys: J = (-1, 0, -1) / sqrt 2, I = (0, 1, 0); A is -5 X / sqrt 2, B is Y.
	controller()->setStartPosition(10, 0.1f, 10);
	controller()->reset();
	login(1, CVector3(0, 0.1f, 0));
	const float Diagonal = std::sqrt(0.5f);
	const int Half = 20479;     // 0.625 of the travel: half-way through the steering range
	const int DeadZone = 6553;  // 0.2 of the travel
	const CPadRow rows[] = {
	    {-32768, 0, false, false, false, false, {}, 5 * ::Half, 0},
	    {32767, 0, false, false, false, false, {}, -5 * ::Half, 0},
	    {0, 32767, false, false, false, false, {}, 0, 1},
	    {0, -32768, false, false, false, false, {}, 0, -1},
	    {DeadZone, -DeadZone / 2, false, false, false, false, {}, 0, 0},
	    {Half, 0, false, false, false, false, {}, -2.5f * ::Half, 0},
	    // Round, not square: a full diagonal is a full push.
	    {23170, 23170, false, false, false, false, {}, -5 * ::Half * Diagonal, Diagonal},
	    {0, 0, false, false, false, true, {}, 5 * ::Half, 0},
	    {0, 0, true, true, false, false, {}, -5 * ::Half, -1},
	    // With the arrows: never more than one key's push along each axis.
	    {-32768, 0, false, false, false, false, {DIK_LEFT}, 5 * ::Half, 0},
	    {-32768, 0, false, false, false, false, {DIK_RIGHT}, 0, 0},
	    {0, 0, false, false, true, false, {DIK_DOWN}, 0, 1},
	    {0, 0, false, false, false, false, {DIK_UP}, 0, -1},
	};
	for (const CPadRow &r : rows)
	{
		platform::script::padAxis(m_PadHandle, 0, r.X);
		platform::script::padAxis(m_PadHandle, 1, r.Y);
		platform::script::padDirection(m_PadHandle, r.Up, r.Right, r.Down, r.Left);
		hold(r.Keys);
		frame(0.1f);
		release(r.Keys);
		padAtRest();
	}
	std::vector<std::vector<CSent>> sent = sentByFrame();
	ASSERT_EQ(sent.size(), std::size(rows));
	for (size_t i = 0; i < sent.size(); ++i)
	{
		std::vector<CSent> updates = named(sent[i], MsgUpdate);
		ASSERT_EQ(updates.size(), 1u) << "row " << i;
		EXPECT_NEAR(updates[0].A, rows[i].A, 1e-3f) << "row " << i;
		EXPECT_NEAR(updates[0].B, rows[i].B, 1e-3f) << "row " << i;
		EXPECT_EQ(updates[0].C, 0.0f) << "row " << i;
	}
}

TEST_F(ControllerTest, PadSetsPitchAndHeadingWhenOpenLikeTheArrows)
{
	listen();
	plugInPad();
	login(2, CVector3(0, 0.1f, 0), true);
	const CPadRow rows[] = {
	    // A is the heading, B the pitch after one 0.1 s frame from 0 and 0.5.
	    {0, -32768, false, false, false, false, {}, 0, 0.45f},
	    {0, 32767, false, false, false, false, {}, 0, 0.55f},
	    {-32768, 0, false, false, false, false, {}, 0.05f, 0.5f},
	    {32767, 0, false, false, false, false, {}, -0.05f, 0.5f},
	    {20479, 0, false, false, false, false, {}, -0.025f, 0.5f},
	    {3000, 3000, false, false, false, false, {}, 0, 0.5f},
	    {0, 0, false, false, true, true, {}, 0.05f, 0.55f},
	    {0, -32768, false, false, false, false, {DIK_UP}, 0, 0.45f},
	    {0, 0, false, false, false, true, {DIK_RIGHT}, 0, 0.5f},
	};
	for (const CPadRow &r : rows)
	{
		controller()->resetControls();
		platform::script::padAxis(m_PadHandle, 0, r.X);
		platform::script::padAxis(m_PadHandle, 1, r.Y);
		platform::script::padDirection(m_PadHandle, r.Up, r.Right, r.Down, r.Left);
		hold(r.Keys);
		frame(0.1f);
		release(r.Keys);
		padAtRest();
	}
	std::vector<std::vector<CSent>> sent = sentByFrame();
	ASSERT_EQ(sent.size(), std::size(rows));
	for (size_t i = 0; i < sent.size(); ++i)
	{
		std::vector<CSent> updates = named(sent[i], MsgUpdate);
		ASSERT_EQ(updates.size(), 1u) << "row " << i;
		EXPECT_NEAR(updates[0].A, rows[i].A - 1.57075f, 1e-4f) << "row " << i;
		EXPECT_EQ(updates[0].B, 0.0f) << "row " << i;
		EXPECT_NEAR(updates[0].C, rows[i].B, 1e-4f) << "row " << i;
	}
}

TEST_F(ControllerTest, PadButtonAOpensAndClosesOnReleaseOnly)
{
	listen();
	plugInPad();
	CPlayer *own = login(1, CVector3(0, 0.1f, 0));
	platform::script::padButton(m_PadHandle, PAD_BUTTON_A, true);
	frames(20, 0.01f);
	platform::script::padButton(m_PadHandle, PAD_BUTTON_A, false);
	frames(5, 0.01f);
	// Unplugged while down: the game then has no controller, and nothing goes.
	platform::script::padButton(m_PadHandle, PAD_BUTTON_A, true);
	frame(0.01f);
	platform::script::detachPad(m_PadHandle);
	game()->setGameController(nullptr);
	frames(3, 0.01f);
	std::vector<std::vector<CSent>> sent = sentByFrame();
	ASSERT_EQ(sent.size(), 29u);
	std::vector<int> toggling;
	for (size_t i = 0; i < sent.size(); ++i)
	{
		std::vector<CSent> toggles = named(sent[i], MsgOpenClose);
		EXPECT_LE(toggles.size(), 1u);
		if (!toggles.empty())
			toggling.push_back(int(i));
	}
	EXPECT_EQ(toggling, (std::vector<int>{20}));
	EXPECT_FALSE(own->isOpen()) << "the form changes only when the server answers";
}

TEST_F(ControllerTest, PadShouldersWatchTheNextAndPreviousPlayer)
{
	plugInPad();
	CPlayer *alice = login(1, CVector3());
	CPlayer *bob = addPlayer(2, "bob", CVector3(5, 0, 0));
	CPlayer *carol = addPlayer(3, "carol", CVector3(0, 5, 0));
	struct
	{
		DWORD Button;
		CPlayer *Watched;
	} steps[] = {
	    {PAD_BUTTON_RIGHTSHOULDER, bob},  {PAD_BUTTON_RIGHTSHOULDER, carol}, {PAD_BUTTON_RIGHTSHOULDER, alice},
	    {PAD_BUTTON_LEFTSHOULDER, carol}, {PAD_BUTTON_LEFTSHOULDER, bob},
	};
	int n = 0;
	for (const auto &s : steps)
	{
		// Down and up between two frames still counts as one press.
		platform::script::padButton(m_PadHandle, s.Button, true);
		platform::script::padButton(m_PadHandle, s.Button, false);
		frame(0.01f);
		EXPECT_EQ(controller()->getTarget(), s.Watched) << "step " << n;
		EXPECT_EQ(game()->getHud().getWatchedName(), s.Watched->Name) << "step " << n;
		++n;
	}
	// Back shows the score table, as Tab does; no other button does.
	EXPECT_FALSE(padShowsScoreTable(m_Pad));
	platform::script::padButton(m_PadHandle, PAD_BUTTON_BACK, true);
	frame(0.01f);
	EXPECT_TRUE(padShowsScoreTable(m_Pad));
	EXPECT_FALSE(padShowsScoreTable(nullptr));
}

}  // namespace
