// The relay between a client's socket and a server's, both of the test's own
// on ephemeral ports: nothing comes earlier than its direction's delay (or
// stall), the order of the bytes is kept, and the client's bytes are kept.
#include "testing/relay.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

double nowMs()
{
	return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A loopback listener on a port of the system's choice.
int listener(uint16_t &port)
{
	int l = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t n = sizeof a;
	if (l < 0 || bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(l, 4) != 0 ||
	    getsockname(l, reinterpret_cast<sockaddr *>(&a), &n) != 0)
		return -1;
	port = ntohs(a.sin_port);
	return l;
}

int connectTo(uint16_t port)
{
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_port = htons(port);
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
		return -1;
	return fd;
}

int acceptWithin(int l, int ms)
{
	pollfd p{l, POLLIN, 0};
	return poll(&p, 1, ms) == 1 ? accept(l, nullptr, nullptr) : -1;
}

// Sends the bytes 0, 1, ... count-1, one every 5 ms, from one end, and
// reads them at the other: each one's time from being sent to being read.
std::vector<double> lateness(int from, int to, int count, std::vector<uint8_t> &got)
{
	std::vector<double> sentAt, late;
	double deadline = nowMs() + 20000;
	size_t next = 0;
	while ((int)got.size() < count && nowMs() < deadline)
	{
		if ((int)next < count && (next == 0 || nowMs() - sentAt.back() >= 5))
		{
			uint8_t b = (uint8_t)next++;
			sentAt.push_back(nowMs());
			if (send(from, &b, 1, MSG_NOSIGNAL) != 1)
				break;
		}
		pollfd p{to, POLLIN, 0};
		if (poll(&p, 1, 1) != 1)
			continue;
		uint8_t buf[64];
		ssize_t n = recv(to, buf, sizeof buf, 0);
		if (n <= 0)
			break;
		for (ssize_t i = 0; i < n; ++i)
		{
			if (got.size() < sentAt.size())
				late.push_back(nowMs() - sentAt[got.size()]);
			got.push_back(buf[i]);
		}
	}
	return late;
}

}  // namespace

TEST(Relay, DelaysStallsKeepsTheOrderAndRecordsTheClient)
{
	struct
	{
		const char *What;
		CLinkConditions Link;
		double AtLeastMs;
	} rows[] = {
	    {"a delay", {60, 0, 0, -1}, 60},
	    {"a delay with jitter, no byte overtaking another", {40, 30, 0, -1}, 10},
	    {"every segment lost, resent after a given time", {0, 0, 1.0, 150}, 150},
	    {"every segment lost, resent after one retransmission time", {20, 0, 1.0, -1}, 20 + 200 + 40},
	};
	const int count = 8;
	for (const auto &r : rows)
	{
		SCOPED_TRACE(r.What);
		uint16_t serverPort = 0, clientPort = 0;
		int serverListener = listener(serverPort), clientListener = listener(clientPort);
		ASSERT_GE(serverListener, 0);
		ASSERT_GE(clientListener, 0);
		CRelay relay(r.Link, r.Link, serverPort, 7);
		ASSERT_TRUE(relay.start());
		ASSERT_TRUE(handOverListener(relay.handoverPath().c_str(), clientListener));
		close(clientListener);
		int client = connectTo(clientPort);
		ASSERT_GE(client, 0);
		int server = acceptWithin(serverListener, 10000);
		ASSERT_GE(server, 0);

		for (bool up : {true, false})
		{
			std::vector<uint8_t> got;
			std::vector<double> late = up ? lateness(client, server, count, got) : lateness(server, client, count, got);
			ASSERT_EQ(got.size(), size_t(count)) << (up ? "up" : "down");
			for (int i = 0; i < count; ++i)
			{
				EXPECT_EQ(got[size_t(i)], i) << (up ? "up" : "down");
				EXPECT_GE(late[size_t(i)], r.AtLeastMs - 0.5) << (up ? "up " : "down ") << i;
			}
		}
		if (r.Link.StallRate > 0)
		{
			EXPECT_GT(relay.stallsToServer(), 0);
			EXPECT_GT(relay.stallsToClient(), 0);
		}
		EXPECT_EQ(relay.connections(), 1);
		std::vector<std::vector<uint8_t>> recorded = relay.clientBytes();
		ASSERT_EQ(recorded.size(), 1u);
		EXPECT_EQ(recorded[0], std::vector<uint8_t>({0, 1, 2, 3, 4, 5, 6, 7}));
		close(client);
		close(server);
		close(serverListener);
		relay.stop();
	}
}
