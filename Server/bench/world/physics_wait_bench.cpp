// The physics thread's wait between passes: the former one (yield until 10 ms
// of the millisecond clock have passed since the pass began, after a 1 ms
// sleep in the measured mode) against the thread's own (an absolute sleep
// until the next 10 ms slot), in one run, for DedicatedServer 0 and 1, with
// no player and with 64 rolling players, while a service thread runs the
// tick. For each: the physics thread's CPU, the passes per second, and how
// far each pass starts from its slot of a 10 ms grid laid from the first
// pass (the aim: within 0.5 ms at the 99th percentile, and under 5% of a
// core with no player).
#include "level_scene.h"
#include "pass_clock.h"
#include "physics.h"
#include "registry.h"
#include "session.h"
#include "settings.h"

#include "nel/misc/common.h"
#include "nel/misc/thread.h"
#include "nel/misc/time_nl.h"

#include "testing/temp_dir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace
{

const int Seconds = 6;
const int Players = 64;
const TNanos Slot = 10000000;
const float FloorTop = 10.0f;

TNanos threadCpuNanos()
{
	timespec ts;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
	return (TNanos)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

// What the physics thread saw: its pass starts, their slots, and its CPU
// between the first pass and the last.
struct CRecord
{
	std::vector<TNanos> Starts;
	std::vector<TNanos> Slots;
	TNanos CpuFirst = 0;
	TNanos CpuLast = 0;

	void note(TNanos slot, TNanos start)
	{
		if (Starts.empty())
			CpuFirst = threadCpuNanos();
		CpuLast = threadCpuNanos();
		Starts.push_back(start);
		Slots.push_back(slot);
	}
};

void observe(void *arg, sint64 slot, sint64 start)
{
	static_cast<CRecord *>(arg)->note(slot, start);
}

// The former run loop, as it was, recording like the new one; it has no
// slots of its own, so its slot is the grid from its first pass.
class COldLoop : public NLMISC::IRunnable
{
public:
	explicit COldLoop(CRecord &record) : m_Record(record) {}
	std::atomic<bool> Stop{false};

	void run() override
	{
		dAllocateODEDataForThread(dAllocateMaskAll);
		NLMISC::TTime LastStepTime = NLMISC::CTime::getLocalTime();
		TNanos first = 0;
		long n = 0;
		while (!Stop.load())
		{
			TNanos start = monotonicNanos();
			if (n == 0)
				first = start;
			m_Record.note(first + n * Slot, start);
			++n;
			NLMISC::TTime t0 = NLMISC::CTime::getLocalTime();
			bool dedicated = DedicatedServer.get() != 0.0f;
			physicsPass(physicsStepLength(dedicated, t0, LastStepTime));
			LastStepTime = t0;
			if (!dedicated)
				NLMISC::nlSleep(1);
			while (NLMISC::CTime::getLocalTime() - t0 < PassLengthMs && !Stop.load())
				std::this_thread::yield();
		}
		dCleanupODEAllDataForThread();
	}

private:
	CRecord &m_Record;
};

// The service thread as the server runs it: the tick's check in a loop that
// waits up to 1 ms for the network, the tick itself every 100 ms.
class CServiceLoop
{
public:
	CServiceLoop()
	{
		restartTickClock();
		m_Thread = std::thread(
		    [this]
		    {
			    while (!m_Stop)
			    {
				    sessionTick();
				    std::this_thread::sleep_for(std::chrono::milliseconds(1));
			    }
		    });
	}
	~CServiceLoop()
	{
		m_Stop = true;
		m_Thread.join();
	}

private:
	std::atomic<bool> m_Stop{false};
	std::thread m_Thread;
};

void setSettings()
{
	OpenAccelCoef.set(10);
	CloseAccelCoef.set(2);
	SphereDensity.set(1);
	Gravity.set(-9.81f);
	MaxOpenClose.set(3);
	BounceWater.set(0.1f);
	BounceVelWater.set(1);
	BounceClient.set(0.5f);
	BounceVelClient.set(0.5f);
	BounceScene.set(0.6f);
	BounceVelScene.set(1);
	AngularDecreasing.set(0.95f);
	MinVelBeforeEnd.set(1);
	// The session runs through the whole measure.
	TimeBeforeCheck.set(1e9f);
	NbWaitingPlayers.set(1e9f);
}

std::string levelText()
{
	std::string text = "box\npos = 0 0 " + std::to_string(FloorTop - 0.5f) +
	                   "\nrot = 1 0 0 0\nscore = 0\nbounce = 0\nsize = 2000 2000 1\n";
	for (int i = 0; i < Players; ++i)
		text += "start point\npos = " + std::to_string((i % 8) * 3.0f) + " " + std::to_string((i / 8) * 3.0f) + " " +
		        std::to_string(FloorTop + 1.0f) + "\nrot = 1 0 0 0\n";
	return text;
}

// Balls rolling along y, columns opposite ways, in a running session.
void addPlayers()
{
	for (int i = 0; i < Players; ++i)
		addClient("ball" + std::to_string(i), NLNET::InvalidSockId, 0);
	NLMISC::CSynchronized<TClientList>::CAccessor clients(&Clients);
	int i = 0;
	for (Client *c : clients.value())
	{
		c->Playing = true;
		c->Frozen = false;
		c->Input[0] = (i % 8) % 2 ? 3.0f : -3.0f;
		++i;
	}
	StartTime = NLMISC::CTime::getLocalTime() - 1;
	EndTime = 0;
	dWorldSetGravity(World, 0, 0, Gravity.get());
}

double percentile(std::vector<double> v, double p)
{
	std::sort(v.begin(), v.end());
	size_t i = (size_t)std::ceil(p * v.size()) - 1;
	return v[std::min(i, v.size() - 1)];
}

void report(const char *wait, float dedicated, bool players, const CRecord &r)
{
	size_t n = r.Starts.size();
	double wall = (double)(r.Starts.back() - r.Starts.front()) / 1e9;
	std::vector<double> off, gap;
	for (size_t i = 0; i < n; ++i)
	{
		off.push_back(std::fabs((double)(r.Starts[i] - r.Slots[i])) / 1e6);
		if (i > 0)
			gap.push_back(std::fabs((double)(r.Starts[i] - r.Starts[i - 1] - Slot)) / 1e6);
	}
	std::printf("%-9s Dedicated %.0f %-10s  CPU %5.1f%%  passes/s %6.1f  from slot p50 %7.3f p99 %8.3f max %8.3f ms"
	            "  |interval-10ms| p99 %6.3f ms\n",
	            wait, dedicated, players ? "64 players" : "no player", 100.0 * (r.CpuLast - r.CpuFirst) / 1e9 / wall,
	            (n - 1) / wall, percentile(off, 0.5), percentile(off, 0.99), *std::max_element(off.begin(), off.end()),
	            percentile(gap, 0.99));
	std::fflush(stdout);
}

void measure(bool oldWait, float dedicated, bool players)
{
	DedicatedServer.set(dedicated);
	createWorld();
	{
		CTempFile level(levelText(), "level.txt");
		loadScene(level.path().c_str());
	}
	WaterPlane = dCreatePlane(Space, 0, 0, 1, 0);
	if (players)
		addPlayers();

	CRecord record;
	record.Starts.reserve(Seconds * 200);
	record.Slots.reserve(Seconds * 200);
	{
		CServiceLoop service;
		PhysicsThread newLoop;
		COldLoop oldLoop(record);
		newLoop.setPassObserver(observe, &record);
		NLMISC::IRunnable *runnable = oldWait ? (NLMISC::IRunnable *)&oldLoop : &newLoop;
		NLMISC::IThread *thread = NLMISC::IThread::create(runnable);
		thread->start();
		std::this_thread::sleep_for(std::chrono::seconds(Seconds));
		oldLoop.Stop = true;
		newLoop.requestStop();
		thread->wait();
		delete thread;
	}
	report(oldWait ? "old wait" : "new wait", dedicated, players, record);

	StartTime = 0;
	clearClients();
	Entities.clear();
	StartPointList.clear();
	destroyWorld();
}

}  // namespace

int main()
{
	setSettings();
	std::printf("Physics thread, %d s per line; 'from slot': a pass's start against its slot on a 10 ms grid\n",
	            Seconds);
	for (bool players : {false, true})
		for (float dedicated : {0.0f, 1.0f})
			for (bool oldWait : {true, false})
				measure(oldWait, dedicated, players);
	return 0;
}
