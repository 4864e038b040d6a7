// A burst of new players logging in at once beside 16 players in game, on the
// real server over loopback: the largest gap between two UPDATEs that a
// player in game sees, and the time until the last newcomer has joined (its
// welcome line), for bursts of 16 and 64. Each newcomer connects from its own
// loopback address, as players of different homes do. The aim is a gap under
// 150 ms (the tick is 100 ms). "--accounts N" puts N accounts in the file
// first; "--old PATH" measures that program too (a former build), before the
// one built beside this benchmark, in the same run.
#include "bench_server.h"

#include "testing/wire_client.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

typedef std::chrono::steady_clock TClock;

const size_t Playing = 16;
const int Rounds = 3;

double ms(TClock::duration d)
{
	return std::chrono::duration<double, std::milli>(d).count();
}

bool isWelcome(const CWireMessage &m)
{
	return m.Name == "CHAT" && m.Payload.size() > 4 &&
	       std::string(m.Payload.begin() + 4, m.Payload.end()) == "Welcome to Vorlix.";
}

// Waits for the welcome line; false on an ERROR or a time-out.
bool waitWelcome(CWireClient &c, std::string &error)
{
	CWireMessage m;
	while (c.receive(m, 10000))
	{
		if (isWelcome(m))
			return true;
		if (m.Name == "ERROR")
		{
			error = m.Payload.size() > 4 ? std::string(m.Payload.begin() + 4, m.Payload.end()) : "ERROR";
			return false;
		}
	}
	error = "time-out";
	return false;
}

// The players in game: each one's UPDATE arrival times, read on its own thread.
class CPlayers
{
public:
	CPlayers() : m_Clients(Playing) {}

	bool join()
	{
		for (size_t i = 0; i < Playing; ++i)
		{
			std::string error;
			if (!m_Clients[i].connect(ServerPort) || !m_Clients[i].login("player" + std::to_string(i), "benchpw") ||
			    !waitWelcome(m_Clients[i], error))
			{
				std::fprintf(stderr, "player %zu did not join: %s\n", i, error.c_str());
				return false;
			}
		}
		m_Arrivals.resize(Playing);
		for (size_t i = 0; i < Playing; ++i)
			m_Threads.emplace_back([this, i] { read(i); });
		return true;
	}

	void stop()
	{
		m_Stop = true;
		for (std::thread &t : m_Threads)
			t.join();
	}

	// The largest gap between UPDATEs of one player inside [from, to].
	double largestGap(TClock::time_point from, TClock::time_point to)
	{
		std::lock_guard<std::mutex> lock(m_Mutex);
		double worst = 0;
		for (const std::vector<TClock::time_point> &a : m_Arrivals)
		{
			TClock::time_point last = from;
			for (TClock::time_point t : a)
			{
				if (t < from)
					continue;
				if (t > to)
					break;
				worst = std::max(worst, ms(t - last));
				last = t;
			}
			worst = std::max(worst, ms(to - last));
		}
		return worst;
	}

private:
	void read(size_t i)
	{
		CWireMessage m;
		while (!m_Stop)
			if (m_Clients[i].receive(m, 50) && m.Name == "UPDATE")
			{
				std::lock_guard<std::mutex> lock(m_Mutex);
				m_Arrivals[i].push_back(TClock::now());
			}
	}

	std::vector<CWireClient> m_Clients;
	std::vector<std::vector<TClock::time_point>> m_Arrivals;
	std::vector<std::thread> m_Threads;
	std::mutex m_Mutex;
	std::atomic<bool> m_Stop{false};
};

struct CRound
{
	double Gap;       // ms, during the burst
	double LastJoin;  // ms from the first LOGIN sent
	int Refused;
	std::string Refusal;
};

CRound burst(CPlayers &players, size_t n, int round)
{
	std::vector<CWireClient> clients(n);
	for (size_t i = 0; i < n; ++i)
		if (!clients[i].connect(ServerPort, 5000, "127.0.0." + std::to_string(10 + i)))
			std::fprintf(stderr, "newcomer %zu could not connect\n", i);
	std::this_thread::sleep_for(std::chrono::milliseconds(300));

	std::promise<void> go;
	std::shared_future<void> start = go.get_future().share();
	std::vector<double> joinMs(n, 0);
	std::vector<std::string> errors(n);
	TClock::time_point t0;
	std::vector<std::thread> threads;
	for (size_t i = 0; i < n; ++i)
		threads.emplace_back(
		    [&, i]
		    {
			    start.wait();
			    CWireClient &c = clients[i];
			    c.login("r" + std::to_string(round) + "n" + std::to_string(n) + "x" + std::to_string(i), "benchpw");
			    if (waitWelcome(c, errors[i]))
				    joinMs[i] = ms(TClock::now() - t0);
		    });
	t0 = TClock::now();
	go.set_value();
	for (std::thread &t : threads)
		t.join();
	TClock::time_point end = TClock::now();
	std::this_thread::sleep_for(std::chrono::milliseconds(300));

	CRound r;
	r.Gap = players.largestGap(t0, end + std::chrono::milliseconds(200));
	r.LastJoin = *std::max_element(joinMs.begin(), joinMs.end());
	r.Refused = 0;
	for (const std::string &e : errors)
		if (!e.empty())
		{
			++r.Refused;
			r.Refusal = e;
		}
	for (CWireClient &c : clients)
		c.close();
	// The newcomers' leave sequences go out before the next round.
	std::this_thread::sleep_for(std::chrono::milliseconds(700));
	return r;
}

std::string level(size_t startPoints)
{
	std::string text = "box\npos = 0 0 -5\nrot = 1 0 0 0\nscore = 0\nbounce = 0\nsize = 200 200 1\n\n";
	for (size_t i = 0; i < startPoints; ++i)
		text +=
		    "start point\npos = " + std::to_string(3.0 * (i % 10)) + " " + std::to_string(3.0 * (i / 10)) + " 20\n\n";
	return text;
}

// N accounts of realistic size: a login, an argon2id text of the usual
// length (never checked: these logins never come) and a total.
std::string accountsConfig(size_t n)
{
	if (n == 0)
		return "";
	static const char Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	std::string text = "Accounts = {";
	unsigned seed = 12345;
	auto chars = [&](size_t k)
	{
		std::string out;
		for (size_t i = 0; i < k; ++i)
		{
			seed = seed * 1103515245u + 12345u;
			out += Digits[(seed >> 16) % 64];
		}
		return out;
	};
	for (size_t i = 0; i < n; ++i)
	{
		text += (i ? ", " : " ") + std::string("\"acct") + std::to_string(i) + "\", \"$argon2id$v=19$m=12288,t=2,p=1$" +
		        chars(22) + "$" + chars(43) + "\", \"" + std::to_string(i % 1000) + "\"";
		if (i % 2 == 1)
			text += "\n";
	}
	return text + " };\n";
}

// The quiet gap, then each burst's row; false when the server did not run.
bool measure(const std::string &binary, size_t accounts, std::vector<std::string> &rows, int &status)
{
	const size_t bursts[] = {16, 64};
	CBenchServer server(binary,
	                    "NbWaitingPlayers = 1000.0;\nPhysicLevel = \"burst_level.txt\";\n" + accountsConfig(accounts));
	std::ofstream(server.dir() + "/burst_level.txt") << level(Playing + 64);
	if (!server.start())
	{
		std::fprintf(stderr, "server did not start\n%s", server.output().c_str());
		return false;
	}
	CPlayers players;
	if (!players.join())
		return false;
	std::this_thread::sleep_for(std::chrono::milliseconds(1000));
	TClock::time_point quiet = TClock::now();
	std::this_thread::sleep_for(std::chrono::milliseconds(2000));
	char line[256];
	std::snprintf(line, sizeof line, "%-40s %8.1f ms", "largest UPDATE gap, no burst (2 s)",
	              players.largestGap(quiet, TClock::now()));
	rows.push_back(line);
	for (size_t n : bursts)
		for (int round = 0; round < Rounds; ++round)
		{
			CRound r = burst(players, n, round);
			std::snprintf(line, sizeof line, "burst of %2zu, round %d: largest UPDATE gap %7.1f ms, last join %7.1f ms",
			              n, round + 1, r.Gap, r.LastJoin);
			std::string row = line;
			if (r.Refused)
			{
				row += ", " + std::to_string(r.Refused) + " not joined (" + r.Refusal + ")";
				status = 1;
			}
			rows.push_back(row);
		}
	players.stop();
	server.stop();
	return true;
}

}  // namespace

int main(int argc, char **argv)
{
	size_t accounts = 0;
	std::string old;
	for (int i = 1; i + 1 < argc; ++i)
	{
		if (std::strcmp(argv[i], "--accounts") == 0)
			accounts = std::strtoul(argv[i + 1], nullptr, 10);
		if (std::strcmp(argv[i], "--old") == 0)
			old = argv[i + 1];
	}
	int status = 0;
	std::vector<std::string> before, after;
	if (!old.empty() && !measure(old, accounts, before, status))
		return 1;
	if (!measure("", accounts, after, status))
		return 1;
	std::printf("Login burst beside %zu players in game, %zu accounts in the file (real server, loopback, new "
	            "accounts)\n",
	            Playing, accounts);
	if (!old.empty())
	{
		std::printf("--old %s\n", old.c_str());
		for (const std::string &r : before)
			std::printf("  %s\n", r.c_str());
		std::printf("this build\n");
	}
	for (const std::string &r : after)
		std::printf("  %s\n", r.c_str());
	return status;
}
