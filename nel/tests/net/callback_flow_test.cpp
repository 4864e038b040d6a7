// Flow on the stream: exact bytes against full sockets, a peer that stops
// reading, a receiver that lags, and the activity wait.
#include "callback_fixture.h"

namespace
{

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

}  // namespace
