// Two real clients and the real server over the relay, 50 ms each way, with
// prediction off (the behaviour of old) and on: what each client draws, from
// its trace, and what the clients sent, decoded with the game's codec.
#include "client_process.h"
#include "protocol.h"
#include "trace.h"

#include "testing/relay.h"
#include "testing/server_process.h"

#include "nel/net/message.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

namespace
{

const int DikLeft = 203;
const int DikRightControl = 157;
const int Running = 4;
const double Moved = 1e-3;

// Waits for a condition on the frames traced so far.
bool traceUntil(CTraceTail &trace, const std::function<bool(const std::vector<CTraceFrame> &)> &done,
                int timeoutMs = 30000)
{
	for (double end = steadyMs() + timeoutMs; steadyMs() < end;)
	{
		if (done(trace.frames()))
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	return false;
}

// The first frame from `from` on that has the ball (drawn, or as the server
// last sent it) farther than Moved from where it was in frame `from`.
size_t firstMoved(const std::vector<CTraceFrame> &frames, size_t from, int id, bool drawn)
{
	const CTraceBall *at = frames[from].ball(id);
	for (size_t i = from; at && i < frames.size(); ++i)
	{
		const CTraceBall *b = frames[i].ball(id);
		if (b && distance(drawn ? b->Drawn : b->Server, drawn ? at->Drawn : at->Server) > Moved)
			return i;
	}
	return frames.size();
}

// Each block of a client's stream decoded: message names, or a failure.
std::vector<std::string> decodeClientStream(const std::vector<uint8_t> &bytes, std::string &failure)
{
	std::vector<std::string> names;
	size_t at = 0;
	while (at + 4 <= bytes.size())
	{
		uint32_t n =
		    uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
		if (at + 4 + n > bytes.size())
			break;  // the last block, cut short when the client went
		NLNET::CMessage in(bytes.data() + at + 4, n);
		at += 4 + n;
		std::string name = in.getName();
		bool read = true;
		std::string text, other;
		uint8 id;
		float a, b, c;
		if (name == MsgLogin)
			read = parseLoginRequest(in, text, other);
		else if (name == MsgUpdate)
			read = parseClientUpdate(in, id, a, b, c);
		else if (name == MsgChat)
			read = parseChat(in, text);
		else if (name == MsgCommand)
			read = parseCommand(in, text);
		else if (name != MsgOpenClose && name != MsgPing)
			read = false;
		if (!read || in.remaining() != 0)
		{
			failure = name + " does not decode as the codec has it";
			return names;
		}
		names.push_back(name);
	}
	return names;
}

class RelayEndToEnd : public ::testing::TestWithParam<bool>
{
};

}  // namespace

TEST_P(RelayEndToEnd, TwoClientsOverADelay)
{
	const bool prediction = GetParam();
	CServerProcess server("NbWaitingPlayers = 2.0;\nTimeBeforeStart = 2000.0;\nTimeBeforeCheck = 600000.0;\n");
	ASSERT_TRUE(server.start());
	CLinkConditions link;
	link.DelayMs = 50;
	CRelay relay(link, link, ServerPort, 3);
	ASSERT_TRUE(relay.start());
	relay.exportEnvironment();
	setenv("VORLIX_RELAY_EXEC", VORLIX_CLIENT_REAL_BIN, 1);

	CClientProcess alice("alice", "secret1"), bob("bob", "secret2");
	for (CClientProcess *c : {&alice, &bob})
	{
		std::ofstream(c->dir() + "/Vorlix.cfg", std::ios::app) << "Prediction = " << (prediction ? 1 : 0) << ";\n";
		std::ofstream(c->dir() + "/hook/trace");
	}
	// One after the other, so that alice is the first player.
	ASSERT_TRUE(alice.launch() && alice.enterGame() && alice.waitForLog("je suis le joueur")) << alice.errors();
	ASSERT_TRUE(bob.launch() && bob.enterGame()) << bob.errors();
	CTraceTail aliceTrace(alice.dir() + "/hook/trace.txt"), bobTrace(bob.dir() + "/hook/trace.txt");

	// Play begins; alice's ball settles on the platform, and then she holds Left.
	ASSERT_TRUE(traceUntil(aliceTrace, [](const std::vector<CTraceFrame> &f) { return ownAtRest(f, 500, Moved / 4); }));
	ASSERT_TRUE(alice.keys("d " + std::to_string(DikLeft) + "\n"));
	// Until the server's state of it, and the ball drawn, have moved.
	ASSERT_TRUE(traceUntil(aliceTrace,
	                       [](const std::vector<CTraceFrame> &f)
	                       {
		                       for (size_t i = 0; i < f.size(); ++i)
			                       if (f[i].Key == "d " + std::to_string(DikLeft))
				                       return firstMoved(f, i, f[i].Own, false) < f.size() &&
				                              firstMoved(f, i, f[i].Own, true) < f.size();
		                       return false;
	                       }));
	ASSERT_TRUE(alice.keys("u " + std::to_string(DikLeft) + "\n"));

	// Bob sees alice's ball roll.
	const std::vector<CTraceFrame> &a = aliceTrace.frames();
	size_t press = 0;
	while (press < a.size() && a[press].Key != "d " + std::to_string(DikLeft))
		++press;
	ASSERT_LT(press, a.size());
	const int aliceId = a[press].Own;
	ASSERT_TRUE(traceUntil(bobTrace,
	                       [aliceId](const std::vector<CTraceFrame> &f)
	                       {
		                       size_t start = 0;
		                       while (start < f.size() && f[start].State != Running)
			                       ++start;
		                       if (start == f.size() || !f.back().ball(aliceId) || !f[start].ball(aliceId))
			                       return false;
		                       // Along the platform: the fall at the start does not count.
		                       CTracePoint from = f[start].ball(aliceId)->Drawn, to = f.back().ball(aliceId)->Drawn;
		                       return std::hypot(to.X - from.X, to.Y - from.Y) > 0.1;
	                       }));

	// In alice's picture: predicted, her ball moves before any state of the
	// server's that shows it moving could have come back (a round trip of
	// 100 ms at least); otherwise only after one has.
	size_t drawnMoved = firstMoved(a, press, aliceId, true);
	size_t serverMoved = firstMoved(a, press, aliceId, false);
	ASSERT_LT(drawnMoved, a.size());
	ASSERT_LT(serverMoved, a.size());
	if (prediction)
		EXPECT_LT(drawnMoved, serverMoved);
	else
		EXPECT_GT(drawnMoved, serverMoved);

	// Alice opens her ball (right Ctrl, on release). Predicted, it is drawn
	// open in the very frame that reads the release; otherwise once the
	// server's answer is back, a round trip of 100 ms at least.
	ASSERT_TRUE(alice.keys("d " + std::to_string(DikRightControl) + "\n"));
	ASSERT_TRUE(alice.keys("u " + std::to_string(DikRightControl) + "\n"));
	ASSERT_TRUE(traceUntil(aliceTrace, [aliceId](const std::vector<CTraceFrame> &f)
	                       { return !f.empty() && f.back().ball(aliceId) && f.back().ball(aliceId)->Open; }));
	size_t release = press, opened = press;
	while (release < a.size() && a[release].Key != "u " + std::to_string(DikRightControl))
		++release;
	while (opened < a.size() && !(a[opened].ball(aliceId) && a[opened].ball(aliceId)->Open))
		++opened;
	ASSERT_LT(release, a.size());
	ASSERT_LT(opened, a.size());
	if (prediction)
		EXPECT_EQ(opened, release + 1);
	else
		EXPECT_GE(a[opened].Ms - a[release].Ms, 100.0);

	alice.pressEscape();
	bob.pressEscape();
	EXPECT_EQ(alice.waitExit(20000), 0);
	EXPECT_EQ(bob.waitExit(20000), 0);

	// What both clients sent decodes, message by message, and holds what
	// the mode sends: PING only to measure the round trip for the prediction.
	std::vector<std::vector<uint8_t>> streams = relay.clientBytes();
	ASSERT_EQ(streams.size(), 2u);
	for (const std::vector<uint8_t> &stream : streams)
	{
		std::string failure;
		std::vector<std::string> names = decodeClientStream(stream, failure);
		EXPECT_EQ(failure, "");
		std::map<std::string, int> count;
		for (const std::string &n : names)
			++count[n];
		EXPECT_EQ(names.empty() ? "" : names.front(), MsgLogin);
		EXPECT_GT(count[MsgUpdate], 10);
		if (prediction)
			EXPECT_GT(count[MsgPing], 0);
		else
			EXPECT_EQ(count[MsgPing], 0);
	}
	relay.stop();
}

INSTANTIATE_TEST_SUITE_P(Modes, RelayEndToEnd, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Predicted" : "AsBefore"; });
