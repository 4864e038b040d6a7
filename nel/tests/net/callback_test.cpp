/*
 * Runs a callback server and its clients from one thread over loopback and checks which events
 * come out of update(), in what order and how often. Messages go in through CCallbackClient or,
 * for hand-made bytes, through a raw socket. The fixture's callbacks write what arrives into _Rec,
 * and pump() updates the given ends until a condition on _Rec holds or time runs out. Server and
 * client callbacks share that one record, so a test of both directions must clear it in between.
 */
#include "callback_fixture.h"

namespace
{

TEST_F(CallbackTest, CallbacksRunOnlyInsideUpdateOnTheCallingThread)
{
	auto server = makeServer();
	auto client = makeClient();
	client->send(CMessage("PING"));
	client->send(numMessage(7));
	client->flush();
	// Give the connection and both messages time to reach the server, so that an empty record
	// below means they were held back and not merely late.
	std::this_thread::sleep_for(std::chrono::milliseconds(200));
	// Nor inside send or flush, with events waiting.
	server->send(CMessage("PING"), InvalidSockId);
	server->flush();
	EXPECT_TRUE(_Rec.Events.empty()) << "a callback ran outside update";
	EXPECT_TRUE(_Rec.Numbers.empty());

	server->update(0);
	ASSERT_TRUE(pump({server.get()}, [&] { return _Rec.Numbers.size() == 1; }));
	// Connection first, then the messages in the order they were sent; the
	// first registration of PING wins.
	ASSERT_GE(_Rec.Events.size(), 2u);
	EXPECT_EQ(_Rec.Events[0], "connect");
	EXPECT_EQ(_Rec.Events[1], "PING");
	EXPECT_EQ(count("second PING callback"), 0u);
	EXPECT_EQ(_Rec.Numbers[0], 7u);
	for (auto id : _Rec.Threads)
		EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(CallbackTest, MessagesArriveInOrderBothWays)
{
	auto server = makeServer();
	auto client = makeClient();
	// Only every fiftieth message is padded: i = 50 gives 395950 % 70000 = 45950 bytes, i = 51
	// gives none. That makes 59 padded blocks with less than 4.2 MB of padding.
	const uint32 n = 3000;
	// Some blocks up to 70 KB so that they straddle reads; the whole burst
	// stays under the output bound.
	for (uint32 i = 0; i < n; ++i)
		client->send(numMessage(i, (i * 7919) % 70000 * (i % 50 == 0)));
	client->flush();
	ASSERT_TRUE(pump({server.get(), client.get()}, [&] { return _Rec.Numbers.size() == n; }));
	for (uint32 i = 0; i < n; ++i)
		ASSERT_EQ(_Rec.Numbers[i], i);

	// The client's callback writes to the same record, so the first direction has to be cleared
	// before the second is counted.
	_Rec.Numbers.clear();
	TSockId id = _Rec.Connected.at(0);
	for (uint32 i = 0; i < n; ++i)
		server->send(numMessage(i, i % 100), id);
	ASSERT_TRUE(pump({server.get(), client.get()}, [&] { return _Rec.Numbers.size() == n; }));
	for (uint32 i = 0; i < n; ++i)
		ASSERT_EQ(_Rec.Numbers[i], i);
}

TEST_F(CallbackTest, ClosedPeerGivesOneDisconnectionAndSendsBecomeNoOps)
{
	auto server = makeServer();
	auto client = makeClient();
	client->send(CMessage("PING"));
	client->flush();
	ASSERT_TRUE(pump({server.get()}, [&] { return count("PING") == 1; }));
	TSockId id = _Rec.Connected.at(0);
	EXPECT_EQ(server->hostAddress(id).ipAddress(), "127.0.0.1");
	client.reset();

	ASSERT_TRUE(pump({server.get()}, [&] { return _Rec.Disconnected.size() == 1; }));
	EXPECT_EQ(_Rec.Disconnected[0], id);
	// Still known inside its disconnection callback.
	ASSERT_EQ(_Rec.DisconnectedAddress.size(), 1u);
	EXPECT_EQ(_Rec.DisconnectedAddress[0].rfind("127.0.0.1:", 0), 0u);
	EXPECT_EQ(_Rec.Events, (std::vector<std::string>{"connect", "PING", "disconnect"}));

	server->send(CMessage("PING"), id);
	server->flush(id);
	server->disconnect(id);
	EXPECT_FALSE(server->hostAddress(id).isValid());
	// The condition can never hold, so the call runs its full 200 ms, in which a second
	// disconnection caused by the calls above would show up.
	pump(
	    {server.get()}, [] { return false; }, 200);
	EXPECT_EQ(_Rec.Disconnected.size(), 1u);
}

TEST_F(CallbackTest, ServerDisconnectEndsTheClientOnce)
{
	auto server = makeServer();
	auto client = makeClient();
	CRecord clientRec;
	int clientDisconnections = 0;
	client->setDisconnectionCallback([](TSockId, void *arg) { ++*(int *)arg; }, &clientDisconnections);
	ASSERT_TRUE(pump({server.get()}, [&] { return _Rec.Connected.size() == 1; }));
	TSockId id = _Rec.Connected[0];
	// Queued output goes out before the close.
	server->send(numMessage(42), id);
	server->disconnect(id);
	ASSERT_TRUE(
	    pump({server.get(), client.get()}, [&] { return clientDisconnections == 1 && !_Rec.Disconnected.empty(); }));
	EXPECT_FALSE(client->connected());
	EXPECT_EQ(_Rec.Numbers, std::vector<uint32>{42});
	EXPECT_EQ(_Rec.Disconnected, std::vector<TSockId>{id});
	pump(
	    {server.get(), client.get()}, [] { return false; }, 200);
	EXPECT_EQ(clientDisconnections, 1);
	EXPECT_EQ(_Rec.Disconnected.size(), 1u);
	// Sending through a dead client is a silent no-op.
	client->send(CMessage("PING"));
	client->flush();
}

// Once disconnect() is called the connection counts as closed: what is sent
// to it afterwards, even flushed before the close is carried out, never
// reaches the peer.
TEST_F(CallbackTest, SendAfterDisconnectNeverReachesThePeer)
{
	auto server = makeServer();
	int raw = rawConnect(Port);
	ASSERT_GE(raw, 0);
	ASSERT_TRUE(pump({server.get()}, [&] { return _Rec.Connected.size() == 1; }));
	TSockId id = _Rec.Connected[0];
	server->send(numMessage(1), id);
	server->disconnect(id);
	server->send(numMessage(2), id);
	server->flush(id);
	// Sending to every connection must pass over the one being closed too.
	server->send(numMessage(3), InvalidSockId);
	server->flush();
	std::vector<uint8> first = block(messageBytes(numMessage(1)));
	// The three blocks are equally long and four lengths are asked for, so a second or third block
	// that slipped through would be in the result.
	EXPECT_EQ(rawRead(raw, 4 * first.size()), first);
	::close(raw);

	auto client = makeClient();
	ASSERT_TRUE(pump({server.get()}, [&] { return _Rec.Connected.size() == 2; }));
	client->disconnect();
	client->send(numMessage(4));
	client->flush();
	ASSERT_TRUE(pump({server.get(), client.get()}, [&] { return _Rec.Disconnected.size() == 2; }));
	EXPECT_TRUE(_Rec.Numbers.empty());
}

TEST_F(CallbackTest, NothingIsDeliveredAfterADisconnectFromACallback)
{
	auto server = makeServer();
	auto client = makeClient();
	client->send(numMessage(1));
	client->send(CMessage("DROP"));
	// Number 2 follows DROP in the same burst, so it may already have arrived when the callback
	// for DROP closes the connection; it has to be discarded all the same.
	client->send(numMessage(2));
	client->flush();
	ASSERT_TRUE(pump({server.get(), client.get()}, [&] { return _Rec.Disconnected.size() == 1; }));
	pump(
	    {server.get()}, [] { return false; }, 200);
	EXPECT_EQ(_Rec.Numbers, std::vector<uint32>{1});
	EXPECT_EQ(_Rec.Disconnected.size(), 1u);
}

TEST_F(CallbackTest, ConnectionIdsAreNeverReused)
{
	auto server = makeServer();
	for (int i = 0; i < 20; ++i)
	{
		auto client = makeClient();
		ASSERT_TRUE(pump({server.get()}, [&] { return _Rec.Connected.size() == (size_t)i + 1; }));
		client.reset();
		ASSERT_TRUE(pump({server.get()}, [&] { return _Rec.Disconnected.size() == (size_t)i + 1; }));
	}
	std::vector<TSockId> ids = _Rec.Connected;
	// std::unique compares neighbours only, so equal ids must be brought together first; it
	// returns the end when it finds no duplicate.
	std::sort(ids.begin(), ids.end());
	EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
	EXPECT_EQ(std::count(ids.begin(), ids.end(), InvalidSockId), 0);
}

TEST_F(CallbackTest, SendToInvalidSockIdReachesEveryConnection)
{
	auto server = makeServer();
	auto a = makeClient();
	auto b = makeClient();
	ASSERT_TRUE(pump({server.get()}, [&] { return _Rec.Connected.size() == 2; }));
	server->send(CMessage("PING"), InvalidSockId);
	ASSERT_TRUE(pump({server.get(), a.get(), b.get()}, [&] { return count("PING") == 2; }));
}

// Bad input from one peer: the receiver survives, the peer is kept or
// dropped as the case says, and another client keeps working.
TEST_F(CallbackTest, MalformedInputNeverHurtsOtherConnections)
{
	std::mt19937 rng(1234);
	std::vector<uint8> random(8192);
	for (auto &b : random)
		b = (uint8)rng();
	// Raw random bytes almost always start with a length over the limit;
	// these blocks have lengths in range, so their content reaches the
	// message parser and the LOGIN reader.
	std::vector<uint8> randomBlocks;
	for (int i = 0; i < 300; ++i)
	{
		std::vector<uint8> msg;
		// Odd blocks open with a valid LOGIN header, so the random bytes are read as its fields;
		// even ones are random from the first byte.
		if (i % 2)
			msg = messageBytes(CMessage("LOGIN"));
		size_t extra = 1 + rng() % 200;
		for (size_t k = 0; k < extra; ++k)
			msg.push_back((uint8)rng());
		// Index 4 is the format byte, and more than 8 bytes are needed to hold the fixed nine-byte
		// header. In an even block the name length in bytes 5 to 8 stays random.
		if (i % 3 == 0 && msg.size() > 8)
			msg[4] = 0x01;  // a long-format header with a random name length
		std::vector<uint8> b = block(msg);
		randomBlocks.insert(randomBlocks.end(), b.begin(), b.end());
	}

	// A LOGIN whose first string claims 0xFFFFFFFF bytes and brings two. The header is sound, so
	// the failure comes up in the callback's read, which records it as an overflow.
	CMessage hugeString("LOGIN");
	std::vector<uint8> hugeStringBytes = messageBytes(hugeString);
	for (uint8 b : std::vector<uint8>{0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b'})
		hugeStringBytes.push_back(b);

	CMessage unknown("NOPE\x01");

	// One input and the fate expected for its sender. Kept: a PING sent after it is still handled.
	// Dropped: the server closes the connection. Either: both are allowed.
	struct Case
	{
		const char *what;
		std::vector<uint8> bytes;
		enum
		{
			Kept,
			Dropped,
			Either
		} outcome;
		const char *warning;  // expected in the warnings, or null
		const char *event;    // expected among the events, or null
	};
	// A block with bad content still has a usable length, so the server can go on at the next
	// block; a length over the limit gives no such point. The block cut short announces 40 bytes
	// and brings 10.
	const std::vector<Case> cases = {
	    {"zero-length block", {0, 0, 0, 0}, Case::Kept, "zero-length block", nullptr},
	    {"truncated message header", block({0x7B, 0, 0, 0, 0x01, 0x04}), Case::Kept, "malformed message", nullptr},
	    {"name past the end of the block", block({0x7B, 0, 0, 0, 0x01, 0x40, 0, 0, 0, 'P'}), Case::Kept,
	     "malformed message", nullptr},
	    {"string length 0xFFFFFFFF", block(hugeStringBytes), Case::Kept, nullptr, "LOGIN overflow"},
	    {"unknown name", block(messageBytes(unknown)), Case::Kept,
	     "no callback for the message 'NOPE...' (name of 5 bytes)", nullptr},
	    {"oversized length header", {0x7F, 0xFF, 0xFF, 0xFF, 1, 2, 3}, Case::Dropped, "over the limit", nullptr},
	    {"random bytes", random, Case::Either, nullptr, nullptr},
	    {"random content in blocks", randomBlocks, Case::Kept, nullptr, nullptr},
	    {"block cut short by the peer's close",
	     {0, 0, 0, 40, 0x7B, 0, 0, 0, 0x01, 5, 0, 0, 0, 'L'},
	     Case::Either,
	     nullptr,
	     nullptr},
	};

	auto server = makeServer();
	auto good = makeClient();
	ASSERT_TRUE(pump({server.get()}, [&] { return _Rec.Connected.size() == 1; }));
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.what);
		// The counts below are per case, so what the case before left behind has to go.
		_Rec.Events.clear();
		_Rec.Connected.clear();
		_Rec.Disconnected.clear();
		Warnings.clear();

		int raw = rawConnect(Port);
		ASSERT_GE(raw, 0);
		ASSERT_TRUE(pump({server.get()}, [&] { return _Rec.Connected.size() == 1; }));
		rawSend(raw, c.bytes);
		// No PING for Either: in the block cut short, its 17 bytes would be taken as more of the
		// 40 announced.
		if (c.outcome != Case::Either)
			rawSend(raw, pingBlock());
		if (c.outcome == Case::Kept)
		{
			ASSERT_TRUE(pump({server.get()}, [&] { return count("PING") == 1; }));
			EXPECT_TRUE(_Rec.Disconnected.empty());
		}
		else if (c.outcome == Case::Dropped)
		{
			ASSERT_TRUE(pump({server.get()}, [&] { return _Rec.Disconnected.size() == 1; }));
			EXPECT_EQ(count("PING"), 0u);
		}
		else
			pump(
			    {server.get()}, [] { return false; }, 300);
		if (c.warning)
		{
			EXPECT_TRUE(Warnings.contains(c.warning));
		}
		if (c.event)
		{
			EXPECT_EQ(count(c.event), 1u);
		}

		good->send(CMessage("PING"));
		// Read after the send but before any update, so the good client's PING cannot be in it
		// yet; in a Kept case the raw peer's PING is already counted.
		size_t before = count("PING");
		ASSERT_TRUE(pump({server.get(), good.get()}, [&] { return count("PING") == before + 1; }));
		EXPECT_TRUE(good->connected());
		::close(raw);
		// Wait for this peer's disconnection, or it would be recorded during the next case and
		// spoil its counts.
		ASSERT_TRUE(pump({server.get()}, [&] { return !_Rec.Disconnected.empty(); }));
	}
}

// The warning for an unknown name never carries bytes of the payload: a
// LOGIN whose name length runs over its fields would log the password.
TEST_F(CallbackTest, UnknownNameIsLoggedByItsLengthAndANamePrefix)
{
	CMessage login("LOGIN");
	std::string user = "alice", password = "Hunter2secret";
	login.serial(user, password);
	// The message is 40 bytes: 9 fixed, 5 of name, 4 + 5 and 4 + 13 of fields. The name length is
	// raised from 5 to 40 - 9 = 31, so the whole payload passes for name.
	std::vector<uint8> overrun = messageBytes(login);
	const uint32 nameLength = (uint32)overrun.size() - 9;
	for (int i = 0; i < 4; ++i)
		overrun[5 + i] = (uint8)(nameLength >> (8 * i));

	// The printed part of a name stops at the first byte that is not a name character, and after
	// 16 at the latest. In the first case the byte after LOGIN is the low byte of the user's
	// length, 5, so the output ends there.
	struct
	{
		const char *What;
		std::vector<uint8> Bytes;
		std::string Warning;
	} cases[] = {
	    {"name over a LOGIN's payload", overrun,
	     "no callback for the message 'LOGIN...' (name of " + std::to_string(nameLength) + " bytes)"},
	    {"long name of name characters", messageBytes(CMessage(std::string(40, 'A'))),
	     "no callback for the message '" + std::string(16, 'A') + "...' (name of 40 bytes)"},
	    {"short unknown name", messageBytes(CMessage("NOPE_2")),
	     "no callback for the message 'NOPE_2' (name of 6 bytes)"},
	    {"control byte first", messageBytes(CMessage("\x1b[2J")),
	     "no callback for the message '...' (name of 4 bytes)"},
	};
	auto server = makeServer();
	int raw = rawConnect(Port);
	ASSERT_GE(raw, 0);
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.What);
		Warnings.clear();
		// One connection serves all cases, so PINGs add up. Blocks are handled in order: once this
		// PING is counted, the warning for the block before it has been written.
		size_t before = count("PING");
		rawSend(raw, block(c.Bytes));
		rawSend(raw, pingBlock());
		ASSERT_TRUE(pump({server.get()}, [&] { return count("PING") == before + 1; }));
		EXPECT_TRUE(Warnings.contains(c.Warning)) << ::testing::PrintToString(Warnings.messages());
		for (const std::string &w : Warnings.messages())
		{
			EXPECT_EQ(w.find("Hunter2"), std::string::npos) << w;
			EXPECT_EQ(w.find("alice"), std::string::npos) << w;
			EXPECT_EQ(w.find(std::string(17, 'A')), std::string::npos) << w;
		}
	}
	::close(raw);
}

TEST_F(CallbackTest, BlockLimitIsTheReceiversChoice)
{
	// The limit counts the message without its four-byte block length. The first one fits exactly:
	// 9 fixed bytes + 3 of name + 4 of number + 4 of string length + 65516 of padding = 65536. The
	// second has one byte more and costs the connection.
	const uint32 limit = 64 * 1024;
	auto server = makeServer(limit);
	auto client = makeClient();
	// numMessage adds 3 + 4 + 4 + 4 header and field bytes to the padding.
	client->send(numMessage(1, limit - 3 - 9 - 8));
	client->flush();
	ASSERT_TRUE(pump({server.get()}, [&] { return _Rec.Numbers.size() == 1; }));
	EXPECT_TRUE(_Rec.Disconnected.empty());
	client->send(numMessage(2, limit - 3 - 9 - 8 + 1));
	client->flush();
	ASSERT_TRUE(pump({server.get()}, [&] { return _Rec.Disconnected.size() == 1; }));
	EXPECT_EQ(_Rec.Numbers, std::vector<uint32>{1});
	EXPECT_TRUE(Warnings.contains("over the limit of 65536 bytes"));
}

// The server hides the network layer's information lines with a filter on
// "LNET": every line the layer writes must carry it.
TEST_F(CallbackTest, NetworkLinesStartWithLnet)
{
	NLMISC::CMemDisplayer info;
	NLMISC::InfoLog->addDisplayer(&info);
	{
		// The ends live in an inner scope so that the lines they write on closing are still caught
		// by info.
		auto server = makeServer(1024);
		auto client = makeClient();
		client->send(CMessage("NOPE"));
		client->flush();
		int raw = rawConnect(Port);
		ASSERT_GE(raw, 0);
		rawSend(raw, {0, 0, 0, 0});
		rawSend(raw, block({0x7B, 0, 0, 0, 0x01, 0x40, 0, 0, 0, 'P'}));
		rawSend(raw, {0, 0, 0x10, 0});
		ASSERT_TRUE(pump({server.get(), client.get()}, [&] { return _Rec.Disconnected.size() == 1; }));
		client.reset();
		ASSERT_TRUE(pump({server.get()}, [&] { return _Rec.Disconnected.size() == 2; }));
		::close(raw);
	}
	// info is a local object: it has to leave the log before it is destroyed.
	NLMISC::InfoLog->removeDisplayer(&info);
	std::vector<std::string> lines = info.messages();
	for (const std::string &w : Warnings.messages())
		lines.push_back(w);
	// listening, two connections, closes, and the four warnings
	EXPECT_GE(lines.size(), 8u);
	for (const std::string &l : lines)
		EXPECT_EQ(l.rfind("LNET", 0), 0u) << l;
}

TEST_F(CallbackTest, ExceptionFromACallbackKeepsTheRestQueued)
{
	auto server = makeServer();
	auto client = makeClient();
	client->send(CMessage("THROW"));
	client->send(CMessage("PING"));
	client->flush();
	bool thrown = false;
	// The exception has to be caught around a single update(), hence this loop in place of pump().
	// The deadline ends it if THROW never arrives.
	auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (!thrown && std::chrono::steady_clock::now() < end)
	{
		try
		{
			server->update(0);
		}
		catch (const NLMISC::Exception &e)
		{
			EXPECT_STREQ(e.what(), "thrown by a callback");
			thrown = true;
		}
		waitNetworkActivity(5);
	}
	ASSERT_TRUE(thrown);
	ASSERT_TRUE(pump({server.get()}, [&] { return count("PING") == 1; }));
}

TEST_F(CallbackTest, ConnectAndListenFailuresThrow)
{
	auto server = makeServer();
	CCallbackServer second;
	EXPECT_THROW(second.init(Port), NLMISC::Exception);
	EXPECT_FALSE(second.connected());

	// A port nobody listens on.
	int fd = ::socket(AF_INET, SOCK_STREAM, 0);
	// Port 0 lets the system pick a free port. It is bound to learn its number, then closed
	// without ever listening, so connecting to it is refused.
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	::bind(fd, (sockaddr *)&a, sizeof(a));
	socklen_t len = sizeof(a);
	::getsockname(fd, (sockaddr *)&a, &len);
	uint16 closedPort = ntohs(a.sin_port);
	::close(fd);

	CCallbackClient client;
	try
	{
		client.connect(CInetAddress("127.0.0.1", closedPort));
		FAIL() << "connect did not throw";
	}
	catch (const NLMISC::Exception &e)
	{
		std::string what = e.what();
		EXPECT_EQ(what.rfind("Socket error: Connection to 127.0.0.1:" + std::to_string(closedPort) + " failed", 0), 0u)
		    << what;
	}
	EXPECT_FALSE(client.connected());
	// On a client that never connected, sending and updating must do nothing and not throw.
	client.send(CMessage("PING"));
	client.update(0);
	EXPECT_THROW(CInetAddress("no such host.invalid", 1), NLMISC::Exception);
}

}  // namespace
