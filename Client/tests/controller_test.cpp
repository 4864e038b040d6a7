// The controller on the keyboard: inputs, UPDATE timing, command, watch and
// open/close keys, and the follow camera.
#include "controller_fixture.h"

namespace
{

// The table amounts to a push of 50 per second along the view and 10 across it. Over 0.1 s Left
// gives 5 against J, so x is 5 * 0.7071 = 3.5355, and Up gives 1 against I, so y is -1. Opposite
// keys cancel.
TEST_F(ControllerTest, ClosedKeysPushAlongTheCameraAxes)
{
	listen();
	// Above and beside the ball: J = (-1, 0, -1) / sqrt 2, I = (0, 1, 0).
	controller()->setStartPosition(10, 0.1f, 10);
	controller()->reset();
	login(1, CVector3(0, 0.1f, 0));
	struct
	{
		std::initializer_list<BYTE> Keys;
		float A, B;  // force x and y over one 0.1 s frame
	} rows[] = {
	    {{}, 0, 0},
	    {{DIK_LEFT}, 5 * Half, 0},
	    {{DIK_RIGHT}, -5 * Half, 0},
	    {{DIK_LEFT, DIK_RIGHT}, 0, 0},
	    {{DIK_UP}, 0, -1},
	    {{DIK_DOWN}, 0, 1},
	    {{DIK_UP, DIK_DOWN}, 0, 0},
	    {{DIK_LEFT, DIK_UP}, 5 * Half, -1},
	    {{DIK_RIGHT, DIK_DOWN}, -5 * Half, 1},
	    {{DIK_LEFT, DIK_RIGHT, DIK_UP, DIK_DOWN}, 0, 0},
	};
	for (const auto &r : rows)
	{
		hold(r.Keys);
		// A frame of 0.1 s fills the update clock by itself, so each row is one frame with one
		// message.
		frame(0.1f);
		release(r.Keys);
	}
	std::vector<std::vector<CSent>> sent = sentByFrame();
	ASSERT_EQ(sent.size(), std::size(rows));
	for (size_t i = 0; i < sent.size(); ++i)
	{
		ASSERT_EQ(sent[i].size(), 1u) << "row " << i;
		const CSent &s = sent[i][0];
		EXPECT_EQ(s.Name, MsgUpdate) << "row " << i;
		EXPECT_EQ(s.Id, 1) << "row " << i;
		EXPECT_NEAR(s.A, rows[i].A, 1e-5f) << "row " << i;
		EXPECT_NEAR(s.B, rows[i].B, 1e-5f) << "row " << i;
		// The force has a z (the camera looks down), but it is never sent.
		EXPECT_EQ(s.C, 0.0f) << "row " << i;
	}
}

// An open player's keys turn instead of push, by 0.5 per second, so 0.05 in one frame. The heading
// is sent less 1.57075: Left gives 0.05 - 1.57075 = -1.52075 in A.
TEST_F(ControllerTest, OpenKeysSetPitchAndHeading)
{
	listen();
	login(2, CVector3(0, 0.1f, 0), true);
	struct
	{
		std::initializer_list<BYTE> Keys;
		float Pitch, Yaw;  // after one 0.1 s frame from 0.5 and 0
	} rows[] = {
	    {{}, 0.5f, 0},
	    {{DIK_UP}, 0.45f, 0},
	    {{DIK_DOWN}, 0.55f, 0},
	    {{DIK_UP, DIK_DOWN}, 0.5f, 0},
	    {{DIK_LEFT}, 0.5f, 0.05f},
	    {{DIK_RIGHT}, 0.5f, -0.05f},
	    {{DIK_LEFT, DIK_RIGHT}, 0.5f, 0},
	    {{DIK_DOWN, DIK_LEFT}, 0.55f, 0.05f},
	};
	for (const auto &r : rows)
	{
		// Back to pitch 0.5 and heading 0, else the rows would add up.
		controller()->resetControls();
		hold(r.Keys);
		frame(0.1f);
		release(r.Keys);
	}
	std::vector<std::vector<CSent>> sent = sentByFrame();
	ASSERT_EQ(sent.size(), std::size(rows));
	for (size_t i = 0; i < sent.size(); ++i)
	{
		ASSERT_EQ(sent[i].size(), 1u) << "row " << i;
		const CSent &s = sent[i][0];
		EXPECT_EQ(s.Name, MsgUpdate) << "row " << i;
		EXPECT_EQ(s.Id, 2) << "row " << i;
		EXPECT_NEAR(s.A, rows[i].Yaw - 1.57075f, 1e-5f) << "row " << i;
		EXPECT_EQ(s.B, 0.0f) << "row " << i;
		EXPECT_NEAR(s.C, rows[i].Pitch, 1e-5f) << "row " << i;
	}
}

// Down for 30 frames would take the pitch from 0.5 to 2.0 and Up to -1.0; both stop at the limit.
// The heading runs on: 160 frames to the right give -8, more than a full turn.
TEST_F(ControllerTest, PitchStaysWithinZeroAndOneAndTheHeadingIsNotWrapped)
{
	listen();
	login(2, CVector3(0, 0.1f, 0), true);
	struct
	{
		BYTE Key;
		int Frames;  // of 0.1 s
		float Pitch, Yaw;
	} rows[] = {
	    {DIK_DOWN, 30, 1.0f, 0},
	    {DIK_UP, 30, 0.0f, 0},
	    {DIK_LEFT, 100, 0.5f, 5.0f},
	    {DIK_RIGHT, 160, 0.5f, -8.0f},
	};
	for (const auto &r : rows)
	{
		controller()->resetControls();
		hold({r.Key});
		frames(r.Frames, 0.1f);
		release({r.Key});
		std::vector<std::vector<CSent>> sent = sentByFrame();
		ASSERT_EQ(sent.size(), size_t(r.Frames));
		for (const std::vector<CSent> &f : sent)
		{
			ASSERT_EQ(f.size(), 1u);
			EXPECT_GE(f[0].C, 0.0f);
			EXPECT_LE(f[0].C, 1.0f);
		}
		EXPECT_NEAR(sent.back()[0].C, r.Pitch, 1e-5f) << int(r.Key);
		EXPECT_NEAR(sent.back()[0].A, r.Yaw - 1.57075f, 1e-4f) << int(r.Key);
	}
}

// The clock adds up frame times, sends once it reaches 0.1 and goes back to zero, dropping the
// excess. With 0.03 that is the fourth frame, at 0.12, and the force gathered since the last
// UPDATE is 50 * 0.12 = 6.
TEST_F(ControllerTest, UpdateGoesAtTheFirstFrameAtOrAfterEachTenthOfASecond)
{
	listen();
	// Looking along +Y: Left pushes along -Y.
	login(3, CVector3(0, 0.1f, 0));
	struct
	{
		float Dt;
		int Frames;
		std::vector<int> Sending;  // frame indices that send an UPDATE
		float B;                   // the force y of each of them
	} rows[] = {
	    // Every row ends on an UPDATE, so the next starts from a zero clock.
	    {0.03f, 12, {3, 7, 11}, -6.0f},  // F x 1.2
	    {0.1f, 3, {0, 1, 2}, -5.0f},    {0.05f, 6, {1, 3, 5}, -5.0f},
	    {0.07f, 6, {1, 3, 5}, -7.0f},  // a clock cut by 0.1 would send at 1, 2, 5
	    {0.25f, 2, {0, 1}, -12.5f},
	};
	hold({DIK_LEFT});
	for (const auto &r : rows)
	{
		frames(r.Frames, r.Dt);
		std::vector<std::vector<CSent>> sent = sentByFrame();
		ASSERT_EQ(sent.size(), size_t(r.Frames));
		std::vector<int> sending;
		for (int i = 0; i < r.Frames; ++i)
		{
			std::vector<CSent> updates = named(sent[size_t(i)], MsgUpdate);
			EXPECT_EQ(updates.size(), sent[size_t(i)].size());
			if (updates.empty())
				continue;
			sending.push_back(i);
			EXPECT_EQ(updates.size(), 1u);
			EXPECT_NEAR(updates[0].A, 0.0f, 1e-5f);
			EXPECT_NEAR(updates[0].B, r.B, 1e-4f) << "dt " << r.Dt;
			EXPECT_EQ(updates[0].C, 0.0f);
		}
		EXPECT_EQ(sending, r.Sending) << "dt " << r.Dt;
		EXPECT_EQ(controller()->getUpdateClock(), 0.0f);
	}
}

// Held keys repeat: F5 down for 10 frames sends 10 commands. With both keys down, forceEnd comes
// before reset in the same frame.
TEST_F(ControllerTest, CommandKeysSendOncePerFrameWhileHeld)
{
	listen();
	login(1, CVector3(0, 0.1f, 0));
	struct
	{
		std::initializer_list<BYTE> Keys;
		int Frames;
		std::vector<std::string> PerFrame;
	} rows[] = {
	    {{DIK_F5}, 10, {"forceEnd"}},
	    {{DIK_F6}, 3, {"reset"}},
	    {{DIK_F5, DIK_F6}, 2, {"forceEnd", "reset"}},
	    {{}, 2, {}},
	};
	for (const auto &r : rows)
	{
		hold(r.Keys);
		// Short frames, so that an UPDATE seldom comes between.
		frames(r.Frames, 0.01f);
		release(r.Keys);
		std::vector<std::vector<CSent>> sent = sentByFrame();
		ASSERT_EQ(sent.size(), size_t(r.Frames));
		for (const std::vector<CSent> &f : sent)
		{
			std::vector<std::string> commands;
			for (const CSent &s : named(f, MsgCommand))
				commands.push_back(s.Text);
			EXPECT_EQ(commands, r.PerFrame);
		}
	}
}

// Frames 0 to 19 hold the key, 20 to 24 are free, 25 holds it and 26 lets go. Only the two frames
// that see it come up, 20 and 26, may send.
TEST_F(ControllerTest, RightCtrlSendsOneOpenCloseOnRelease)
{
	listen();
	CPlayer *own = login(1, CVector3(0, 0.1f, 0));
	hold({DIK_RCONTROL});
	frames(20, 0.01f);
	release({DIK_RCONTROL});
	frames(5, 0.01f);
	// A second tap: down for one frame, up the next.
	hold({DIK_RCONTROL});
	frame(0.01f);
	release({DIK_RCONTROL});
	frame(0.01f);
	std::vector<std::vector<CSent>> sent = sentByFrame();
	ASSERT_EQ(sent.size(), 27u);
	std::vector<int> toggling;
	for (size_t i = 0; i < sent.size(); ++i)
	{
		std::vector<CSent> toggles = named(sent[i], MsgOpenClose);
		EXPECT_LE(toggles.size(), 1u);
		if (!toggles.empty())
			toggling.push_back(int(i));
	}
	EXPECT_EQ(toggling, (std::vector<int>{20, 26}));
	// The form changes only when the server answers.
	EXPECT_FALSE(own->isOpen());
}

// The server's OPEN_CLOSE for the own ball starts its new form from
// neutral input, keeping the update clock; another ball's leaves it alone.
TEST_F(ControllerTest, TheOwnOpenCloseStartsTheNewFormFromNeutralInput)
{
	listen();
	CPlayer *own = login(1, CVector3(0, 0.1f, 0), true);
	addPlayer(2, "bob", CVector3(5, 0, 0));
	const auto openClose = [](uint8 id)
	{
		CMessage m;
		buildOpenCloseAnswer(m, id);
		ASSERT_TRUE(deliver(m));
	};
	// Open: 0.09 s of Down and Left, short of an UPDATE.
	hold({DIK_DOWN, DIK_LEFT});
	frames(3, 0.03f);
	release({DIK_DOWN, DIK_LEFT});
	ASSERT_NEAR(controller()->getPitch(), 0.545f, 1e-5f);
	ASSERT_NEAR(controller()->getYaw(), 0.045f, 1e-5f);
	openClose(2);
	EXPECT_NEAR(controller()->getPitch(), 0.545f, 1e-5f) << "another ball's toggle";
	EXPECT_NEAR(controller()->getYaw(), 0.045f, 1e-5f);
	openClose(1);
	EXPECT_FALSE(own->isOpen());
	EXPECT_EQ(controller()->getPitch(), 0.5f);
	EXPECT_EQ(controller()->getYaw(), 0.0f);
	EXPECT_NEAR(controller()->getUpdateClock(), 0.09f, 1e-5f);

	// Closed: a push gathered, then the ball opens again.
	hold({DIK_UP});
	frame(0.005f);
	release({DIK_UP});
	ASSERT_FALSE(controller()->getForceAccumulator() == CVector3());
	openClose(1);
	EXPECT_TRUE(own->isOpen());
	EXPECT_EQ(controller()->getForceAccumulator(), CVector3());
	// The next UPDATE carries the neutral open form: heading 0, pitch 0.5.
	frame(0.01f);
	std::vector<CSent> updates;
	for (const std::vector<CSent> &f : sentByFrame())
		for (const CSent &u : named(f, MsgUpdate))
			updates.push_back(u);
	ASSERT_EQ(updates.size(), 1u);
	EXPECT_NEAR(updates[0].A, -1.57075f, 1e-5f);
	EXPECT_NEAR(updates[0].C, 0.5f, 1e-5f);
}

// The index walks 1, 2, 0 with F9 and then 2, 1 with F10. F11 shows the own player but leaves the
// index at 1, so the next F9 goes to carol at 2 and not to bob.
TEST_F(ControllerTest, WatchKeysStepThroughThePlayerList)
{
	CPlayer *alice = login(1, CVector3());
	CPlayer *bob = addPlayer(2, "bob", CVector3(5, 0, 0));
	CPlayer *carol = addPlayer(3, "carol", CVector3(0, 5, 0));
	struct
	{
		BYTE Key;
		CPlayer *Watched;
	} steps[] = {
	    {DIK_F9, bob},    {DIK_F9, carol},  {DIK_F9, alice},  // wraps to the first
	    {DIK_F10, carol},                                     // back from the first to the last
	    {DIK_F10, bob},   {DIK_F11, alice},                   // the own player; the index stays 1
	    {DIK_F9, carol},  {DIK_F10, bob},
	};
	int n = 0;
	for (const auto &s : steps)
	{
		hold({s.Key});
		// One frame with the key down and one with it up, so the next step is a new press even
		// when the key is the same.
		frame(0.01f);
		release({s.Key});
		frame(0.01f);
		EXPECT_EQ(controller()->getTarget(), s.Watched) << "step " << n;
		EXPECT_EQ(game()->getHud().getWatchedName(), s.Watched->Name) << "step " << n;
		++n;
	}

	// Alone in the list, both keys keep watching the own player.
	freshGame();
	alice = login(1, CVector3());
	for (BYTE key : {DIK_F9, DIK_F10, DIK_F10, DIK_F9})
	{
		hold({key});
		frame(0.01f);
		release({key});
		frame(0.01f);
		EXPECT_EQ(controller()->getTarget(), alice) << int(key);
		EXPECT_EQ(controller()->getWatchedIndex(), 0u);
	}
}

TEST_F(ControllerTest, NothingIsReadSentOrMovedWithoutAnOwnPlayer)
{
	listen();
	controller()->setStartPosition(10, 20, 30);
	controller()->reset();
	CTransform before = controller()->getMatrix();
	CPlayer *bob = addPlayer(2, "bob", CVector3(1, 2, 3));
	std::initializer_list<BYTE> all = {DIK_LEFT, DIK_RIGHT, DIK_UP,  DIK_DOWN, DIK_F5,
	                                   DIK_F6,   DIK_F9,    DIK_F10, DIK_F11,  DIK_RCONTROL};
	hold(all);
	// These frames see the keys down and the three after the release see them come up; with an own
	// player that would send updates, commands and a toggle.
	frames(3, 0.1f);
	bob->Position = CVector3(100, 0, 0);
	release(all);
	frames(3, 0.1f);
	for (const std::vector<CSent> &f : sentByFrame())
		EXPECT_TRUE(f.empty());
	EXPECT_EQ(controller()->getTarget(), nullptr);
	EXPECT_TRUE(sameMatrix(controller()->getMatrix(), before));
	EXPECT_EQ(controller()->getPitch(), 0.5f);
	EXPECT_EQ(controller()->getUpdateClock(), 0.0f);

	// The right Ctrl let go before the login sends nothing after it.
	login(1, CVector3(0, 0.1f, 0));
	frames(2, 0.01f);
	for (const std::vector<CSent> &f : sentByFrame())
		EXPECT_TRUE(named(f, MsgOpenClose).empty());
}

// The eye moves part of the way to a point near the target. Closed and still, it goes 3 % toward a
// point 3 above: y is 30 * 0.97 = 29.1 and z is 3 * 0.03 = 0.09. Open and still, it goes 5 %
// toward a point 5 above, which gives 28.5 and 0.25 for either frame time.
TEST_F(ControllerTest, FollowCameraRules)
{
	struct Row
	{
		const char *What;
		bool OwnOpen;
		bool WatchOther;  // a player of the other form is watched
		float Gain;
		float Dt;
		CVector3 Eye, From, To;
		bool Untouched;
		CVector3 Want;  // the eye after the frame
	};
	// For a moving glider the point also lies 5 behind the motion: x is (1 - 5) * 0.05 = -0.2.
	// Climbing would pull it down, so it is held at least 5 above the target, 6 * 0.05 = 0.3;
	// diving gives 10 * 0.05 = 0.5. A closed ball at speed 50 is followed by 0.8 in 0.1 s, and
	// with twice that frame time the share stops at 1.
	const Row rows[] = {
	    {"closed, still, near", false, false, 1, 0.1f, {0, 10, 0}, {}, {}, true, {}},
	    {"open, still, near", true, false, 1, 0.1f, {0, 10, 0}, {}, {}, true, {}},
	    {"closed, speed exactly 1, near", false, false, 1, 0.1f, {0, 10, 0}, {}, {0.1f, 0, 0}, true, {}},
	    {"closed, still, 30 away", false, false, 1, 0.1f, {0, 30, 0}, {}, {}, false, {0, 29.1f, 0.09f}},
	    {"open, still, 30 away", true, false, 1, 0.1f, {0, 30, 0}, {}, {}, false, {0, 28.5f, 0.25f}},
	    {"open, still, 30 away, short frame", true, false, 1, 0.02f, {0, 30, 0}, {}, {}, false, {0, 28.5f, 0.25f}},
	    {"open, moving along x", true, false, 1, 0.1f, {0, 10, 0}, {}, {1, 0, 0}, false, {-0.2f, 9.5f, 0.25f}},
	    {"open, climbing: the floor", true, false, 1, 0.1f, {0, 10, 0}, {}, {0, 0, 1}, false, {0, 9.5f, 0.3f}},
	    {"open, diving", true, false, 1, 0.1f, {0, 10, 0}, {0, 0, 1}, {}, false, {0, 9.5f, 0.5f}},
	    {"closed, speed 10", false, false, 1, 0.1f, {0, 10, 0}, {}, {1, 0, 0}, false, {0.03f, 9.7f, 0.09f}},
	    {"closed, speed 50: lerp 0.8", false, false, 1, 0.1f, {0, 10, 0}, {}, {5, 0, 0}, false, {4, 2, 2.4f}},
	    {"closed, speed 50: lerp capped at 1", false, false, 1, 0.2f, {0, 10, 0}, {}, {10, 0, 0}, false, {10, 0, 3}},
	    {"closed, speed 50, gain 0", false, false, 0, 0.1f, {0, 10, 0}, {}, {5, 0, 0}, false, {0, 10, 0}},
	    {"open, moving, gain 0", true, false, 0, 0.1f, {0, 10, 0}, {}, {1, 0, 0}, false, {0, 10, 0}},
	    {"own open, watching a closed ball", true, true, 1, 0.1f, {0, 30, 0}, {}, {}, false, {0, 28.5f, 0.25f}},
	    {"own closed, watching a glider", false, true, 1, 0.1f, {0, 30, 0}, {}, {}, false, {0, 29.1f, 0.09f}},
	};
	for (const Row &r : rows)
	{
		freshGame();
		controller()->setStartPosition(r.Eye.x, r.Eye.y, r.Eye.z);
		controller()->reset();
		controller()->setGain(r.Gain);
		// The own player is put far below when another is watched, so a camera that followed the
		// wrong one would miss the expected eye. The last two rows show that the own player's form
		// picks the rule, not the watched one's.
		CPlayer *own = login(1, r.WatchOther ? CVector3(0, 0, -50) : r.From, r.OwnOpen);
		CPlayer *target = own;
		if (r.WatchOther)
		{
			target = addPlayer(2, "bob", r.From, !r.OwnOpen);
			controller()->setTarget(target);
		}
		CTransform before = controller()->getMatrix();
		// Moving the target after the login makes the frame see a speed of (To - From) / Dt: 0.1
		// over 0.1 s is 1, and a near, closed ball at that speed still leaves the camera alone.
		target->Position = r.To;
		frame(r.Dt);
		const CTransform &after = controller()->getMatrix();
		if (r.Untouched)
		{
			EXPECT_TRUE(sameMatrix(after, before)) << r.What;
			continue;
		}
		CVector3 eye = controller()->getEyePosition();
		EXPECT_VEC_NEAR(eye, r.Want.x, r.Want.y, r.Want.z, r.What);
		EXPECT_VEC_NEAR(after.getPos(), eye.x, eye.y, eye.z, r.What);
		// The camera looks at the target wherever the eye went.
		CVector3 d = r.To - eye;
		// The direction is scaled to length 1 because getJ is compared as a unit vector. With gain
		// 0 the eye stays put, but this still has to hold.
		d = d * (1 / d.norm());
		EXPECT_VEC_NEAR(after.getJ(), d.x, d.y, d.z, r.What);
	}
}

TEST_F(ControllerTest, WithoutATargetTheCameraStandsStill)
{
	CPlayer *own = login(1, CVector3());
	CPlayer *bob = addPlayer(2, "bob", CVector3(0, 50, 0));
	controller()->setTarget(bob);
	// Removing the watched player clears the target but not the name in the HUD. The object is
	// left to the caller, which deletes it at the end.
	world().removePlayer(bob);
	EXPECT_EQ(controller()->getTarget(), nullptr);
	EXPECT_EQ(game()->getHud().getWatchedName(), "bob");
	CTransform before = controller()->getMatrix();
	for (int i = 0; i < 5; ++i)
	{
		own->Position = CVector3(float(i) * 10, 40, 0);
		frame(0.1f);
	}
	EXPECT_TRUE(sameMatrix(controller()->getMatrix(), before));
	delete bob;
}

TEST_F(ControllerTest, AFrameTimeOfAboutZeroLeavesEverythingUsable)
{
	// Each of these would spoil a division by dt or a sum over it, so such a frame must change
	// neither the camera nor the sums.
	const float rows[] = {0.0f, 1e-9f, -0.01f, std::numeric_limits<float>::quiet_NaN(),
	                      std::numeric_limits<float>::infinity()};
	for (float dt : rows)
	{
		freshGame();
		controller()->setStartPosition(0, 30, 0);
		controller()->reset();
		CPlayer *own = login(1, CVector3());
		CTransform before = controller()->getMatrix();
		hold({DIK_LEFT});
		frame(dt);
		EXPECT_TRUE(sameMatrix(controller()->getMatrix(), before)) << dt;
		// A less-than check also fails on NaN, so it shows that the bad time did not reach the
		// clock or, below, the force.
		EXPECT_LT(controller()->getUpdateClock(), 1e-6f) << dt;
		EXPECT_LT(controller()->getForceAccumulator().norm(), 1e-6f) << dt;
		// An ordinary frame afterwards follows as ever, toward a target
		// that has moved meanwhile.
		own->Position = CVector3(0, 0, 0.5f);
		// The point to follow is now at z 3.5, so the eye's z is 3.5 * 0.03 = 0.105. The force is
		// 50 * 0.05 = 2.5, with nothing left over from the frame before.
		frame(0.05f);
		release({DIK_LEFT});
		EXPECT_VEC_NEAR(controller()->getEyePosition(), 0, 29.1f, 0.105f, dt);
		EXPECT_NEAR(controller()->getForceAccumulator().norm(), 2.5f, 1e-5f) << dt;
	}
}

// A float ends near 3.4e38. Moving 3e38 in 0.001 s is a speed of 3e41, beyond that limit, while
// from -3e38 to 3e38 even the difference of 6e38 no longer fits.
TEST_F(ControllerTest, ANonFiniteEyeIsReset)
{
	struct
	{
		const char *What;
		bool Open;
		CVector3 From, To;
	} rows[] = {
	    // The approach velocity overflows.
	    {"glider leaps far", true, {}, {3e38f, 0, 0}},
	    // So does the motion itself, and the point to follow with it.
	    {"ball leaps across the float range", false, {-3e38f, 0, 0}, {3e38f, 0, 0}},
	    {"glider leaps across the float range", true, {-3e38f, 0, 0}, {3e38f, 0, 0}},
	};
	for (const auto &r : rows)
	{
		freshGame();
		controller()->setStartPosition(0, 30, 0);
		controller()->reset();
		CPlayer *own = login(1, r.From, r.Open);
		own->Position = r.To;
		frame(0.001f);
		CVector3 eye = controller()->getEyePosition();
		EXPECT_TRUE(std::isfinite(eye.x) && std::isfinite(eye.y) && std::isfinite(eye.z)) << r.What;
		EXPECT_TRUE(std::isfinite(controller()->getEyeVelocity().norm())) << r.What;
		EXPECT_TRUE(finiteMatrix(controller()->getMatrix())) << r.What;
		// Back at the origin, the camera heads for it again.
		own->Position = CVector3();
		double far = length(eye);
		// The first of these frames sees the target jump back by 3e38 in 0.1 s, a speed of 3e39
		// that overflows once more, so the camera has to cope with it again before it can come
		// closer.
		frames(10, 0.1f);
		EXPECT_LT(length(controller()->getEyePosition()), far) << r.What;
		EXPECT_TRUE(finiteMatrix(controller()->getMatrix())) << r.What;
	}
}

// The game controller: the left stick or the pad steers as the arrows do.

// With prediction on: what is held goes as soon as it changes, unless the
// last UPDATE left less than 50 ms ago, and every 0.1 s besides.
class ControllerPredictionTest : public ControllerTest
{
protected:
	void SetUp() override
	{
		ControllerTest::SetUp();
		CClientConfig config = clientConfig();
		config.Prediction = 1;
		setClientConfig(config);
	}

	// Sending frames and their UPDATEs, frames of 1/32 s (exact sums).
	std::vector<std::pair<int, CSent>> sends()
	{
		std::vector<std::pair<int, CSent>> out;
		std::vector<std::vector<CSent>> sent = sentByFrame();
		for (size_t i = 0; i < sent.size(); ++i)
		{
			std::vector<CSent> updates = named(sent[i], MsgUpdate);
			EXPECT_LE(updates.size(), 1u) << "frame " << i;
			if (!updates.empty())
				out.push_back({int(i), updates[0]});
		}
		return out;
	}
};

const float Tick = 1.0f / 32;

TEST_F(ControllerPredictionTest, ChangesGoAtOnceWithinTheRateAndTheClockStillRuns)
{
	listen();
	login(3, CVector3(0, 0.1f, 0));
	// Frame: 0 nothing; 1 the first UPDATE; 2 Left down, too soon after it;
	// 3 Left goes; 7 the clock; 10 Left up, long enough after; 14 the clock.
	for (int i = 0; i < 16; ++i)
	{
		if (i == 2)
			hold({DIK_LEFT});
		if (i == 10)
			release({DIK_LEFT});
		frame(Tick);
	}
	std::vector<std::pair<int, CSent>> got = sends();
	const struct
	{
		int Frame;
		float B;  // the force's y: Left pushes along -y
	} want[] = {{1, 0}, {3, -5}, {7, -5}, {10, 0}, {14, 0}};
	ASSERT_EQ(got.size(), std::size(want));
	for (size_t i = 0; i < got.size(); ++i)
	{
		EXPECT_EQ(got[i].first, want[i].Frame) << i;
		EXPECT_NEAR(got[i].second.B, want[i].B, 1e-5f) << i;
		EXPECT_NEAR(got[i].second.A, 0.0f, 1e-5f) << i;
		EXPECT_EQ(got[i].second.C, 0.0f) << i;
	}
}

TEST_F(ControllerPredictionTest, KeysChangingAllTheTimeSendAtMostTwentyASecond)
{
	listen();
	struct
	{
		const char *What;
		bool Open;
		BYTE Key;
	} rows[] = {
	    {"Left down and up every other frame", false, DIK_LEFT},
	    {"Up held: the pitch changes in every frame", true, DIK_UP},
	};
	for (const auto &r : rows)
	{
		freshGame();
		login(3, CVector3(0, 0.1f, 0), r.Open);
		// One second (the pitch reaches 0 in about that).
		for (int i = 0; i < 32; ++i)
		{
			if (!r.Open && (i / 2) % 2 == 1)
				release({r.Key});
			else
				hold({r.Key});
			frame(Tick);
		}
		release({r.Key});
		std::vector<std::pair<int, CSent>> got = sends();
		EXPECT_LE(got.size(), 20u) << r.What;
		EXPECT_GE(got.size(), 15u) << r.What << ": every change, as soon as the rate lets it";
		for (size_t i = 1; i < got.size(); ++i)
			EXPECT_GE((got[i].first - got[i - 1].first) * Tick, MinControlInterval) << r.What << " " << i;
		if (r.Open)
		{
			EXPECT_LT(got.back().second.C, got.front().second.C) << "the pitch sent follows the key";
		}
	}
}

}  // namespace
