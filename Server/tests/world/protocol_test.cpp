/*
 * Checks the wire form of the protocol's messages by building each one, copying out its bytes and
 * parsing a new message made from them. One table pairs builders with parsers, and both the round
 * trip and the truncation test run over it, so a row added there is covered twice. Other tests pin
 * exact bytes, names, sizes and chat lines, and show that a refused parse leaves the caller's
 * variables as they were. The last test swaps the real send path for a recording sink and has to
 * put it back.
 */
#include "protocol.h"
#include "server_net.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace
{

std::vector<uint8> bytesOf(const NLNET::CMessage &msg)
{
	return std::vector<uint8>(msg.buffer(), msg.buffer() + msg.length());
}

// The parsers get a message made from raw bytes instead of the one the builder wrote to, so
// anything that did not reach the buffer is lost here and shows up as a failed parse.
NLNET::CMessage reread(const NLNET::CMessage &msg)
{
	return NLNET::CMessage(bytesOf(msg));
}

// Header: 4 placeholder bytes, the format byte, the name's length and bytes.
uint32 headerSize(const NLNET::CMessage &msg)
{
	return 4 + 1 + 4 + (uint32)msg.getName().size();
}

// Needs a message that already has its name and header: the subtraction is unsigned and would wrap
// round for a buffer shorter than the header.
uint32 payloadSize(const NLNET::CMessage &msg)
{
	return msg.length() - headerSize(msg);
}

// Every message of the protocol with a parser that reports success.
struct Case
{
	const char *what;
	std::function<void(NLNET::CMessage &)> build;
	std::function<bool(NLNET::CMessage &)> parse;
	// Bytes expected after the header, worked out by hand so that a layout change in builder and
	// parser alike is still noticed. A string counts four length bytes plus its text, so the login
	// request has 8 + 3 + 6 = 17.
	uint32 payload;
};

// The lambdas capture updates and scores by value because both vectors are gone once this function
// has returned the table.
std::vector<Case> allMessages()
{
	std::vector<CUpdateEntry> updates(2);
	for (size_t i = 0; i < updates.size(); ++i)
	{
		CUpdateEntry &e = updates[i];
		e.Id = (uint8)(i + 1);
		for (int k = 0; k < 3; ++k)
		{
			e.Pos[k] = (float)k;
			// For k = 0 this gives -0.0f, which equals 0.0f but has other bits; the memcmp in the
			// server update row sees the difference.
			e.AngVel[k] = -(float)k;
		}
		for (int k = 0; k < 4; ++k)
			e.Quat[k] = 0.5f;
	}
	// 4000000000 lies above 2147483647, so the total needs the full unsigned 32-bit range to come
	// back unchanged.
	std::vector<CScoreEntry> scores = {{1, 10, 100}, {2, 20, 200}, {3, 0, 4000000000u}};
	return {
	    {"login request", [](NLNET::CMessage &m) { buildLoginRequest(m, "bob", "secret"); },
	     [](NLNET::CMessage &m)
	     {
		     std::string l, p;
		     return parseLoginRequest(m, l, p) && l == "bob" && p == "secret";
	     },
	     8 + 3 + 6},
	    {"client update", [](NLNET::CMessage &m) { buildClientUpdate(m, 7, 1.5f, 0, -2); },
	     [](NLNET::CMessage &m)
	     {
		     uint8 id;
		     float a, b, c;
		     return parseClientUpdate(m, id, a, b, c) && id == 7 && a == 1.5f && b == 0 && c == -2;
	     },
	     13},
	    {"command", [](NLNET::CMessage &m) { buildCommand(m, "kick 2"); },
	     [](NLNET::CMessage &m)
	     {
		     std::string s;
		     return parseCommand(m, s) && s == "kick 2";
	     },
	     4 + 6},
	    {"chat", [](NLNET::CMessage &m) { buildChat(m, "hi all"); },
	     [](NLNET::CMessage &m)
	     {
		     std::string s;
		     return parseChat(m, s) && s == "hi all";
	     },
	     4 + 6},
	    {"login self", [](NLNET::CMessage &m) { buildLoginSelf(m, 3, 1234); },
	     [](NLNET::CMessage &m)
	     {
		     CLoginInfo i;
		     // The self form has no name on the wire: flag, id and total make 1 + 1 + 4 = 6 bytes,
		     // and Name has to stay empty.
		     return parseLoginAnswer(m, i) && i.Self && i.Id == 3 && i.Name.empty() && i.TotalScore == 1234;
	     },
	     6},
	    {"login other", [](NLNET::CMessage &m) { buildLoginOther(m, 4, "alice", 99); },
	     [](NLNET::CMessage &m)
	     {
		     CLoginInfo i;
		     return parseLoginAnswer(m, i) && !i.Self && i.Id == 4 && i.Name == "alice" && i.TotalScore == 99;
	     },
	     10 + 5},
	    {"logout", [](NLNET::CMessage &m) { buildLogout(m, 9); },
	     [](NLNET::CMessage &m)
	     {
		     uint8 id;
		     return parseLogout(m, id) && id == 9;
	     },
	     1},
	    {"server update", [updates](NLNET::CMessage &m) { buildServerUpdate(m, 110, updates); },
	     [updates](NLNET::CMessage &m)
	     {
		     uint16 ms;
		     std::vector<CUpdateEntry> got;
		     // The size is tested before got[1] is touched, so a parser returning too few entries
		     // fails the check instead of reading past the vector. An entry takes 1 + 10 * 4 = 41
		     // bytes, hence 3 + 41 * 2 = 85.
		     return parseServerUpdate(m, ms, got) && ms == 110 && got.size() == 2 &&
		            memcmp(&got[1], &updates[1], sizeof(CUpdateEntry)) == 0;
	     },
	     3 + 41 * 2},
	    {"debug",
	     [](NLNET::CMessage &m)
	     {
		     // Nine different values, so that mixing up two vectors or two components changes what
		     // the parser side compares.
		     float p[3] = {1, 2, 3}, v[3] = {4, 5, 6}, w[3] = {7, 8, 9};
		     buildDebug(m, p, v, w);
	     },
	     [](NLNET::CMessage &m)
	     {
		     float p[3], v[3], w[3];
		     return parseDebug(m, p, v, w) && p[0] == 1 && v[1] == 5 && w[2] == 9;
	     },
	     36},
	    {"start session", [](NLNET::CMessage &m) { buildStartSession(m, 5000); },
	     [](NLNET::CMessage &m)
	     {
		     float f;
		     return parseStartSession(m, f) && f == 5000;
	     },
	     4},
	    {"end session", [scores](NLNET::CMessage &m) { buildEndSession(m, scores); },
	     [](NLNET::CMessage &m)
	     {
		     std::vector<CScoreEntry> got;
		     return parseEndSession(m, got) && got.size() == 3 && got[2].TotalScore == 4000000000u &&
		            got[1].Score == 20;
	     },
	     1 + 9 * 3},
	    {"open close answer", [](NLNET::CMessage &m) { buildOpenCloseAnswer(m, 5); },
	     [](NLNET::CMessage &m)
	     {
		     uint8 id;
		     return parseOpenCloseAnswer(m, id) && id == 5;
	     },
	     1},
	    {"error", [](NLNET::CMessage &m) { buildError(m, "Server is full"); },
	     [](NLNET::CMessage &m)
	     {
		     std::string s;
		     return parseError(m, s) && s == "Server is full";
	     },
	     4 + 14},
	};
}

}  // namespace

TEST(Protocol, EveryMessageRoundTripsWithItsSize)
{
	for (const Case &c : allMessages())
	{
		NLNET::CMessage out;
		c.build(out);
		EXPECT_EQ(payloadSize(out), c.payload) << c.what;
		NLNET::CMessage in = reread(out);
		EXPECT_TRUE(c.parse(in)) << c.what;
		// Nothing may be left unread; a parser that stops early would pass the check above and
		// fail here.
		EXPECT_EQ(in.remaining(), 0u) << c.what;
	}
}

TEST(Protocol, EveryShortPayloadIsRefused)
{
	for (const Case &c : allMessages())
	{
		NLNET::CMessage out;
		c.build(out);
		std::vector<uint8> bytes = bytesOf(out);
		// Starts right after the header, so the name stays readable and only the payload is short.
		// The self login has a 14-byte header and 20 bytes in all, which gives cuts of 14 to 19.
		for (uint32 cut = headerSize(out); cut < bytes.size(); ++cut)
		{
			NLNET::CMessage in(bytes.data(), cut);
			EXPECT_FALSE(c.parse(in)) << c.what << " cut to " << cut;
		}
	}
}

TEST(Protocol, FailedParseLeavesTheOutputsAlone)
{
	NLNET::CMessage out;
	buildServerUpdate(out, 100, std::vector<CUpdateEntry>(3));
	std::vector<uint8> bytes = bytesOf(out);
	// Only the last byte is missing, so the interval and two whole entries can be read before the
	// parser finds out. One that stored values while reading would overwrite 77 and the entry with
	// id 42.
	NLNET::CMessage in(bytes.data(), (uint32)bytes.size() - 1);
	uint16 interval = 77;
	std::vector<CUpdateEntry> entries(1);
	entries[0].Id = 42;
	EXPECT_FALSE(parseServerUpdate(in, interval, entries));
	EXPECT_EQ(interval, 77);
	ASSERT_EQ(entries.size(), 1u);
	EXPECT_EQ(entries[0].Id, 42);

	NLNET::CMessage login;
	buildLoginRequest(login, "bob", "pw");
	bytes = bytesOf(login);
	// The login name is complete and just the password is cut, so l shows that the first string is
	// not handed over before the second has been read.
	NLNET::CMessage shortLogin(bytes.data(), (uint32)bytes.size() - 1);
	std::string l = "keep", p = "keep";
	EXPECT_FALSE(parseLoginRequest(shortLogin, l, p));
	EXPECT_EQ(l, "keep");
	EXPECT_EQ(p, "keep");
}

TEST(Protocol, StringLengthBeyondThePayloadIsRefused)
{
	// A chat whose length field claims 4 GB.
	NLNET::CMessage out;
	buildChat(out, "abcd");
	std::vector<uint8> bytes = bytesOf(out);
	uint32 at = headerSize(out);
	// The length is the first field of a chat's payload. With four equal bytes the value is
	// 4294967295 in either byte order.
	bytes[at] = bytes[at + 1] = bytes[at + 2] = bytes[at + 3] = 0xFF;
	NLNET::CMessage in(bytes);
	std::string text = "keep";
	EXPECT_FALSE(parseChat(in, text));
	EXPECT_EQ(text, "keep");
}

TEST(Protocol, WireBytesOfTheSelfLogin)
{
	NLNET::CMessage out;
	buildLoginSelf(out, 3, 0x01020304);
	const uint8 expected[] = {
	    0x7B, 0,    0,    0,    0x01, 5, 0, 0, 0, 'L', 'O', 'G', 'I', 'N',
	    1,                       // self
	    3,                       // id
	    0x04, 0x03, 0x02, 0x01,  // total, little-endian
	};
	EXPECT_EQ(bytesOf(out), std::vector<uint8>(expected, expected + sizeof(expected)));
}

TEST(Protocol, UpdateSizeAndNames)
{
	// 255 is the most entries a one-byte count can tell: 18 + 41 * 255 = 10473 bytes. The 18 are
	// 15 of header with the name UPDATE, two of interval and one of count.
	for (size_t n : {0u, 1u, 255u})
	{
		NLNET::CMessage out;
		buildServerUpdate(out, 100, std::vector<CUpdateEntry>(n));
		EXPECT_EQ(out.length(), 18u + 41u * n);
		EXPECT_EQ(out.getName(), "UPDATE");
	}
	NLNET::CMessage m;
	buildOpenCloseRequest(m);
	EXPECT_EQ(m.getName(), "OPEN_CLOSE");
	EXPECT_EQ(payloadSize(m), 0u);
	// The same message object goes through all the builders below, so each has to replace the name
	// the previous one left.
	buildPing(m);
	EXPECT_EQ(m.getName(), "PING");
	EXPECT_EQ(m.length(), 13u);
	buildStartSession(m, 1);
	EXPECT_EQ(m.getName(), "START_SESSION");
	buildEndSession(m, {});
	EXPECT_EQ(m.getName(), "END_SESSION");
	buildDebug(m, std::vector<float>(3).data(), std::vector<float>(3).data(), std::vector<float>(3).data());
	EXPECT_EQ(m.getName(), "DEBUG");
	buildError(m, "x");
	EXPECT_EQ(m.getName(), "ERROR");
	buildCommand(m, "x");
	EXPECT_EQ(m.getName(), "COMMAND");
	buildLogout(m, 1);
	EXPECT_EQ(m.getName(), "LOGOUT");
}

TEST(Protocol, LinesOfTheJoinAndLeaveSequences)
{
	EXPECT_EQ(joinLine("bob"), "bob comes in !");
	EXPECT_EQ(leaveLine("bob"), "bob leaves !");
	EXPECT_STREQ(WelcomeLine, "Welcome to Vorlix.");
}

namespace
{
// Shared between capture and the test, as a free function has no state of its own; the test
// empties it before installing the sink.
std::vector<std::pair<NLNET::TSockId, bool>> Captured;
void capture(NLNET::CMessage &, NLNET::TSockId to, bool flush)
{
	Captured.push_back({to, flush});
}
}  // namespace

TEST(Protocol, NullConnectionIsNeverAddressed)
{
	// A null id would reach every connection on the callback server.
	Captured.clear();
	setMessageSink(capture);
	NLNET::CMessage m;
	buildPing(m);
	sendMessage(m, NLNET::InvalidSockId, true);
	// A made-up id that is merely non-null. It serves for comparison and no connection stands
	// behind it.
	NLNET::TSockId someone = reinterpret_cast<NLNET::TSockId>(uintptr_t(64));
	sendMessage(m, someone, true);
	// Restored before the assertions, because a failing ASSERT returns at once and would leave the
	// recording sink in place for later tests.
	setMessageSink(nullptr);
	ASSERT_EQ(Captured.size(), 1u);
	EXPECT_EQ(Captured[0].first, someone);
	EXPECT_TRUE(Captured[0].second);
	EXPECT_EQ(peerAddressText(NLNET::InvalidSockId), "NULL");
}
