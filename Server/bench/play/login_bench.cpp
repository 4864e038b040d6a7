// Time from LOGIN to the last message of the join sequence, on the real
// server over loopback, for new accounts (hash and save) and for known ones
// (verify); beside a PING round trip on the same server as the baseline.
#include "testing/server_process.h"
#include "testing/wire_client.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

typedef std::chrono::steady_clock TClock;

double msSince(TClock::time_point t)
{
	return std::chrono::duration<double, std::milli>(TClock::now() - t).count();
}

void report(const char *what, std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	double sum = 0;
	for (double x : v)
		sum += x;
	std::printf("%-34s n=%3zu  median %8.3f ms  mean %8.3f ms  p90 %8.3f ms  max %8.3f ms\n", what, v.size(),
	            v[v.size() / 2], sum / v.size(), v[v.size() * 9 / 10], v.back());
}

// Logs in and waits for the welcome line plus one LOGIN per player present.
double joinTime(const std::string &login, size_t present, bool &ok)
{
	CWireClient c;
	ok = c.connect(ServerPort);
	if (!ok)
		return 0;
	TClock::time_point t = TClock::now();
	c.login(login, "benchpw");
	CWireMessage m;
	bool welcome = false;
	size_t others = 0;
	while (!(welcome && others == present))
	{
		if (!c.receive(m, 5000))
		{
			ok = false;
			return 0;
		}
		if (m.Name == "ERROR")
		{
			ok = false;
			return 0;
		}
		if (m.Name == "CHAT" && m.Payload.size() > 4 &&
		    std::string(m.Payload.begin() + 4, m.Payload.end()) == "Welcome to Vorlix.")
			welcome = true;
		else if (welcome && m.Name == "LOGIN")
			++others;
	}
	return msSince(t);
}

}  // namespace

int main()
{
	const int rounds = 40;
	CServerProcess server("NbWaitingPlayers = 1000.0;\n");
	if (!server.start())
	{
		std::fprintf(stderr, "server did not start\n%s", server.output().c_str());
		return 1;
	}

	std::vector<double> ping;
	{
		CWireClient c;
		c.connect(ServerPort);
		for (int i = 0; i < 200; ++i)
		{
			TClock::time_point t = TClock::now();
			c.send("PING");
			CWireMessage m;
			if (!c.receiveNamed("PING", m, 2000))
				return 1;
			ping.push_back(msSince(t));
		}
	}

	std::vector<double> fresh, known, crowded;
	bool ok = true;
	for (int i = 0; i < rounds && ok; ++i)
		fresh.push_back(joinTime("new" + std::to_string(i), 0, ok));
	for (int i = 0; i < rounds && ok; ++i)
		known.push_back(joinTime("new" + std::to_string(i), 0, ok));

	// With 15 players already in (the sample level has 16 start points).
	std::vector<CWireClient> in(15);
	for (size_t i = 0; i < in.size(); ++i)
	{
		in[i].connect(ServerPort);
		in[i].login("new" + std::to_string(i), "benchpw");
	}
	for (CWireClient &c : in)
	{
		CWireMessage m;
		c.receiveNamed("LOGIN", m, 5000);
	}
	for (int i = 0; i < rounds && ok; ++i)
		crowded.push_back(joinTime("new" + std::to_string(20 + i % 20), 15, ok));
	if (!ok)
	{
		std::fprintf(stderr, "a login failed\n");
		return 1;
	}

	std::printf("LOGIN to the last message of the join sequence (real server, loopback)\n");
	report("baseline: PING round trip", ping);
	report("new account (hash + save), alone", fresh);
	report("known account (verify), alone", known);
	report("known account, 15 players present", crowded);
	server.stop();
	return 0;
}
