#include "client_fixture.h"

#include "password.h"
#include "player.h"
#include "testing/temp_dir.h"

#include "nel/misc/time_nl.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

namespace
{

typedef CClientTest GameTest;

TEST_F(GameTest, CountdownHoldsTheCameraUntilFourSecondsAreLeftThenRuns)
{
	// Unlike the (9, 9, 9) set before each frame below, so the two positions tell a held camera
	// from a free one.
	controller()->setStartPosition(1, 2, 3);
	game()->setState(CGame::StateWaiting);
	game()->startSession(5.0f);
	// Consecutive frames of one session of 5 s: 5.0 - 0.5 = 4.5, then 4.25, 4.0 and 0.5. The next
	// step of 0.75 overshoots by 0.25, yet the running clock starts at the whole 0.75.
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
		// Moves the camera away before every frame: finding it at the start position afterwards
		// proves that this very frame put it back.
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
		// Each case starts with a new game, so a mode left by the previous row cannot make this
		// one pass.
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
	// A whole second passes over the score table; the clock must stay at 3.0 - 1.0 = 2.0.
	game()->updateState(1.0);
	EXPECT_EQ(game()->getHud().getMode(), 4);
	EXPECT_DOUBLE_EQ(game()->getClock(), 2.0);
	// START_SESSION over the score table counts down again.
	game()->startSession(3.0f);
	// 3.0 - 0.5 = 2.5: the new countdown starts from its own length, not from the 2.0 left
	// standing by the session before.
	game()->updateState(0.5);
	EXPECT_EQ(game()->getState(), CGame::StateCountdown);
	EXPECT_DOUBLE_EQ(game()->getClock(), 2.5);
	EXPECT_EQ(game()->getHud().getMode(), 2);
}

// The players move first in a frame: the HUD's altitude and the follow
// camera see where the own ball is drawn in this frame, not in the last.
TEST_F(GameTest, PlayersMoveBeforeTheHudAndTheCameraLookAtThem)
{
	controller()->setStartPosition(0, -10, 10);
	controller()->reset();
	CPlayer own;
	own.Id = 1;
	const float still[4] = {1, 0, 0, 0}, noSpin[3] = {0, 0, 0};
	for (float z : {10.0f, 20.0f})
	{
		own.addPositionKey(CVector3(0, 0, z), 0.1f);
		own.addOrientationKey(still, noSpin, 0.1f);
	}
	world().addPlayer(&own);
	controller()->setOwnPlayer(&own);
	game()->setState(CGame::StateRunning);

	// Keys at 0.1 and 0.2 s, shown from -0.2 s: after 0.35 s halfway.
	game()->update(0.35);
	EXPECT_FLOAT_EQ(own.getPosition().z, 15);
	EXPECT_FLOAT_EQ(game()->getHud().getAltitude(), 15);
	// The ball moved, so the eye set out toward 3 above it and looks at it.
	const CVector3 eye = controller()->getEyePosition();
	EXPECT_NEAR(eye.y, -10 + 10 * 0.03f, 1e-4);
	EXPECT_NEAR(eye.z, 10 + 8 * 0.03f, 1e-4);
	CVector3 view = CVector3(0, 0, 15) - eye;
	view = view * (1 / std::sqrt(view.x * view.x + view.y * view.y + view.z * view.z));
	const CVector3 j = controller()->getMatrix().getJ();
	EXPECT_NEAR(j.x, view.x, 1e-5);
	EXPECT_NEAR(j.y, view.y, 1e-5);
	EXPECT_NEAR(j.z, view.z, 1e-5);
	world().removePlayer(&own);
}

TEST_F(GameTest, ControllerResetLooksFromTheStartTowardTheLevel)
{
	// Straight behind the target on the y axis: (0, 0.1, 0) - (0, -10, 0) = (0, 10.1, 0), which
	// has the unit direction (0, 1, 0) expected below.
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

namespace
{

// A sound that records what the cue machine does with it.
class CFakeSound : public ISound
{
public:
	// The log is held by reference, so several sounds can write into one string and the order of
	// calls across them shows. It must outlive the sounds.
	CFakeSound(const char *name, std::string &log) : m_Name(name), m_Log(log) {}
	void play(bool loop) override
	{
		// Every entry ends with a space, hence the trailing space in the expected strings.
		m_Log += std::string(m_Name) + (loop ? ".loop " : ".once ");
		Playing = true;
	}
	void stop() override
	{
		m_Log += std::string(m_Name) + ".stop ";
		Playing = false;
	}
	bool isPlaying() override { return Playing; }
	// Public because no time passes for a fake: a test clears it to say that the sound has ended
	// by itself.
	bool Playing = false;

private:
	const char *m_Name;
	std::string &m_Log;
};

TEST(SoundCueTest, EachStateDoesItsCuesAndMovesOn)
{
	struct
	{
		int State;
		bool OpenPlaying;
		const char *Calls;
		int Next;
	} cases[] = {
	    {0, false, "fly.stop open.stop close.stop open.once ", 1},
	    {1, true, "", 1},  // the opening cue plays out first
	    {1, false, "fly.stop open.stop close.stop fly.loop ", 2},
	    {2, false, "", 2},
	    {3, true, "fly.stop open.stop close.once ", 4},
	    // Closed: the close cue is not cut short.
	    {4, false, "fly.stop open.stop ", 4},
	};
	for (const auto &c : cases)
	{
		std::string log;
		CFakeSound fly("fly", log), open("open", log), close("close", log);
		// The opening cue's flag is the only one preset, as it decides whether state 1 waits or
		// goes on to the glide.
		open.Playing = c.OpenPlaying;
		int state = c.State;
		stepSoundCues(state, fly, open, close);
		EXPECT_EQ(log, c.Calls) << c.State;
		EXPECT_EQ(state, c.Next) << c.State;
	}
}

TEST(SoundCueTest, OpeningGlidingAndClosingOverFrames)
{
	std::string log;
	CFakeSound fly("fly", log), open("open", log), close("close", log);
	// The states run 0, 1, 1, 2 while opening and gliding, then 3, 4, 4. The second step in state
	// 4 must leave the close cue playing.
	int state = 0;
	stepSoundCues(state, fly, open, close);  // opened
	stepSoundCues(state, fly, open, close);  // open.wav still plays
	open.Playing = false;
	stepSoundCues(state, fly, open, close);  // glide once it has ended
	EXPECT_TRUE(fly.Playing);
	state = 3;  // closed
	stepSoundCues(state, fly, open, close);
	stepSoundCues(state, fly, open, close);
	EXPECT_FALSE(fly.Playing);
	EXPECT_TRUE(close.Playing);
	EXPECT_EQ(state, 4);
}

TEST_F(GameTest, OwnTogglesSetTheCueStateAndASessionStartStopsTheGlide)
{
	CPlayer *own = new CPlayer();
	world().addPlayer(own);
	// Has to come before the toggles, since the cue state follows the own player's ball alone.
	controller()->setOwnPlayer(own);
	own->toggleOpenClose();
	EXPECT_EQ(game()->getSoundState(), 0);
	game()->setSoundState(2);  // gliding
	// Opening and closing within one frame: the last toggle counts.
	own->toggleOpenClose();
	// The ball was open, so the first toggle closes it and the second opens it again: the state
	// ends at 0, not at the 3 of a closing.
	own->toggleOpenClose();
	EXPECT_EQ(game()->getSoundState(), 0);
	game()->setSoundState(2);
	// The session start closes the open ball but goes straight to 4, skipping state 3, so no
	// closing cue is heard.
	game()->startSession(6.0f);
	EXPECT_FALSE(own->isOpen());
	EXPECT_EQ(game()->getSoundState(), 4);
}

TEST_F(GameTest, HudStateTextFollowsModeAndClock)
{
	// In mode 2 the digit is the whole part of the clock plus one: 4.2 gives 5 and exactly 5.0
	// gives 6. Above 5 stands the ready text, and at 0 or below nothing.
	struct
	{
		int Mode;
		float Clock;
		const char *Text;
	} cases[] = {
	    {0, 3, ""},           {1, 0, "Waiting for a new session"},
	    {2, 5.5f, "Ready ?"}, {2, 5.0f, "6"},
	    {2, 4.2f, "5"},       {2, 1.0f, "2"},
	    {2, 0.3f, "1"},       {2, 0, ""},
	    {2, -1, ""},          {3, 0, "Go"},
	    {3, 1.9f, "Go"},      {3, 2.0f, ""},
	    {4, 1, ""},
	};
	CHud &hud = game()->getHud();
	for (const auto &c : cases)
	{
		hud.setMode(c.Mode);
		hud.setClock(c.Clock);
		hud.update(nullptr, world(), 0);
		EXPECT_EQ(hud.getStateText(), c.Text) << c.Mode << " " << c.Clock;
	}
}

TEST_F(GameTest, HudAltitudeIsClampedIntoTheGauge)
{
	CHud &hud = game()->getHud();
	struct
	{
		float Value, Shown;
	} cases[] = {{500, 500}, {-3, 0}, {2000, 1000}, {NAN, 0}};
	// NaN compares false with both limits, so a clamp made of two plain comparisons would let it
	// through; it must read as 0.
	for (const auto &c : cases)
	{
		hud.setAltitude(c.Value);
		EXPECT_EQ(hud.getAltitude(), c.Shown) << c.Value;
	}
	// A value inside the range first, so that the 0 afterwards can only come from the update.
	hud.setAltitude(400);
	hud.update(nullptr, world(), 0);  // no own player yet: the minimum
	EXPECT_EQ(hud.getAltitude(), 0);
}

TEST_F(GameTest, TheFrameAfterAScreenTakesOneFrameStep)
{
	struct
	{
		bool Render;  // the frame's render, before the next update
		double T;
		double Step;
	} frames[] = {
	    {false, 0.25, 0.25},
	    {true, 30.0, 0.25},  // the login state ended: not 29.75 s
	    {false, 30.5, 0.5},
	    {false, 30.0, 0},  // a clock going back gives no step
	};
	// After the screen the step of 0.25 is repeated, but 30.0 is still taken as the last time: the
	// next frame gives 30.5 - 30.0 = 0.5.
	for (const auto &f : frames)
	{
		if (f.Render)
			game()->endScreen(CGame::StateConnect);
		game()->update(f.T);
		EXPECT_DOUBLE_EQ(game()->getLastStep(), f.Step) << f.T;
	}
	EXPECT_EQ(game()->getState(), CGame::StateConnect);
}

TEST_F(GameTest, AScreenEndingFirstGivesTheDefaultStep)
{
	game()->endScreen(CGame::StateConnect);
	// There is no earlier step to repeat here, and the 12 s spent in the screen must not become
	// one.
	game()->update(12.0);
	EXPECT_DOUBLE_EQ(game()->getLastStep(), DefaultFrameStep);
}

class ConfigTest : public CClientTest
{
protected:
	void TearDown() override
	{
		NLMISC::CTime::setTimeSource(nullptr);
		CClientTest::TearDown();
	}
	void write(const std::string &text) { ASSERT_TRUE(m_Dir.write("Vorlix.cfg", text)); }
	CTempDir m_Dir{"vorlix_cfg"};
};

// The complete set of keys with accepted types, against which the broken texts below each have one
// fault.
const char *const FullConfig = "Fullscreen = 1; Use32BitZBuffer = 1; ServerHost = \"h\"; Login = \"bob\";\n"
                               "Password = \"p\"; PhysicLevel = \"l.txt\"; DisplayLevel = \"d.ovm\";\n";

NLMISC::TTime ConfigNowMs = 0;
NLMISC::TTime configClock()
{
	return ConfigNowMs;
}

// A frame takes what changed in Vorlix.cfg on disk: the file is read again
// (at most once a second) and the client's values follow it.
TEST_F(ConfigTest, AFrameTakesTheValuesOfAFileChangedOnDisk)
{
	write(FullConfig);
	ConfigFile.load(m_Dir.file("Vorlix.cfg"));
	ASSERT_TRUE(refreshClientConfig());
	ConfigNowMs = 1000000;
	NLMISC::CTime::setTimeSource(configClock);
	game()->update(0.1);
	EXPECT_EQ(clientConfig().Login, "bob");

	write(std::string(FullConfig) + "Login = \"dave\";\n");
	// A later modification time than the first write's, whatever the clock's grain.
	struct timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 10, 0}};
	ASSERT_EQ(utimensat(AT_FDCWD, m_Dir.file("Vorlix.cfg").c_str(), later, 0), 0);
	ConfigNowMs += 1000;
	game()->update(0.2);
	EXPECT_EQ(ConfigFile.getVar("Login").asString(), "dave");
	EXPECT_EQ(clientConfig().Login, "dave");
}

TEST_F(ConfigTest, ARereadWithoutAKeyOrWithAWrongTypeKeepsTheLastValues)
{
	write(FullConfig);
	ConfigFile.load(m_Dir.file("Vorlix.cfg"));
	ASSERT_TRUE(refreshClientConfig());
	EXPECT_EQ(clientConfig().Login, "bob");
	const char *broken[] = {
	    "Fullscreen = 0; Use32BitZBuffer = 1; ServerHost = \"h\"; Password = \"p\"; PhysicLevel = \"l\"; DisplayLevel "
	    "= \"d\";",
	    "Fullscreen = \"x\"; Use32BitZBuffer = 1; ServerHost = \"h\"; Login = \"eve\"; Password = \"p\"; "
	    "PhysicLevel = \"l\"; DisplayLevel = \"d\";",
	};
	// Each broken text also carries a good new value, Fullscreen = 0 or Login = "eve". Both fields
	// staying as they were shows that a refused reread is not taken over in part.
	for (const char *text : broken)
	{
		write(text);
		ConfigFile.reparse();
		EXPECT_FALSE(refreshClientConfig()) << text;
		EXPECT_EQ(clientConfig().Login, "bob");
		EXPECT_EQ(clientConfig().Fullscreen, 1);
	}
	// A syntax error: the file keeps its old values, the client its own.
	write("Login = ");
	EXPECT_THROW(ConfigFile.reparse(), NLMISC::EConfigFile);
	// Login now stands twice in the file, and the later assignment wins.
	write(std::string(FullConfig) + "Login = \"carol\";\n");
	ConfigFile.reparse();
	EXPECT_TRUE(refreshClientConfig());
	EXPECT_EQ(clientConfig().Login, "carol");
}

TEST_F(ConfigTest, TheFrameRateCapIsOptionalAndAnIntegerWhenGiven)
{
	struct
	{
		std::string Extra;
		bool Valid;
		sint32 Cap;
	} cases[] = {
	    {"", true, DefaultFrameRateCap},  // a file written before the key existed
	    {"FrameRateCap = 0;", true, 0},
	    {"FrameRateCap = 144;", true, 144},
	    {"FrameRateCap = \"fast\";", false, 0},
	};
	for (const auto &c : cases)
	{
		write(std::string(FullConfig) + c.Extra + "\n");
		NLMISC::CConfigFile cf;
		cf.load(m_Dir.file("Vorlix.cfg"));
		CClientConfig config;
		config.FrameRateCap = -7;
		std::string error;
		EXPECT_EQ(readClientConfig(cf, config, error), c.Valid) << c.Extra;
		if (c.Valid)
			EXPECT_EQ(config.FrameRateCap, c.Cap) << c.Extra;
		else
		{
			EXPECT_NE(error.find("FrameRateCap"), std::string::npos) << error;
			EXPECT_EQ(config.FrameRateCap, -7);
		}
	}
}

class AcceptedLoginTest : public ConfigTest
{
protected:
	void SetUp() override
	{
		ConfigTest::SetUp();
		const char *old = std::getenv("XDG_CONFIG_HOME");
		m_HadOld = old != nullptr;
		m_Old = old ? old : "";
		setenv("XDG_CONFIG_HOME", m_Dir.file("home").c_str(), 1);
	}
	void TearDown() override
	{
		ConfigTest::TearDown();
		if (m_HadOld)
			setenv("XDG_CONFIG_HOME", m_Old.c_str(), 1);
		else
			unsetenv("XDG_CONFIG_HOME");
	}
	bool m_HadOld = false;
	std::string m_Old;
};

TEST_F(AcceptedLoginTest, ARefusedLoginLeavesTheFileAndTheServersOwnLoginStoresWhatWasEntered)
{
	write(FullConfig);
	ConfigFile.load(m_Dir.file("Vorlix.cfg"));
	takeEnteredLogin(ConfigFile, "alice", "typed");
	game()->setState(CGame::StateWaiting);
	// Frames before the server has answered, as after a refusal: nothing written.
	game()->update(0.1);
	game()->update(0.2);
	EXPECT_EQ(m_Dir.read("Vorlix.cfg"), FullConfig);

	CPlayer *own = new CPlayer();
	own->Id = 1;
	world().addPlayer(own);
	controller()->setOwnPlayer(own);
	game()->update(0.3);
	NLMISC::CConfigFile stored;
	stored.load(m_Dir.file("Vorlix.cfg"));
	EXPECT_EQ(stored.getVar("Login").asString(), "alice");
	EXPECT_EQ(readStoredPassword(stored.getVar("Password").asString()), "typed");
	EXPECT_EQ(stored.getVar("ServerHost").asString(), "h");
}

TEST_F(ConfigTest, TheOptionalKeysDefaultAndAreCheckedWhenPresent)
{
	struct
	{
		const char *What;
		const char *Extra;
		bool Read;
		int Prediction;
		float Gravity, CloseAccelCoef;
	} rows[] = {
	    // A file from before the keys: prediction on, the sample server's values.
	    {"none of them", "", true, 1, -9.81f, 2.0f},
	    {"prediction off", "Prediction = 0;", true, 0, -9.81f, 2.0f},
	    {"a server of other settings", "Gravity = -20.0; CloseAccelCoef = 3;", true, 1, -20.0f, 3.0f},
	    {"a word for a number", "Prediction = \"on\";", false, 0, 0, 0},
	    {"not a finite number", "Gravity = -1000000000000000000000000000000000000000.0;", false, 0, 0, 0},
	};
	for (const auto &r : rows)
	{
		write(std::string(FullConfig) + r.Extra + "\n");
		ConfigFile.load(m_Dir.file("Vorlix.cfg"));
		CClientConfig c;
		std::string error;
		ASSERT_EQ(readClientConfig(ConfigFile, c, error), r.Read) << r.What << ": " << error;
		if (!r.Read)
			continue;
		EXPECT_EQ(c.Login, "bob") << r.What;
		EXPECT_EQ(c.Prediction, r.Prediction) << r.What;
		EXPECT_EQ(c.Ball.Gravity, r.Gravity) << r.What;
		EXPECT_EQ(c.Ball.CloseAccelCoef, r.CloseAccelCoef) << r.What;
		EXPECT_EQ(c.Ball.BounceScene, CBallSettings().BounceScene) << r.What;
	}
}

}  // namespace
