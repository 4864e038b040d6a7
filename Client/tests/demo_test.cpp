// Recording and replay inside one process: the recorder's file and clock,
// a replay that reaches every moment of the game it was recorded from, by
// playing on or by going back, and the spectator's watching.
#include "client_fixture.h"
#include "demo_note.h"
#include "demo_sample.h"

#include "demo_options.h"
#include "demo_recorder.h"
#include "demo_replay.h"
#include "protocol.h"
#include "spectator.h"

#include "testing/temp_dir.h"

#include "nel/net/callback_server.h"

#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>
#include <unistd.h>

using NLNET::CMessage;

namespace
{

std::string hexOf(uint32 v)
{
	char text[16];
	std::snprintf(text, sizeof text, "%08x", v);
	return text;
}

CDemo sampleDemo(double seconds = 6.0)
{
	std::vector<uint8> bytes = demoBytes(sampleHeader(), sampleSession(seconds));
	CDemo demo;
	std::string error;
	EXPECT_TRUE(parseDemo(bytes.data(), bytes.size(), demo, error)) << error;
	return demo;
}

// A replay wired into the game, as --replay wires it.
class ReplayTest : public CClientTest
{
protected:
	void SetUp() override
	{
		CClientTest::SetUp();
		CClientConfig config;
		config.Login = "carol";
		setClientConfig(config);
	}
	void TearDown() override
	{
		setActiveReplay(nullptr);
		CClientTest::TearDown();
	}
	void start(const CDemo &demo)
	{
		m_Replay.setDemo(demo, "sample.vxd");
		setActiveReplay(&m_Replay);
		m_Replay.begin(*game());
		// The first frame only takes the real time it starts from.
		game()->update(m_RealTime);
	}
	// Frames of 1/60 s of real time.
	void play(double seconds)
	{
		for (int i = 0; i < (int)std::lround(seconds * 60); ++i)
		{
			m_RealTime += 1.0 / 60;
			game()->update(m_RealTime);
		}
	}

	CDemoReplay m_Replay;
	double m_RealTime = 0;
};

TEST_F(ReplayTest, GoingBackOrForwardReachesTheStatePlayingOnShowed)
{
	start(sampleDemo());
	// Frame by frame at the replay's own pace, notes at a few moments: the
	// countdown, the run, after the toggle, the score table.
	std::vector<std::string> notes;
	for (double until : {1.0, 1.75, 2.6, 3.9, 5.2, 6.2})
	{
		play(until - m_Replay.clock());
		notes.push_back(demoStateNote());
	}
	EXPECT_TRUE(m_Replay.atEnd());
	CNote end = readNote(notes.back());
	EXPECT_DOUBLE_EQ(end.Clock, 6.0);
	ASSERT_EQ(end.Players.size(), 2u);
	// Named by the recording's own login, not by this client's.
	EXPECT_EQ(end.Players[0].Key, "1 alice 0 10 17");
	EXPECT_EQ(end.Players[1].Key, "2 bob 1 0 30");
	EXPECT_EQ(game()->getHud().getWatchedName(), "alice");
	EXPECT_EQ(game()->getState(), CGame::StateScores);
	EXPECT_EQ(game()->getHud().getChatLine(2), "bob> line 45");

	// Back to each moment from the end, and forward to each from the start.
	for (size_t i = notes.size(); i-- > 0;)
	{
		m_Replay.seek(*game(), readNote(notes[i]).Clock);
		expectSameNote(demoStateNote(), notes[i]);
	}
	for (size_t i = 0; i < notes.size(); ++i)
	{
		m_Replay.seek(*game(), readNote(notes[i]).Clock);
		expectSameNote(demoStateNote(), notes[i]);
	}
	// At the start again nothing has arrived: no players, no chat.
	m_Replay.seek(*game(), 0);
	CNote start = readNote(demoStateNote());
	EXPECT_TRUE(start.Players.empty());
	EXPECT_EQ(game()->getHud().getChatLine(2), "");
	EXPECT_EQ(game()->getState(), CGame::StateWaiting);
}

TEST_F(ReplayTest, PauseSpeedAndSeekingMoveTheClock)
{
	start(sampleDemo());
	play(1.0);
	EXPECT_NEAR(m_Replay.clock(), 1.0, 1e-9);
	m_Replay.togglePause();
	play(1.0);
	EXPECT_NEAR(m_Replay.clock(), 1.0, 1e-9);
	EXPECT_EQ(m_Replay.statusText(), "replay 1.0 / 6.0 s x1 paused");
	m_Replay.togglePause();
	struct
	{
		int Faster;  // negative: slower
		double Speed;
		const char *Text;
	} speeds[] = {{1, 2, "x2"}, {2, 8, "x8"}, {5, 16, "x16"}, {-5, 0.5, "x1/2"}, {-9, 0.125, "x1/8"}, {3, 1, "x1"}};
	for (const auto &s : speeds)
	{
		for (int i = 0; i < std::abs(s.Faster); ++i)
			s.Faster > 0 ? m_Replay.faster() : m_Replay.slower();
		EXPECT_EQ(m_Replay.speed(), s.Speed);
		EXPECT_NE(m_Replay.statusText().find(s.Text), std::string::npos) << m_Replay.statusText();
		m_Replay.seek(*game(), 1.0);
		play(0.25);
		EXPECT_NEAR(m_Replay.clock(), 1.0 + 0.25 * s.Speed, 1e-6) << s.Text;
	}
	// Seeking is clamped to the recording, and its end holds.
	m_Replay.seek(*game(), 2.5 + DemoSeekStep);
	EXPECT_DOUBLE_EQ(m_Replay.clock(), 6.0);
	play(1.0);
	EXPECT_DOUBLE_EQ(m_Replay.clock(), 6.0);
	EXPECT_NE(m_Replay.statusText().find(" end"), std::string::npos);
	m_Replay.seek(*game(), -3);
	EXPECT_EQ(m_Replay.clock(), 0);
}

TEST_F(ReplayTest, ACutRecordingPlaysUpToItsCut)
{
	std::vector<CTimedMessage> session = sampleSession();
	std::vector<uint8> bytes = demoBytes(sampleHeader(), session);
	std::vector<size_t> starts = recordStarts(sampleHeader(), session);
	// Cut inside the record of bob's second chat line, after his toggle.
	size_t chat = 0;
	for (size_t i = 0; i < session.size(); ++i)
		if (std::string(session[i].Bytes.begin(), session[i].Bytes.end()).find("line 30") != std::string::npos)
			chat = i;
	ASSERT_GT(chat, 0u);
	CDemo cut;
	std::string error;
	ASSERT_TRUE(parseDemo(bytes.data(), starts[chat] + 30, cut, error)) << error;
	EXPECT_TRUE(cut.Truncated);
	start(cut);
	m_Replay.seek(*game(), 1e9);
	EXPECT_DOUBLE_EQ(m_Replay.clock(), session[chat - 1].TimeUs * 1e-6);
	std::string atCut = demoStateNote();

	// The whole recording at the same moment shows the same.
	start(sampleDemo());
	m_Replay.seek(*game(), session[chat - 1].TimeUs * 1e-6);
	expectSameNote(demoStateNote(), atCut);
	EXPECT_EQ(game()->getHud().getChatLine(2), "bob> line 20");
	EXPECT_EQ(game()->getState(), CGame::StateRunning);
}

TEST_F(ReplayTest, NothingIsSentAndTheOwnLogoutEndsNothing)
{
	start(sampleDemo(1.0));
	m_Replay.seek(*game(), 1.0);
	// Without a server these would end the program as a lost connection.
	vxSendCommand("forceEnd");
	vxSendOpenClose();
	vxSendChat("hi");
	vxSendUpdate(1, 1, 2, 3);
	CMessage logout;
	buildLogout(logout, 1);
	EXPECT_TRUE(deliver(logout));
	EXPECT_EQ(world().getPlayerById(1), nullptr);
	EXPECT_EQ(controller()->getOwnPlayer(), nullptr);
}

TEST_F(ReplayTest, LoadRefusesAnotherLevelAndSaysWhy)
{
	CTempDir dir("vorlix_demo_load");
	ASSERT_TRUE(dir.write("level.txt", "camera 0 0 0 0 0 1 0\n"));
	uint32 crc = 0, size = 0;
	ASSERT_TRUE(levelFingerprint(dir.file("level.txt"), crc, size));
	EXPECT_EQ(size, 21u);
	CDemoHeader h = sampleHeader();
	h.LevelCrc = crc;
	h.LevelSize = size;
	std::vector<uint8> good = demoBytes(h, sampleSession(1.0));
	h.LevelCrc ^= 1;
	std::vector<uint8> other = demoBytes(h, sampleSession(1.0));
	ASSERT_TRUE(dir.write("good.vxd", std::string(good.begin(), good.end())));
	ASSERT_TRUE(dir.write("other.vxd", std::string(other.begin(), other.end())));
	ASSERT_TRUE(dir.write("junk.vxd", "VXDEMO\r\n\x01"));

	CClientConfig config;
	config.PhysicLevel = dir.file("level.txt");
	setClientConfig(config);
	struct
	{
		std::string File;
		std::string Error;  // empty: loads
	} cases[] = {
	    {"good.vxd", ""},
	    {"other.vxd", "Can't replay " + dir.file("other.vxd") + ": it was recorded on the level level.txt (checksum " +
	                      hexOf(crc ^ 1) + "), and this client's level " + dir.file("level.txt") +
	                      " is another one (checksum " + hexOf(crc) + ")"},
	    {"junk.vxd", "Can't replay " + dir.file("junk.vxd") + ": it ends inside its header"},
	    {"none.vxd", "Can't replay " + dir.file("none.vxd") + ": No such file or directory"},
	};
	for (const auto &c : cases)
	{
		CDemoReplay replay;
		std::string error;
		EXPECT_EQ(replay.load(dir.file(c.File), error), c.Error.empty()) << c.File;
		EXPECT_EQ(error, c.Error);
	}
	config.PhysicLevel = dir.file("gone.txt");
	setClientConfig(config);
	CDemoReplay replay;
	std::string error;
	EXPECT_FALSE(replay.load(dir.file("good.vxd"), error));
	EXPECT_EQ(error,
	          "Can't replay " + dir.file("good.vxd") + ": the level file " + dir.file("gone.txt") + " cannot be read");
}

class RecorderTest : public CClientTest
{
protected:
	void TearDown() override
	{
		demoRecorder().stop();
		CClientTest::TearDown();
	}
	void receive(const CMessage &out) { demoRecorder().message(toInput(out)); }
	CTempDir m_Dir{"vorlix_recorder"};
};

TEST_F(RecorderTest, TheHeaderWaitsForTheOwnLoginAndArrivalsFollowTheFrames)
{
	CDemoHeader h = sampleHeader();
	h.OwnId = 0;
	std::string path = m_Dir.file("rec.vxd");
	demoRecorder().start(std::fopen(path.c_str(), "wb"), path, h);
	CMessage join, self, update;
	buildChat(join, joinLine("alice"));
	buildLoginSelf(self, 4, 0);
	buildServerUpdate(update, 100, {});
	demoRecorder().frame(0.25);
	receive(join);
	// The own player is not known yet: nothing is written.
	EXPECT_EQ(m_Dir.read("rec.vxd"), "");
	// Steps that are not a time do not move the clock.
	for (double dt : {0.5, -1.0, std::nan(""), 0.0, 0.125})
		demoRecorder().frame(dt);
	receive(self);
	receive(update);
	demoRecorder().frame(1.0);
	receive(update);

	// Whole after every message, without a close.
	std::string bytes = m_Dir.read("rec.vxd");
	CDemo demo;
	std::string error;
	ASSERT_TRUE(parseDemo((const uint8 *)bytes.data(), bytes.size(), demo, error)) << error;
	EXPECT_EQ(demo.Header.OwnId, 4);
	EXPECT_EQ(demo.Header.OwnName, "alice");
	ASSERT_EQ(demo.Messages.size(), 4u);
	const uint64 times[] = {250000, 875000, 875000, 1875000};
	for (size_t i = 0; i < 4; ++i)
		EXPECT_EQ(demo.Messages[i].TimeUs, times[i]) << i;
	EXPECT_EQ(demo.Messages[1].Length, self.length());
}

TEST_F(RecorderTest, AFullDiskStopsTheRecordingAndThePlay)
{
	FILE *full = std::fopen("/dev/full", "wb");
	if (!full)
		GTEST_SKIP() << "no /dev/full";
	demoRecorder().start(full, "/dev/full", sampleHeader());
	CMessage self;
	buildLoginSelf(self, 1, 0);
	receive(self);
	EXPECT_TRUE(demoRecorder().failed());
	EXPECT_FALSE(demoRecorder().active());
	// Later messages go nowhere and change nothing.
	receive(self);
	EXPECT_TRUE(demoRecorder().failed());
}

TEST_F(RecorderTest, RecordDemosMakesANewFilePerConnectionUnderDemos)
{
	char *previous = getcwd(nullptr, 0);
	ASSERT_EQ(chdir(m_Dir.path().c_str()), 0);
	CClientConfig config;
	config.Login = "alice";
	setClientConfig(config);
	startRecordingIfAsked();
	EXPECT_FALSE(demoRecorder().active());

	config.RecordDemos = 1;
	setClientConfig(config);
	std::vector<std::string> paths;
	for (int connection = 0; connection < 2; ++connection)
	{
		startRecordingIfAsked();
		ASSERT_TRUE(demoRecorder().active());
		paths.push_back(demoRecorder().path());
		CMessage self;
		buildLoginSelf(self, 1, 0);
		receive(self);
		demoRecorder().stop();
	}
	EXPECT_NE(paths[0], paths[1]);
	for (const std::string &p : paths)
	{
		EXPECT_EQ(p.substr(0, 6), "demos/") << p;
		EXPECT_EQ(p.substr(p.size() - 4), ".vxd") << p;
		CDemo demo;
		std::string error;
		EXPECT_TRUE(readDemoFile(p, demo, error)) << p << ": " << error;
	}
	ASSERT_EQ(chdir(previous), 0);
	free(previous);

	struct tm t
	{
	};
	t.tm_year = 124;
	t.tm_mon = 4;
	t.tm_mday = 1;
	t.tm_hour = 18;
	t.tm_min = 30;
	t.tm_sec = 5;
	t.tm_isdst = -1;
	time_t when = mktime(&t);
	EXPECT_EQ(demoFileName(when, 1), "demos/2024-05-01_18-30-05.vxd");
	EXPECT_EQ(demoFileName(when, 3), "demos/2024-05-01_18-30-05_3.vxd");
}

// A live game against a server of the test's own, recorded through the
// network module; the replay of that file reaches the states the game showed.
class LiveRecordingTest : public CClientTest
{
protected:
	void SetUp() override
	{
		CClientTest::SetUp();
		// A predicted own ball is drawn from inputs that a recording does not
		// hold: here the game shows every ball as sent.
		CClientConfig config = clientConfig();
		config.Prediction = 0;
		setClientConfig(config);
		s_Peer = NLNET::InvalidSockId;
		m_Server.setConnectionCallback([](NLNET::TSockId from, void *) { s_Peer = from; }, nullptr);
		m_Server.init(0);
	}
	void TearDown() override
	{
		demoRecorder().stop();
		setActiveReplay(nullptr);
		CClientTest::TearDown();
		s_Peer = NLNET::InvalidSockId;
	}

	NLNET::CCallbackServer m_Server;
	static NLNET::TSockId s_Peer;
	CTempDir m_Dir{"vorlix_live_recording"};
};

NLNET::TSockId LiveRecordingTest::s_Peer = NLNET::InvalidSockId;

TEST_F(LiveRecordingTest, TheReplayShowsWhatTheGameShowedAtTheSameMoments)
{
	std::string path = m_Dir.file("live.vxd");
	demoRecorder().start(std::fopen(path.c_str(), "wb"), path, sampleHeader());
	vxClient = new NLNET::CCallbackClient();
	vxClient->connect(NLNET::CInetAddress("127.0.0.1", m_Server.listenAddress().port()));
	vxAddCallbacks(*vxClient);
	for (int i = 0; i < 2500 && s_Peer == NLNET::InvalidSockId; ++i)
	{
		m_Server.update(0);
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	ASSERT_NE(s_Peer, NLNET::InvalidSockId);
	game()->setState(CGame::StateWaiting);

	// The sample's messages, sent at their times by the server's own clock;
	// they arrive when the network brings them.
	std::vector<CTimedMessage> session = sampleSession(4.0);
	std::vector<std::string> notes;
	size_t next = 0;
	double t = 0;
	for (int frame = 1; frame <= 300; ++frame)
	{
		t = frame / 60.0;
		while (next < session.size() && session[next].TimeUs * 1e-6 <= t)
			m_Server.send(CMessage(session[next++].Bytes), s_Peer);
		m_Server.update(0);
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
		game()->update(t);
		if (frame % 37 == 0)
			notes.push_back(demoStateNote());
	}
	demoRecorder().stop();
	vxRelease();
	CNote last = readNote(notes.back());
	ASSERT_EQ(last.Players.size(), 2u);

	CDemo demo;
	std::string error;
	ASSERT_TRUE(readDemoFile(path, demo, error)) << error;
	EXPECT_FALSE(demo.Truncated);
	EXPECT_EQ(demo.Header.OwnId, 1);
	EXPECT_GE(demo.Messages.size(), 60u);

	CGame::destroyInstance();
	CDemoReplay replay;
	replay.setDemo(demo, path);
	setActiveReplay(&replay);
	replay.begin(*game());
	// The replay reaches as far as the last arrival.
	size_t compared = 0;
	for (const std::string &note : notes)
	{
		double clock = readNote(note).Clock;
		replay.seek(*game(), clock);
		if (clock > demo.durationSeconds())
		{
			EXPECT_DOUBLE_EQ(replay.clock(), demo.durationSeconds());
			continue;
		}
		expectSameNote(demoStateNote(), note);
		++compared;
	}
	EXPECT_GE(compared, 5u);
	replay.seek(*game(), readNote(notes[0]).Clock);
	expectSameNote(demoStateNote(), notes[0]);
}

class SpectatorTest : public CClientTest
{
protected:
	void TearDown() override
	{
		setSpectating(false);
		CClientTest::TearDown();
	}
	void login(bool self, uint8 id, const std::string &name)
	{
		CMessage m;
		if (self)
			buildLoginSelf(m, id, 5);
		else
			buildLoginOther(m, id, name, 0);
		ASSERT_TRUE(deliver(m));
	}
};

TEST_F(SpectatorTest, TheWatchedPlayerStandsInForTheOwnOne)
{
	game()->setState(CGame::StateWaiting);
	login(true, SpectatorPlayerId, "");
	EXPECT_TRUE(spectating());
	// No ball of its own, and nobody to watch yet.
	EXPECT_EQ(world().getPlayerCount(), 0u);
	game()->update(0.1);
	EXPECT_EQ(controller()->getOwnPlayer(), nullptr);

	login(false, 3, "bob");
	login(false, 5, "dave");
	game()->update(0.2);
	EXPECT_EQ(controller()->getOwnPlayer(), world().getPlayerById(3));
	EXPECT_EQ(controller()->getTarget(), world().getPlayerById(3));
	EXPECT_EQ(game()->getHud().getWatchedName(), "bob");

	// What the controls' F9 does: the next player becomes the stand-in.
	controller()->setTarget(world().getPlayerById(5));
	game()->update(0.3);
	EXPECT_EQ(controller()->getOwnPlayer(), world().getPlayerById(5));
	EXPECT_EQ(game()->getHud().getWatchedName(), "dave");

	// The watched player leaves: no kick, the first player is watched.
	CMessage logout;
	buildLogout(logout, 5);
	ASSERT_TRUE(deliver(logout));
	game()->update(0.4);
	EXPECT_EQ(controller()->getOwnPlayer(), world().getPlayerById(3));
	EXPECT_EQ(game()->getHud().getWatchedName(), "bob");
	buildLogout(logout, 3);
	ASSERT_TRUE(deliver(logout));
	game()->update(0.5);
	EXPECT_EQ(controller()->getOwnPlayer(), nullptr);
	EXPECT_EQ(world().getPlayerCount(), 0u);
}

TEST(DemoOptions, TheCommandLine)
{
	struct
	{
		std::vector<const char *> Args;
		const char *Record;
		const char *Replay;
		const char *Error;  // its first line, null when accepted
	} cases[] = {
	    {{"Vorlix"}, "", "", nullptr},
	    {{"Vorlix", "--record", "a.vxd"}, "a.vxd", "", nullptr},
	    {{"Vorlix", "--replay", "b c.vxd"}, "", "b c.vxd", nullptr},
	    {{"Vorlix", "--replay"}, "", "", "--replay needs a file"},
	    {{"Vorlix", "--record", ""}, "", "", "--record needs a file"},
	    {{"Vorlix", "--play", "x"}, "", "", "unknown option --play"},
	    {{"Vorlix", "--record", "a", "--record", "b"}, "", "", "--record is given twice"},
	    {{"Vorlix", "--record", "a", "--replay", "b"}, "", "", "--record and --replay exclude each other"},
	};
	for (const auto &c : cases)
	{
		CDemoOptions o;
		o.RecordPath = "unchanged";
		std::string error;
		bool ok = parseCommandLine((int)c.Args.size(), c.Args.data(), o, error);
		EXPECT_EQ(ok, c.Error == nullptr) << error;
		if (ok)
		{
			EXPECT_EQ(o.RecordPath, c.Record);
			EXPECT_EQ(o.ReplayPath, c.Replay);
			continue;
		}
		EXPECT_EQ(o.RecordPath, "unchanged");
		EXPECT_EQ(error, std::string(c.Error) + "\n" + DemoUsage);
	}
}

}  // namespace
