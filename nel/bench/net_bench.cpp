// Network benchmark: a server sends one 10.5 KB message to each of N loopback
// clients ten times a second: first a minimal sender writing the bytes with
// plain blocking send(), then the callback server (a send and a flush per
// client each round, as the game does). The clients are a separate process reading with
// epoll, the same for every run, and measure each message's delivery delay.
// The callback server runs twice: paced like the baseline (sleeping until
// the next round) and inside the service loop, whose 1 ms wake-ups cost
// CPU of their own while idle.
//
// Usage: nel_net_bench [seconds per run, default 5] [client counts..., default 16 64 255]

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

namespace {

const uint32 MessageLength = 10752; // 10.5 KB, header included
const int WarmupRounds = 5;
const int64_t RoundNs = 100 * 1000000LL;
const size_t HeaderLength = 4 + 1 + 4 + 6; // placeholder, format, name length, "UPDATE"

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

CMessage makeMessage(uint32 round)
{
	CMessage m("UPDATE");
	int64_t ts = nowNs();
	uint32 lo = (uint32)ts, hi = (uint32)((uint64_t)ts >> 32);
	m.serial(round, lo, hi);
	std::string pad(MessageLength - m.length() - 4, 'p');
	m.serial(pad);
	return m;
}

struct CClientStat
{
	uint32 Count = 0;    // messages received, warm-up included
	uint32 Measured = 0; // messages past the warm-up
	double SumMs = 0, MaxMs = 0;
};

// ------------------------------------------------------------------ clients

// Child process: connects n sockets, reads until every socket has had
// `rounds` messages or the deadline passes, writes the stats to resultFd.
[[noreturn]] void receiverMain(int portFd, int resultFd, int n, int rounds)
{
	uint16 port = 0;
	if (::read(portFd, &port, sizeof(port)) != sizeof(port))
		::_exit(2);
	std::vector<int> fds(n, -1);
	for (int i = 0; i < n; ++i)
	{
		int fd = ::socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_port = htons(port);
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		if (fd < 0 || ::connect(fd, (sockaddr *)&a, sizeof(a)) != 0)
		{
			std::perror("bench client connect");
			::_exit(2);
		}
		fds[i] = fd;
	}
	int ep = epoll_create1(0);
	for (int i = 0; i < n; ++i)
	{
		epoll_event ev{};
		ev.events = EPOLLIN;
		ev.data.u32 = (uint32)i;
		epoll_ctl(ep, EPOLL_CTL_ADD, fds[i], &ev);
	}
	std::vector<CClientStat> stats(n);
	std::vector<std::vector<uint8>> bufs(n, std::vector<uint8>(4 * MessageLength));
	std::vector<size_t> lens(n, 0);
	int complete = 0;
	const int64_t deadline = nowNs() + (int64_t)rounds * RoundNs + 20LL * 1000000000LL;
	std::vector<epoll_event> events(n);
	while (complete < n && nowNs() < deadline)
	{
		int k = epoll_wait(ep, events.data(), n, 100);
		for (int e = 0; e < k; ++e)
		{
			int i = (int)events[e].data.u32;
			std::vector<uint8> &b = bufs[i];
			ssize_t r = ::recv(fds[i], b.data() + lens[i], b.size() - lens[i], MSG_DONTWAIT);
			if (r <= 0)
			{
				if (r == 0 || (errno != EAGAIN && errno != EINTR))
				{
					epoll_ctl(ep, EPOLL_CTL_DEL, fds[i], nullptr);
					++complete; // lost: counted as behind
				}
				continue;
			}
			int64_t now = nowNs();
			lens[i] += (size_t)r;
			size_t pos = 0;
			while (lens[i] - pos >= 4)
			{
				uint32 len = ((uint32)b[pos] << 24) | ((uint32)b[pos + 1] << 16) | ((uint32)b[pos + 2] << 8) | b[pos + 3];
				if (lens[i] - pos - 4 < len)
					break;
				const uint8 *p = b.data() + pos + 4 + HeaderLength;
				uint32 round, lo, hi;
				std::memcpy(&round, p, 4);
				std::memcpy(&lo, p + 4, 4);
				std::memcpy(&hi, p + 8, 4);
				int64_t ts = (int64_t)(((uint64_t)hi << 32) | lo);
				CClientStat &s = stats[i];
				++s.Count;
				if ((int)round >= WarmupRounds)
				{
					double ms = (now - ts) / 1e6;
					++s.Measured;
					s.SumMs += ms;
					s.MaxMs = std::max(s.MaxMs, ms);
				}
				if ((int)s.Count == rounds)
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
	void tellPort(uint16 port)
	{
		if (::write(PortFd, &port, sizeof(port)) != sizeof(port))
			std::exit(1);
	}
	bool resultReady()
	{
		pollfd p{ResultFd, POLLIN, 0};
		return ::poll(&p, 1, 0) > 0;
	}
	std::vector<CClientStat> finish(int n)
	{
		std::vector<CClientStat> stats(n);
		size_t want = sizeof(CClientStat) * n, got = 0;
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

struct CRun
{
	double CpuPerRoundMs = 0;   // whole process, between rounds included
	double SendPerRoundMs = 0;  // the sending thread during the round
	std::vector<CClientStat> Clients;
};

// ----------------------------------------------------------------- baseline

CRun runBaseline(int n, int rounds)
{
	CReceiver rx;
	rx.start(n, rounds);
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
	rx.tellPort(ntohs(a.sin_port));
	std::vector<int> socks;
	while ((int)socks.size() < n)
	{
		int fd = ::accept(lfd, nullptr, nullptr);
		if (fd < 0)
			continue;
		::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
		socks.push_back(fd);
	}

	CRun run;
	double cpuStart = 0, sendMs = 0;
	int64_t next = nowNs();
	for (int round = 0; round < rounds; ++round)
	{
		timespec t{(time_t)(next / 1000000000LL), (long)(next % 1000000000LL)};
		clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
		if (round == WarmupRounds)
			cpuStart = processCpuMs();
		double t0 = threadCpuMs();
		CMessage m = makeMessage((uint32)round);
		uint8 prefix[4] = {(uint8)(m.length() >> 24), (uint8)(m.length() >> 16), (uint8)(m.length() >> 8), (uint8)m.length()};
		std::vector<uint8> blockBytes(prefix, prefix + 4);
		blockBytes.insert(blockBytes.end(), m.buffer(), m.buffer() + m.length());
		for (int fd : socks)
		{
			size_t off = 0;
			while (off < blockBytes.size())
			{
				ssize_t w = ::send(fd, blockBytes.data() + off, blockBytes.size() - off, MSG_NOSIGNAL);
				if (w <= 0)
					break;
				off += (size_t)w;
			}
		}
		if (round >= WarmupRounds)
			sendMs += threadCpuMs() - t0;
		next += RoundNs;
	}
	const int measured = rounds - WarmupRounds;
	run.CpuPerRoundMs = (processCpuMs() - cpuStart) / measured;
	run.SendPerRoundMs = sendMs / measured;
	run.Clients = rx.finish(n);
	for (int fd : socks)
		::close(fd);
	::close(lfd);
	return run;
}

// ------------------------------------------------------- callback server

std::vector<TSockId> *Connected = nullptr;
void onConnect(TSockId from, void *) { Connected->push_back(from); }

// serviceLoop: the game's loop (update(0), then a wait of at most 1 ms for
// network activity). Otherwise the sender sleeps until the next round, as
// the baseline does, so the two costs compare directly.
CRun runServer(int n, int rounds, bool serviceLoop)
{
	CReceiver rx;
	rx.start(n, rounds); // before the server's thread exists
	CRun run;
	{
		std::vector<TSockId> ids;
		Connected = &ids;
		CCallbackServer server;
		server.setConnectionCallback(onConnect, nullptr);
		server.init(0);
		rx.tellPort(server.listenAddress().port());
		while ((int)ids.size() < n)
		{
			server.update(0);
			waitNetworkActivity(1);
		}

		double cpuStart = 0, sendMs = 0, cpuEnd = 0;
		int64_t next = nowNs();
		int round = 0;
		for (;;)
		{
			server.update(0);
			if (round < rounds && nowNs() >= next)
			{
				if (round == WarmupRounds)
					cpuStart = processCpuMs();
				double t0 = threadCpuMs();
				CMessage m = makeMessage((uint32)round);
				for (TSockId id : ids)
				{
					server.send(m, id);
					server.flush(id);
				}
				if (round >= WarmupRounds)
					sendMs += threadCpuMs() - t0;
				next += RoundNs;
				++round;
				if (round == rounds)
					cpuEnd = processCpuMs();
			}
			if (round == rounds && rx.resultReady())
				break;
			if (serviceLoop || round == rounds)
				waitNetworkActivity(1);
			else
			{
				timespec t{(time_t)(next / 1000000000LL), (long)(next % 1000000000LL)};
				clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
			}
		}
		const int measured = rounds - WarmupRounds;
		// Up to the last round's start plus one period, as for the baseline.
		run.CpuPerRoundMs = (cpuEnd - cpuStart) / measured;
		run.SendPerRoundMs = sendMs / measured;
		run.Clients = rx.finish(n);
		Connected = nullptr;
	}
	return run;
}

// ---------------------------------------------------------------- report

struct CSummary
{
	double MeanMs = 0, WorstMaxMs = 0, WorstMeanMs = 0;
	int Behind = 0;
};

CSummary summarise(const CRun &run, int rounds)
{
	CSummary s;
	double sum = 0;
	uint64_t count = 0;
	for (const CClientStat &c : run.Clients)
	{
		sum += c.SumMs;
		count += c.Measured;
		s.WorstMaxMs = std::max(s.WorstMaxMs, c.MaxMs);
		if (c.Measured)
			s.WorstMeanMs = std::max(s.WorstMeanMs, c.SumMs / c.Measured);
		// Behind: a message missing, or one that took longer than a round.
		if ((int)c.Count < rounds || c.MaxMs > RoundNs / 1e6)
			++s.Behind;
	}
	s.MeanMs = count ? sum / (double)count : 0;
	return s;
}

void printClients(const char *label, const CRun &run)
{
	std::printf("    per-client delay max/mean ms, %s:", label);
	for (size_t i = 0; i < run.Clients.size(); ++i)
	{
		const CClientStat &c = run.Clients[i];
		if (i % 8 == 0)
			std::printf("\n     ");
		std::printf(" %3zu:%.2f/%.2f", i, c.MaxMs, c.Measured ? c.SumMs / c.Measured : 0.0);
	}
	std::printf("\n");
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

} // namespace

int main(int argc, char **argv)
{
	int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
	std::vector<int> counts;
	for (int i = 2; i < argc; ++i)
		counts.push_back(std::max(1, std::atoi(argv[i])));
	if (counts.empty())
		counts = {16, 64, 255};
	const int rounds = WarmupRounds + seconds * 10;

	std::printf("Network benchmark: a %u-byte message to each client every 100 ms, %d measured rounds "
	            "(%d warm-up) per run\n",
	            MessageLength, rounds - WarmupRounds, WarmupRounds);
	std::printf("cpu/round: process CPU time (user+system, all threads) per round; send: the sending thread "
	            "during the round; delay: send start of the round to the last byte read by the client\n\n");
	for (int n : counts)
	{
		raiseFileLimit(n);
		CRun base = runBaseline(n, rounds);
		CRun paced = runServer(n, rounds, false);
		CRun loop = runServer(n, rounds, true);
		std::printf("%d clients\n", n);
		auto line = [&](const char *label, const CRun &r) {
			CSummary s = summarise(r, rounds);
			std::printf("  %-32s cpu/round %.3f ms  send %.3f ms  delay mean %.3f ms  worst client max %.3f ms "
			            "mean %.3f ms  behind %d\n",
			            label, r.CpuPerRoundMs, r.SendPerRoundMs, s.MeanMs, s.WorstMaxMs, s.WorstMeanMs, s.Behind);
		};
		auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
		line("baseline, blocking send", base);
		line("CCallbackServer, paced", paced);
		line("CCallbackServer, service loop", loop);
		std::printf("  ratio to baseline: paced cpu/round %.2f, send %.2f; service loop cpu/round %.2f, send %.2f\n",
		            ratio(paced.CpuPerRoundMs, base.CpuPerRoundMs), ratio(paced.SendPerRoundMs, base.SendPerRoundMs),
		            ratio(loop.CpuPerRoundMs, base.CpuPerRoundMs), ratio(loop.SendPerRoundMs, base.SendPerRoundMs));
		printClients("baseline", base);
		printClients("CCallbackServer, paced", paced);
		printClients("CCallbackServer, service loop", loop);
		std::printf("\n");
		std::fflush(stdout);
	}
	return 0;
}
