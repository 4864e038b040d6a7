#include "nel/misc/debug.h"
#include "nel/misc/displayer.h"
#include "nel/net/callback_client.h"
#include "nel/net/callback_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <thread>

using namespace NLNET;

namespace
{

// What the callbacks saw, in order.
struct CRecord
{
	std::vector<std::string> Events;
	std::vector<TSockId> Connected, Disconnected;
	std::vector<uint32> Numbers;
	std::vector<std::thread::id> Threads;
	std::vector<std::string> DisconnectedAddress;
	CCallbackNetBase *Net = nullptr;
};
CRecord *Rec = nullptr;

void note(const std::string &e)
{
	Rec->Events.push_back(e);
	Rec->Threads.push_back(std::this_thread::get_id());
}

void cbPing(CMessage &, TSockId, CCallbackNetBase &)
{
	note("PING");
}
void cbNum(CMessage &msg, TSockId, CCallbackNetBase &)
{
	uint32 n;
	std::string pad;
	msg.serial(n, pad);
	Rec->Numbers.push_back(n);
	Rec->Threads.push_back(std::this_thread::get_id());
}
void cbLogin(CMessage &msg, TSockId, CCallbackNetBase &)
{
	std::string login, password;
	try
	{
		msg.serial(login, password);
		note("LOGIN " + login + " " + password);
	}
	catch (const NLMISC::EStreamOverflow &)
	{
		note("LOGIN overflow");
	}
}
void cbThrow(CMessage &, TSockId, CCallbackNetBase &)
{
	throw NLMISC::Exception("thrown by a callback");
}
void cbSecond(CMessage &, TSockId, CCallbackNetBase &)
{
	note("second PING callback");
}
void cbDrop(CMessage &, TSockId from, CCallbackNetBase &net)
{
	net.disconnect(from);
}

void cbConnect(TSockId from, void *)
{
	Rec->Connected.push_back(from);
	note("connect");
}
void cbDisconnect(TSockId from, void *)
{
	Rec->Disconnected.push_back(from);
	if (Rec->Net)
		Rec->DisconnectedAddress.push_back(Rec->Net->hostAddress(from).asString());
	note("disconnect");
}

const TCallbackItem Callbacks[] = {{"PING", cbPing},   {"NUM", cbNum},     {"LOGIN", cbLogin},
                                   {"THROW", cbThrow}, {"PING", cbSecond}, {"DROP", cbDrop}};

bool pump(std::initializer_list<CCallbackNetBase *> nets, const std::function<bool()> &done, int ms = 10000)
{
	auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
	while (std::chrono::steady_clock::now() < end)
	{
		for (CCallbackNetBase *n : nets)
			n->update(0);
		if (done())
			return true;
		waitNetworkActivity(5);
	}
	return done();
}

CMessage numMessage(uint32 n, size_t padding = 0)
{
	CMessage m("NUM");
	std::string pad(padding, 'x');
	m.serial(n, pad);
	return m;
}

std::vector<uint8> block(const std::vector<uint8> &msg)
{
	uint32 n = (uint32)msg.size();
	std::vector<uint8> b = {(uint8)(n >> 24), (uint8)(n >> 16), (uint8)(n >> 8), (uint8)n};
	for (uint8 c : msg)
		b.push_back(c);
	return b;
}

std::vector<uint8> messageBytes(const CMessage &m)
{
	return std::vector<uint8>(m.buffer(), m.buffer() + m.length());
}

std::vector<uint8> pingBlock()
{
	return block(messageBytes(CMessage("PING")));
}

int rawConnect(uint16 port, int rcvbuf = 0)
{
	int fd = ::socket(AF_INET, SOCK_STREAM, 0);
	if (rcvbuf)
		::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_port = htons(port);
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (::connect(fd, (sockaddr *)&a, sizeof(a)) != 0)
	{
		::close(fd);
		return -1;
	}
	return fd;
}

void rawSend(int fd, const std::vector<uint8> &b)
{
	size_t off = 0;
	while (off < b.size())
	{
		ssize_t n = ::send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
		if (n <= 0)
			return;
		off += (size_t)n;
	}
}

// Reads exactly n bytes or what came within the time-out.
std::vector<uint8> rawRead(int fd, size_t n, int ms = 5000)
{
	std::vector<uint8> r;
	auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
	while (r.size() < n && std::chrono::steady_clock::now() < end)
	{
		pollfd p{fd, POLLIN, 0};
		if (::poll(&p, 1, 10) <= 0)
			continue;
		uint8 buf[4096];
		ssize_t k = ::recv(fd, buf, std::min(sizeof(buf), n - r.size()), 0);
		if (k <= 0)
			break;
		r.insert(r.end(), buf, buf + k);
	}
	return r;
}

class CallbackTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		Rec = &_Rec;
		NLMISC::WarningLog->addDisplayer(&Warnings);
	}
	void TearDown() override
	{
		NLMISC::WarningLog->removeDisplayer(&Warnings);
		Rec = nullptr;
	}

	std::unique_ptr<CCallbackServer> makeServer(uint32 limit = DefaultMaxBlockSize)
	{
		auto s = std::make_unique<CCallbackServer>(limit);
		s->addCallbackArray(Callbacks, sizeof(Callbacks) / sizeof(Callbacks[0]));
		s->setConnectionCallback(cbConnect, nullptr);
		s->setDisconnectionCallback(cbDisconnect, nullptr);
		s->init(0);
		Port = s->listenAddress().port();
		_Rec.Net = s.get();
		return s;
	}

	std::unique_ptr<CCallbackClient> makeClient()
	{
		auto c = std::make_unique<CCallbackClient>();
		c->addCallbackArray(Callbacks, sizeof(Callbacks) / sizeof(Callbacks[0]));
		c->connect(CInetAddress("127.0.0.1", Port));
		return c;
	}

	size_t count(const std::string &e) const { return (size_t)std::count(_Rec.Events.begin(), _Rec.Events.end(), e); }

	NLMISC::CMemDisplayer Warnings;
	uint16 Port = 0;
	CRecord _Rec;
};

TEST_F(CallbackTest, BlocksOnTheStreamAreByteExact)
{
	auto server = makeServer();
	int raw = rawConnect(Port);
	ASSERT_GE(raw, 0);
	ASSERT_TRUE(pump({server.get()}, [&] { return _Rec.Connected.size() == 1; }));
	server->send(CMessage("PING"), _Rec.Connected[0]);
	server->update(0);
	std::vector<uint8> expected = {0x00, 0x00, 0x00, 0x0D, 0x7B, 0x00, 0x00, 0x00, 0x01,
	                               0x04, 0x00, 0x00, 0x00, 0x50, 0x49, 0x4E, 0x47};
	EXPECT_EQ(rawRead(raw, expected.size()), expected);
	::close(raw);

	// The client frames its output the same way.
	int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	ASSERT_EQ(::bind(lfd, (sockaddr *)&a, sizeof(a)), 0);
	ASSERT_EQ(::listen(lfd, 1), 0);
	socklen_t len = sizeof(a);
	::getsockname(lfd, (sockaddr *)&a, &len);
	CCallbackClient client;
	client.connect(CInetAddress("127.0.0.1", ntohs(a.sin_port)));
	int peer = ::accept(lfd, nullptr, nullptr);
	ASSERT_GE(peer, 0);
	CMessage login("LOGIN");
	std::string user = "bob", pass = "pw";
	login.serial(user, pass);
	client.send(login);
	client.flush();
	std::vector<uint8> loginBlock = {0,   0,   0, 24, 0x7B, 0, 0,   0,   1,   5, 0, 0, 0, 'L', 'O', 'G',
	                                 'I', 'N', 3, 0,  0,    0, 'b', 'o', 'b', 2, 0, 0, 0, 'p', 'w'};
	loginBlock[3] = (uint8)(loginBlock.size() - 4);
	EXPECT_EQ(rawRead(peer, loginBlock.size()), loginBlock);
	// Nothing is sent on connect: the login was the first byte on the stream.
	::close(peer);
	::close(lfd);
}

// Large blocks may go straight to the socket while small ones wait in the
// queue; against a peer whose buffer fills, the stream must still be every
// block whole and in order.
TEST_F(CallbackTest, MixedSizesKeepTheirBytesAgainstAFullSocket)
{
	auto server = makeServer();
	int raw = rawConnect(Port, 4096);
	ASSERT_GE(raw, 0);
	ASSERT_TRUE(pump({server.get()}, [&] { return _Rec.Connected.size() == 1; }));
	TSockId id = _Rec.Connected[0];
	// The first block, sent before the peer starts reading, cannot fit in the
	// socket's buffers; later ones meet the queue full, drained or
	// half-drained while the peer reads.
	const size_t sizes[] = {6000000, 10, 5000, 0, 9000, 4090, 200000, 7, 70000, 100000, 3, 12000, 50000, 6000};
	std::vector<CMessage> msgs;
	std::vector<std::vector<uint8>> blocks;
	size_t total = 0;
	for (size_t i = 0; i < sizeof(sizes) / sizeof(sizes[0]); ++i)
	{
		CMessage m("NUM");
		uint32 n = (uint32)i;
		std::string pad(sizes[i], '\0');
		for (size_t j = 0; j < pad.size(); ++j)
			pad[j] = (char)(i * 31 + j * 7 + (j >> 8));
		m.serial(n, pad);
		msgs.push_back(m);
		blocks.push_back(block(messageBytes(m)));
		total += blocks.back().size();
	}
	std::vector<uint8> got;
	std::atomic<bool> done{false};
	std::thread reader;
	for (size_t i = 0; i < msgs.size(); ++i)
	{
		server->send(msgs[i], id);
		if (i == 0)
			reader = std::thread(
			    [&]
			    {
				    got = rawRead(raw, total, 20000);
				    done = true;
			    });
		if (i % 2 == 1)
		{
			server->update(0);
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
	}
	std::vector<uint8> expected;
	for (auto &b : blocks)
		expected.insert(expected.end(), b.begin(), b.end());
	while (!done)
	{
		server->update(0);
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	reader.join();
	ASSERT_EQ(got.size(), expected.size());
	EXPECT_TRUE(got == expected) << "the stream differs from the blocks sent";
	EXPECT_TRUE(_Rec.Disconnected.empty());
	::close(raw);
}

TEST_F(CallbackTest, CallbacksRunOnlyInsideUpdateOnTheCallingThread)
{
	auto server = makeServer();
	auto client = makeClient();
	client->send(CMessage("PING"));
	client->send(numMessage(7));
	client->flush();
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
	const uint32 n = 3000;
	// Some blocks up to 70 KB so that they straddle reads; the whole burst
	// stays under the output bound.
	for (uint32 i = 0; i < n; ++i)
		client->send(numMessage(i, (i * 7919) % 70000 * (i % 50 == 0)));
	client->flush();
	ASSERT_TRUE(pump({server.get(), client.get()}, [&] { return _Rec.Numbers.size() == n; }));
	for (uint32 i = 0; i < n; ++i)
		ASSERT_EQ(_Rec.Numbers[i], i);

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
	server->send(numMessage(3), InvalidSockId);
	server->flush();
	std::vector<uint8> first = block(messageBytes(numMessage(1)));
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
		if (i % 2)
			msg = messageBytes(CMessage("LOGIN"));
		size_t extra = 1 + rng() % 200;
		for (size_t k = 0; k < extra; ++k)
			msg.push_back((uint8)rng());
		if (i % 3 == 0 && msg.size() > 8)
			msg[4] = 0x01;  // a long-format header with a random name length
		std::vector<uint8> b = block(msg);
		randomBlocks.insert(randomBlocks.end(), b.begin(), b.end());
	}

	CMessage hugeString("LOGIN");
	std::vector<uint8> hugeStringBytes = messageBytes(hugeString);
	for (uint8 b : std::vector<uint8>{0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b'})
		hugeStringBytes.push_back(b);

	CMessage unknown("NOPE\x01");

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
		_Rec.Events.clear();
		_Rec.Connected.clear();
		_Rec.Disconnected.clear();
		Warnings.clear();

		int raw = rawConnect(Port);
		ASSERT_GE(raw, 0);
		ASSERT_TRUE(pump({server.get()}, [&] { return _Rec.Connected.size() == 1; }));
		rawSend(raw, c.bytes);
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
		size_t before = count("PING");
		ASSERT_TRUE(pump({server.get(), good.get()}, [&] { return count("PING") == before + 1; }));
		EXPECT_TRUE(good->connected());
		::close(raw);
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
	std::vector<uint8> overrun = messageBytes(login);
	const uint32 nameLength = (uint32)overrun.size() - 9;
	for (int i = 0; i < 4; ++i)
		overrun[5 + i] = (uint8)(nameLength >> (8 * i));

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

TEST_F(CallbackTest, ReaderThatStopsIsDroppedWhileOthersKeepReceiving)
{
	auto server = makeServer();
	auto reader = makeClient();
	ASSERT_TRUE(pump({server.get()}, [&] { return _Rec.Connected.size() == 1; }));
	TSockId readerId = _Rec.Connected[0];
	int stuck = rawConnect(Port, 4096);
	ASSERT_GE(stuck, 0);
	ASSERT_TRUE(pump({server.get()}, [&] { return _Rec.Connected.size() == 2; }));
	TSockId stuckId = _Rec.Connected[1];

	// The reader is served all along, not once the stuck peer has gone: each
	// message reaches it before the next is sent, while the stuck peer's
	// queue grows until it overflows.
	uint32 sent = 0;
	for (; sent < 5000 && _Rec.Disconnected.empty(); ++sent)
	{
		CMessage m = numMessage(sent, 10 * 1024);
		server->send(m, readerId);
		server->send(m, stuckId);
		const uint32 due = sent + 1;
		ASSERT_TRUE(pump(
		    {server.get(), reader.get()}, [&] { return _Rec.Numbers.size() == due || !_Rec.Disconnected.empty(); },
		    30000))
		    << "message " << sent << " waits behind the stuck peer";
	}
	ASSERT_EQ(_Rec.Disconnected, std::vector<TSockId>{stuckId});
	EXPECT_TRUE(Warnings.contains("does not read its messages"));
	ASSERT_TRUE(pump({server.get(), reader.get()}, [&] { return _Rec.Numbers.size() == sent; }));
	for (uint32 i = 0; i < sent; ++i)
		ASSERT_EQ(_Rec.Numbers[i], i);
	EXPECT_TRUE(reader->connected());
	::close(stuck);
}

// A peer sending faster than update() handles waits in TCP instead of
// filling the receiver's memory, and nothing it sent is lost.
TEST_F(CallbackTest, ReceiverThatLagsPausesThePeer)
{
	auto server = makeServer();
	int raw = rawConnect(Port);
	ASSERT_GE(raw, 0);
	timeval tv{0, 500 * 1000};
	::setsockopt(raw, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
	const size_t cap = 150u * 1024 * 1024;
	size_t total = 0;
	uint32 whole = 0;
	while (total < cap)
	{
		std::vector<uint8> b = block(messageBytes(numMessage(whole, 64000)));
		ssize_t n = ::send(raw, b.data(), b.size(), MSG_NOSIGNAL);
		if (n > 0)
			total += (size_t)n;
		if (n != (ssize_t)b.size())
			break;  // the receiver stopped taking bytes
		++whole;
	}
	EXPECT_LT(total, cap) << "the receiver kept reading while nobody handled its messages";
	ASSERT_TRUE(pump(
	    {server.get()}, [&] { return _Rec.Numbers.size() == whole; }, 30000));
	for (uint32 i = 0; i < whole; ++i)
		ASSERT_EQ(_Rec.Numbers[i], i);
	EXPECT_TRUE(_Rec.Disconnected.empty());
	::close(raw);
}

TEST_F(CallbackTest, ArrivingMessageEndsTheActivityWait)
{
	auto server = makeServer();
	auto client = makeClient();
	ASSERT_TRUE(pump({server.get(), client.get()}, [&] { return _Rec.Connected.size() == 1; }));
	while (waitNetworkActivity(50))
		server->update(0);  // nothing left that could end the next wait early
	client->send(CMessage("PING"));
	client->flush();
	EXPECT_TRUE(waitNetworkActivity(20000)) << "the wait ran to its time-out";
	server->update(0);
	EXPECT_EQ(count("PING"), 1u);
}

TEST_F(CallbackTest, ConnectAndListenFailuresThrow)
{
	auto server = makeServer();
	CCallbackServer second;
	EXPECT_THROW(second.init(Port), NLMISC::Exception);
	EXPECT_FALSE(second.connected());

	// A port nobody listens on.
	int fd = ::socket(AF_INET, SOCK_STREAM, 0);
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
	client.send(CMessage("PING"));
	client.update(0);
	EXPECT_THROW(CInetAddress("no such host.invalid", 1), NLMISC::Exception);
}

}  // namespace
