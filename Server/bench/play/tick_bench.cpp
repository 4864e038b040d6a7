// Cost of one session tick (UPDATE built and sent, DEBUG, state step) with
// 255 registered players of which 64 are connected loopback clients, paced
// at the real 100 ms like the service. The tick queues the DEBUG messages
// without a flush; the service's next network update writes them, so that
// update is timed with the tick. Baseline in the same run: the same
// registry with no connection, where nothing is sent.
#include "level_scene.h"
#include "physics.h"
#include "protocol.h"
#include "registry.h"
#include "server_net.h"
#include "session.h"
#include "settings.h"

#include "nel/misc/debug.h"
#include "nel/misc/time_nl.h"
#include "nel/net/callback_server.h"

#include "testing/wire_client.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace
{

typedef std::chrono::steady_clock TClock;

NLMISC::TTime FakeNow = 1000000;
NLMISC::TTime fakeClock()
{
	return FakeNow;
}

std::vector<NLNET::TSockId> Connected;
void onConnect(NLNET::TSockId from, void *)
{
	Connected.push_back(from);
}

struct CStats
{
	double Median, Mean, P90, Max;
};

CStats stats(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	double sum = 0;
	for (double x : v)
		sum += x;
	return {v[v.size() / 2], sum / v.size(), v[v.size() * 9 / 10], v.back()};
}

void print(const char *what, const std::vector<double> &v)
{
	CStats s = stats(v);
	std::printf("%-52s median %7.1f us  mean %7.1f us  p90 %7.1f us  max %7.1f us\n", what, s.Median, s.Mean, s.P90,
	            s.Max);
}

// Puts every ball in play; only the last one moves, so the end test walks
// the whole registry each tick and the session goes on.
void runningSession()
{
	NLMISC::CSynchronized<TClientList>::CAccessor clients(&Clients);
	for (Client *c : clients.value())
	{
		c->Playing = true;
		c->Frozen = false;
		dBodySetLinearVel(c->Body, 0, 0, 0);
	}
	dBodySetLinearVel(clients.value().back()->Body, 5, 0, 0);
	StartTime = FakeNow - 100000;
	EndTime = 0;
}

// Runs ticks at the service's 100 ms pace; returns each tick's duration in us.
std::vector<double> ticks(int n)
{
	std::vector<double> out;
	for (int i = 0; i < n; ++i)
	{
		TClock::time_point period = TClock::now();
		FakeNow += 101;
		TClock::time_point t = TClock::now();
		sessionTick();
		Server->update(0);
		out.push_back(std::chrono::duration<double, std::micro>(TClock::now() - t).count());
		while (TClock::now() - period < std::chrono::milliseconds(100))
		{
			Server->update(0);
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	}
	return out;
}

}  // namespace

int main()
{
	const int nTicks = 100;
	SphereDensity.set(1);
	NbWaitingPlayers.set(1000);
	TimeBeforeCheck.set(0);
	MinVelBeforeEnd.set(1);
	NLMISC::CTime::setTimeSource(fakeClock);
	createWorld();
	for (int i = 0; i < 255; ++i)
		StartPointList.push_back(CStartPoint{(float)(3 * (i % 16)), (float)(3 * (i / 16)), 20});

	Server = new NLNET::CCallbackServer(64 * 1024);
	Server->setConnectionCallback(onConnect, nullptr);
	Server->init(0);
	uint16 port = Server->listenAddress().port();

	std::vector<CWireClient> clients(64);
	for (CWireClient &c : clients)
		if (!c.connect(port))
		{
			std::fprintf(stderr, "connect failed\n");
			return 1;
		}
	for (int i = 0; i < 500 && Connected.size() < clients.size(); ++i)
	{
		Server->update(0);
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	if (Connected.size() != clients.size())
	{
		std::fprintf(stderr, "only %zu connections\n", Connected.size());
		return 1;
	}

	std::atomic<bool> stop{false};
	std::atomic<long> received{0};
	std::thread drain(
	    [&]
	    {
		    CWireMessage m;
		    while (!stop)
			    for (CWireClient &c : clients)
				    while (c.receive(m, 1))
					    ++received;
	    });

	NLMISC::InfoLog->addNegativeFilter("Adding player");
	NLMISC::WarningLog->addNegativeFilter("*** New client");

	// Baseline: 255 dummies, nothing to send.
	for (int i = 0; i < 255; ++i)
		addClient("dummy" + std::to_string(i), NLNET::InvalidSockId, 0);
	ticks(3);
	std::vector<double> baseWait = ticks(nTicks);
	runningSession();
	std::vector<double> baseRun = ticks(nTicks);
	clearClients();
	StartTime = EndTime = 0;

	// 64 connected players, then 191 dummies.
	for (size_t i = 0; i < Connected.size(); ++i)
		addClient("player" + std::to_string(i), Connected[i], 0);
	for (int i = 64; i < 255; ++i)
		addClient("dummy" + std::to_string(i), NLNET::InvalidSockId, 0);
	ticks(3);
	std::vector<double> wait = ticks(nTicks);
	runningSession();
	std::vector<double> run = ticks(nTicks);
	uint32 size = UpdatePacketSize;

	stop = true;
	drain.join();
	std::printf("Session tick, 255 registered players, %d ticks each at 100 ms\n", nTicks);
	std::printf("UPDATE message: %u bytes; messages received by the 64 clients: %ld\n", size, received.load());
	print("baseline: 255 dummies, waiting", baseWait);
	print("baseline: 255 dummies, end test over all", baseRun);
	print("64 connected + 191 dummies, waiting", wait);
	print("64 connected + 191 dummies, end test over all", run);
	return 0;
}
