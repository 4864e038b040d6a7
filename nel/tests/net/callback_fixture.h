// The callback server and client on loopback: what their callbacks saw,
// and raw sockets that speak the block format by hand.
#pragma once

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
inline CRecord *Rec = nullptr;

inline void note(const std::string &e)
{
	Rec->Events.push_back(e);
	Rec->Threads.push_back(std::this_thread::get_id());
}

inline void cbPing(CMessage &, TSockId, CCallbackNetBase &)
{
	note("PING");
}
inline void cbNum(CMessage &msg, TSockId, CCallbackNetBase &)
{
	uint32 n;
	std::string pad;
	msg.serial(n, pad);
	Rec->Numbers.push_back(n);
	Rec->Threads.push_back(std::this_thread::get_id());
}
inline void cbLogin(CMessage &msg, TSockId, CCallbackNetBase &)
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
inline void cbThrow(CMessage &, TSockId, CCallbackNetBase &)
{
	throw NLMISC::Exception("thrown by a callback");
}
inline void cbSecond(CMessage &, TSockId, CCallbackNetBase &)
{
	note("second PING callback");
}
inline void cbDrop(CMessage &, TSockId from, CCallbackNetBase &net)
{
	net.disconnect(from);
}

inline void cbConnect(TSockId from, void *)
{
	Rec->Connected.push_back(from);
	note("connect");
}
inline void cbDisconnect(TSockId from, void *)
{
	Rec->Disconnected.push_back(from);
	if (Rec->Net)
		Rec->DisconnectedAddress.push_back(Rec->Net->hostAddress(from).asString());
	note("disconnect");
}

inline const TCallbackItem Callbacks[] = {{"PING", cbPing},   {"NUM", cbNum},     {"LOGIN", cbLogin},
                                          {"THROW", cbThrow}, {"PING", cbSecond}, {"DROP", cbDrop}};

inline bool pump(std::initializer_list<CCallbackNetBase *> nets, const std::function<bool()> &done, int ms = 10000)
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

inline CMessage numMessage(uint32 n, size_t padding = 0)
{
	CMessage m("NUM");
	std::string pad(padding, 'x');
	m.serial(n, pad);
	return m;
}

inline std::vector<uint8> block(const std::vector<uint8> &msg)
{
	uint32 n = (uint32)msg.size();
	std::vector<uint8> b = {(uint8)(n >> 24), (uint8)(n >> 16), (uint8)(n >> 8), (uint8)n};
	for (uint8 c : msg)
		b.push_back(c);
	return b;
}

inline std::vector<uint8> messageBytes(const CMessage &m)
{
	return std::vector<uint8>(m.buffer(), m.buffer() + m.length());
}

inline std::vector<uint8> pingBlock()
{
	return block(messageBytes(CMessage("PING")));
}

inline int rawConnect(uint16 port, int rcvbuf = 0)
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

inline void rawSend(int fd, const std::vector<uint8> &b)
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
inline std::vector<uint8> rawRead(int fd, size_t n, int ms = 5000)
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
