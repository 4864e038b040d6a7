// Network benchmark: the game's own traffic. Every 100 ms each of N loopback
// clients gets that tick's UPDATE (the real size for N players: 18 bytes and
// 41 per player, 674, 2,642 and 10,473 bytes for 16, 64 and 255) and its
// DEBUG (50 bytes). Three senders take turns, one 100 ms round each, so a
// drift of the machine touches all of them alike:
// - the baseline: a minimal sender writing the bytes with plain blocking send();
// - the game: the callback server inside the service loop, as the server
//   runs it (UPDATE sent and flushed per client, the DEBUGs queued and
//   written by the next update, 1 ms waits for network activity between);
// - the callback server paced: the same sends, then asleep until the next
//   round, which shows what the service loop's wake-ups cost on their own.
// The clients are a separate process reading with epoll, connected to both
// servers, and measure each message's delivery delay.
//
// Usage: nel_net_bench [seconds per sender, default 5] [client counts..., default 16 64 255]

#include "nel/misc/debug.h"
#include "nel/net/callback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace NLNET;

namespace
{

const int WarmupRounds = 5;
const int64_t RoundNs = 100 * 1000000LL;
// DEBUG: the header (placeholder, format, name length, "DEBUG") and nine floats.
const uint32 DebugLength = 4 + 1 + 4 + 5 + 9 * 4;

enum TMode
{
	Baseline,
	ServiceLoop,
	Paced,
	ModeCount
};
const char *const ModeNames[ModeCount] = {"baseline, blocking send", "game: service loop", "callback server, paced"};

// The server's UPDATE: interval, count, and one 41-byte entry per player.
uint32 updateLength(int players)
{
	return 4 + 1 + 4 + 6 + 2 + 1 + 41 * (uint32)players;
}

int64_t nowNs()
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (int64_t)t.tv_sec * 1000000000LL + t.tv_nsec;
}

double processCpuMs()
{
	rusage u;
	getrusage(RUSAGE_SELF, &u);
	return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double threadCpuMs()
{
	timespec t;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
	return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// A message of exactly length bytes whose payload starts with the mode,
// the round and the send time.
CMessage makeMessage(const char *name, uint32 length, uint32 mode, uint32 round, int64_t ts)
{
	CMessage m(name);
	uint32 lo = (uint32)ts, hi = (uint32)((uint64_t)ts >> 32);
	m.serial(mode, round, lo, hi);
	std::string pad(length - m.length() - 4, 'p');
	m.serial(pad);
	return m;
}

struct CDelay
{
	uint32 Count = 0;  // past the warm-up
	double SumMs = 0, MaxMs = 0;
	void add(double ms)
	{
		++Count;
		SumMs += ms;
		MaxMs = std::max(MaxMs, ms);
	}
};

// One client's view of one sender.
struct CClientStat
{
	uint32 Received = 0;  // messages, warm-up included
	CDelay Update;        // round start to the UPDATE read
	CDelay Tick;          // round start to the DEBUG read: the whole tick
};

// ------------------------------------------------------------------ clients

// Child process: connects n sockets to each of the two ports, reads until
// every socket has had what it is due or the deadline passes, writes the
// stats (client-major, then mode) to resultFd.
[[noreturn]] void receiverMain(int portFd, int resultFd, int n, int rounds)
{
	uint16 ports[2] = {0, 0};
	if (::read(portFd, ports, sizeof(ports)) != sizeof(ports))
		::_exit(2);
	const int sockets = 2 * n;
	std::vector<int> fds(sockets, -1);
	for (int i = 0; i < sockets; ++i)
	{
		int fd = ::socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_port = htons(ports[i < n ? 0 : 1]);
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		if (fd < 0 || ::connect(fd, (sockaddr *)&a, sizeof(a)) != 0)
		{
			std::perror("bench client connect");
			::_exit(2);
		}
		fds[i] = fd;
	}
	int ep = epoll_create1(0);
	for (int i = 0; i < sockets; ++i)
	{
		epoll_event ev{};
		ev.events = EPOLLIN;
		ev.data.u32 = (uint32)i;
		epoll_ctl(ep, EPOLL_CTL_ADD, fds[i], &ev);
	}
	// The baseline's sockets get one sender's rounds, the callback server's two.
	std::vector<CClientStat> stats((size_t)n * ModeCount);
	std::vector<uint32> received(sockets, 0);
	std::vector<std::vector<uint8>> bufs(sockets, std::vector<uint8>(1 << 16));
	std::vector<size_t> lens(sockets, 0);
	int complete = 0;
	const int64_t deadline = nowNs() + (int64_t)rounds * ModeCount * RoundNs + 20LL * 1000000000LL;
	std::vector<epoll_event> events(sockets);
	while (complete < sockets && nowNs() < deadline)
	{
		int k = epoll_wait(ep, events.data(), sockets, 100);
		for (int e = 0; e < k; ++e)
		{
			int i = (int)events[e].data.u32;
			const uint32 due = (uint32)rounds * 2 * (i < n ? 1 : 2);
			std::vector<uint8> &b = bufs[i];
			ssize_t r = ::recv(fds[i], b.data() + lens[i], b.size() - lens[i], MSG_DONTWAIT);
			if (r <= 0)
			{
				if (r == 0 || (errno != EAGAIN && errno != EINTR))
				{
					epoll_ctl(ep, EPOLL_CTL_DEL, fds[i], nullptr);
					++complete;  // lost: counted as behind
				}
				continue;
			}
			int64_t now = nowNs();
			lens[i] += (size_t)r;
			size_t pos = 0;
			while (lens[i] - pos >= 4)
			{
				uint32 len =
				    ((uint32)b[pos] << 24) | ((uint32)b[pos + 1] << 16) | ((uint32)b[pos + 2] << 8) | b[pos + 3];
				if (lens[i] - pos - 4 < len)
					break;
				const uint8 *msg = b.data() + pos + 4;
				uint32 nameLen;
				std::memcpy(&nameLen, msg + 5, 4);
				const uint8 *p = msg + 9 + nameLen;
				uint32 mode, round, lo, hi;
				std::memcpy(&mode, p, 4);
				std::memcpy(&round, p + 4, 4);
				std::memcpy(&lo, p + 8, 4);
				std::memcpy(&hi, p + 12, 4);
				if (mode < ModeCount)
				{
					int64_t ts = (int64_t)(((uint64_t)hi << 32) | lo);
					CClientStat &s = stats[(size_t)(i % n) * ModeCount + mode];
					++s.Received;
					if ((int)round >= WarmupRounds)
					{
						double ms = (now - ts) / 1e6;
						(nameLen == 6 ? s.Update : s.Tick).add(ms);
					}
				}
				if (++received[i] == due)
					++complete;
				pos += 4 + len;
			}
			std::memmove(b.data(), b.data() + pos, lens[i] - pos);
			lens[i] -= pos;
		}
	}
	ssize_t w = ::write(resultFd, stats.data(), sizeof(CClientStat) * stats.size());
	::_exit(w == (ssize_t)(sizeof(CClientStat) * stats.size()) ? 0 : 2);
}

struct CReceiver
{
	pid_t Pid = -1;
	int PortFd = -1, ResultFd = -1;

	void start(int n, int rounds)
	{
		int portPipe[2], resultPipe[2];
		if (::pipe(portPipe) != 0 || ::pipe(resultPipe) != 0)
			std::exit(1);
		Pid = ::fork();
		if (Pid == 0)
		{
			::close(portPipe[1]);
			::close(resultPipe[0]);
			receiverMain(portPipe[0], resultPipe[1], n, rounds);
		}
		::close(portPipe[0]);
		::close(resultPipe[1]);
		PortFd = portPipe[1];
		ResultFd = resultPipe[0];
	}
	void tellPorts(uint16 baseline, uint16 server)
	{
		uint16 ports[2] = {baseline, server};
		if (::write(PortFd, ports, sizeof(ports)) != sizeof(ports))
			std::exit(1);
	}
	bool resultReady()
	{
		pollfd p{ResultFd, POLLIN, 0};
		return ::poll(&p, 1, 0) > 0;
	}
	std::vector<CClientStat> finish(int n)
	{
		std::vector<CClientStat> stats((size_t)n * ModeCount);
		size_t want = sizeof(CClientStat) * stats.size(), got = 0;
		while (got < want)
		{
			ssize_t r = ::read(ResultFd, (char *)stats.data() + got, want - got);
			if (r <= 0)
				break;
			got += (size_t)r;
		}
		int status = 0;
		::waitpid(Pid, &status, 0);
		::close(PortFd);
		::close(ResultFd);
		if (got != want)
			std::fprintf(stderr, "clients gave no result\n");
		return stats;
	}
};

// ------------------------------------------------------------------ senders

std::vector<TSockId> *Connected = nullptr;
void onConnect(TSockId from, void *)
{
	Connected->push_back(from);
}

void sleepUntil(int64_t ns)
{
	timespec t{(time_t)(ns / 1000000000LL), (long)(ns % 1000000000LL)};
	clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
}

void blockingSend(int fd, const CMessage &m)
{
	uint32 len = m.length();
	uint8 prefix[4] = {(uint8)(len >> 24), (uint8)(len >> 16), (uint8)(len >> 8), (uint8)len};
	std::vector<uint8> block(prefix, prefix + 4);
	block.insert(block.end(), m.buffer(), m.buffer() + len);
	size_t off = 0;
	while (off < block.size())
	{
		ssize_t w = ::send(fd, block.data() + off, block.size() - off, MSG_NOSIGNAL);
		if (w <= 0)
			break;
		off += (size_t)w;
	}
}

struct CCost
{
	double CpuMs = 0;   // whole process over the round, network threads included
	double SendMs = 0;  // the sending thread while it sends
	int Rounds = 0;
};

struct CResult
{
	CCost Cost[ModeCount];
	std::vector<CClientStat> Clients;
};

CResult runAll(int n, int rounds)
{
	const uint32 updateLen = updateLength(n);
	CReceiver rx;
	rx.start(n, rounds);  // before the server's threads exist

	int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
	int one = 1;
	::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_ANY);
	if (::bind(lfd, (sockaddr *)&a, sizeof(a)) != 0 || ::listen(lfd, 512) != 0)
		std::exit(1);
	socklen_t al = sizeof(a);
	::getsockname(lfd, (sockaddr *)&a, &al);

	CResult result;
	std::vector<TSockId> ids;
	Connected = &ids;
	CCallbackServer server;
	server.setConnectionCallback(onConnect, nullptr);
	server.init(0);
	rx.tellPorts(ntohs(a.sin_port), server.listenAddress().port());

	std::vector<int> socks;
	while ((int)socks.size() < n)
	{
		int fd = ::accept(lfd, nullptr, nullptr);
		if (fd < 0)
			continue;
		::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
		socks.push_back(fd);
	}
	while ((int)ids.size() < n)
	{
		server.update(0);
		waitNetworkActivity(1);
	}

	int64_t next = nowNs();
	for (int period = 0; period < rounds * ModeCount; ++period)
	{
		const TMode mode = (TMode)(period % ModeCount);
		const uint32 round = (uint32)(period / ModeCount);
		const bool measured = round >= (uint32)WarmupRounds;
		sleepUntil(next);
		next += RoundNs;
		const double cpu0 = processCpuMs(), t0 = threadCpuMs();
		const int64_t ts = nowNs();
		CMessage update = makeMessage("UPDATE", updateLen, mode, round, ts);
		CMessage debug = makeMessage("DEBUG", DebugLength, mode, round, ts);
		double sendMs = 0;
		if (mode == Baseline)
		{
			for (int fd : socks)
				blockingSend(fd, update);
			for (int fd : socks)
				blockingSend(fd, debug);
			sendMs = threadCpuMs() - t0;
			sleepUntil(next);
		}
		else
		{
			// As the server's tick: UPDATE sent and flushed to each, then the
			// DEBUGs queued, written by the next network update.
			for (TSockId id : ids)
			{
				server.send(update, id, true);
				server.flush(id);
			}
			for (TSockId id : ids)
				server.send(debug, id);
			server.update(0);
			sendMs = threadCpuMs() - t0;
			if (mode == Paced)
				sleepUntil(next);
			else
				while (nowNs() < next)
				{
					server.update(0);
					waitNetworkActivity(1);
				}
		}
		if (measured)
		{
			CCost &c = result.Cost[mode];
			c.CpuMs += processCpuMs() - cpu0;
			c.SendMs += sendMs;
			++c.Rounds;
		}
	}
	// The last messages may still be on their way.
	while (!rx.resultReady())
	{
		server.update(0);
		waitNetworkActivity(1);
	}
	result.Clients = rx.finish(n);
	Connected = nullptr;
	for (int fd : socks)
		::close(fd);
	::close(lfd);
	return result;
}

// ---------------------------------------------------------------- report

struct CSummary
{
	double UpdateMeanMs = 0, UpdateMaxMs = 0, TickMeanMs = 0, TickMaxMs = 0, WorstClientTickMeanMs = 0;
	int Behind = 0;
};

CSummary summarise(const CResult &r, TMode mode, int n, int rounds)
{
	CSummary s;
	double us = 0, ts = 0;
	uint64_t uc = 0, tc = 0;
	for (int i = 0; i < n; ++i)
	{
		const CClientStat &c = r.Clients[(size_t)i * ModeCount + mode];
		us += c.Update.SumMs;
		uc += c.Update.Count;
		ts += c.Tick.SumMs;
		tc += c.Tick.Count;
		s.UpdateMaxMs = std::max(s.UpdateMaxMs, c.Update.MaxMs);
		s.TickMaxMs = std::max(s.TickMaxMs, c.Tick.MaxMs);
		if (c.Tick.Count)
			s.WorstClientTickMeanMs = std::max(s.WorstClientTickMeanMs, c.Tick.SumMs / c.Tick.Count);
		// Behind: a message missing, or a tick that took longer than a round.
		if ((int)c.Received < 2 * rounds || c.Tick.MaxMs > RoundNs / 1e6)
			++s.Behind;
	}
	s.UpdateMeanMs = uc ? us / (double)uc : 0;
	s.TickMeanMs = tc ? ts / (double)tc : 0;
	return s;
}

void raiseFileLimit(int n)
{
	rlimit r;
	getrlimit(RLIMIT_NOFILE, &r);
	rlim_t want = (rlim_t)(2 * n + 64);
	if (r.rlim_cur < want)
	{
		r.rlim_cur = std::min(r.rlim_max, std::max(want, r.rlim_cur));
		if (setrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur < want)
			std::fprintf(stderr, "warning: open-file limit %lu is low for %d clients\n", (unsigned long)r.rlim_cur, n);
	}
}

}  // namespace

int main(int argc, char **argv)
{
	int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
	std::vector<int> counts;
	for (int i = 2; i < argc; ++i)
		counts.push_back(std::min(255, std::max(1, std::atoi(argv[i]))));
	if (counts.empty())
		counts = {16, 64, 255};
	const int rounds = WarmupRounds + seconds * 10;

	std::printf("Network benchmark: each tick an UPDATE of the real size and a %u-byte DEBUG to every client;\n"
	            "the three senders take turns, a 100 ms round each, %d measured rounds (%d warm-up) per sender\n",
	            DebugLength, rounds - WarmupRounds, WarmupRounds);
	std::printf("cpu/round: process CPU time (user+system, all threads) over the 100 ms round; send: the sending "
	            "thread while it sends;\nUPDATE and tick delay: round start to the client's read of the UPDATE and "
	            "of the DEBUG\n\n");
	for (int n : counts)
	{
		raiseFileLimit(2 * n);
		CResult r = runAll(n, rounds);
		std::printf("%d clients, UPDATE %u bytes\n", n, updateLength(n));
		for (int m = 0; m < ModeCount; ++m)
		{
			const CCost &c = r.Cost[m];
			CSummary s = summarise(r, (TMode)m, n, rounds);
			double rn = c.Rounds ? c.Rounds : 1;
			std::printf("  %-26s cpu/round %.3f ms  send %.3f ms  UPDATE delay mean %.3f max %.3f ms  "
			            "tick delay mean %.3f max %.3f ms  worst client mean %.3f ms  behind %d\n",
			            ModeNames[m], c.CpuMs / rn, c.SendMs / rn, s.UpdateMeanMs, s.UpdateMaxMs, s.TickMeanMs,
			            s.TickMaxMs, s.WorstClientTickMeanMs, s.Behind);
		}
		auto ratio = [&](TMode m, bool cpu)
		{
			const CCost &a = r.Cost[m], &b = r.Cost[Baseline];
			double x = cpu ? a.CpuMs : a.SendMs, y = cpu ? b.CpuMs : b.SendMs;
			return y > 0 ? x / y : 0.0;
		};
		std::printf("  game / baseline: cpu/round %.2f (aim 1.5), send %.2f;  paced / baseline: cpu/round %.2f, "
		            "send %.2f\n\n",
		            ratio(ServiceLoop, true), ratio(ServiceLoop, false), ratio(Paced, true), ratio(Paced, false));
		std::fflush(stdout);
	}
	return 0;
}
