// A replay's seek back across a long recording: the game started as the
// program starts it (offscreen), a recording of two players and a session a
// minute, and the time from the end back to a moment near the end, which
// plays the recording again from its start without drawing, in frames of
// 1/60 s. Against it, in the same run: the least a replay can step, once at
// each arrival.
//
// Run from the build directory (it reads data/ there):
//   SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy bench/client_demo_bench [minutes]
#include "Vorlix.h"
#include "demo_file.h"
#include "demo_replay.h"
#include "game.h"
#include "protocol.h"

#include "file/file_system.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

typedef std::chrono::steady_clock Clock;

void add(CDemo &demo, double t, const NLNET::CMessage &m)
{
	uint64 us = (uint64)std::llround(t * 1e6);
	demo.Messages.push_back(
	    CDemoMessage{us, (uint32)std::min<uint64>(us, 16667), (uint32)demo.Bytes.size(), m.length()});
	demo.Bytes.insert(demo.Bytes.end(), m.buffer(), m.buffer() + m.length());
}

// Two players rolling about, a session a minute, a chat line every 10 s.
CDemo longRecording(int minutes)
{
	CDemo demo;
	demo.Header.OwnId = 1;
	demo.Header.OwnName = "alice";
	NLNET::CMessage m;
	buildLoginSelf(m, 1, 0);
	add(demo, 0.02, m);
	buildLoginOther(m, 2, "bob", 0);
	add(demo, 0.02, m);
	int ticks = minutes * 600;
	for (int tick = 1; tick <= ticks; ++tick)
	{
		double t = tick * 0.1;
		float a = float(tick) * 0.01f;
		std::vector<CUpdateEntry> entries = {{1, {10 * std::cos(a), 10 * std::sin(a), 20}, {1, 0, 0, 0}, {0, 0, 1}},
		                                     {2, {-10 * std::cos(a), 5 * std::sin(a), 20}, {1, 0, 0, 0}, {1, 0, 0}}};
		buildServerUpdate(m, 100, entries);
		add(demo, t + 0.004, m);
		float zero[3] = {0, 0, 0};
		buildDebug(m, zero, zero, zero);
		add(demo, t + 0.004, m);
		if (tick % 600 == 1)
		{
			buildStartSession(m, 8000);
			add(demo, t + 0.004, m);
		}
		if (tick % 600 == 500)
		{
			buildEndSession(m, {{1, 10, 10}, {2, 20, 20}});
			add(demo, t + 0.004, m);
		}
		if (tick % 100 == 50)
		{
			buildChat(m, "bob> still rolling");
			add(demo, t + 0.005, m);
		}
	}
	return demo;
}

bool prepareRunDirectory(std::string &dir)
{
	char name[] = "/tmp/vorlix_demo_bench_XXXXXX";
	if (!mkdtemp(name))
		return false;
	dir = name;
	std::error_code ec;
	std::filesystem::create_directories(dir + "/data", ec);
	for (const auto &e : std::filesystem::directory_iterator("data", ec))
		std::filesystem::copy_file(e.path(), dir + "/data/" + e.path().filename().string(), ec);
	std::filesystem::copy_file(VORLIX_LEVEL_FILE, dir + "/level.txt", ec);
	std::ofstream(dir + "/Vorlix.cfg") << "Fullscreen = 0;\nUse32BitZBuffer = 1;\nServerHost = \"127.0.0.1\";\n"
	                                      "Login = \"carol\";\nPassword = \"x\";\nPhysicLevel = \"level.txt\";\n"
	                                      "DisplayLevel = \"phyBox.ovm\";\n";
	return !ec && chdir(dir.c_str()) == 0;
}

}  // namespace

int main(int argc, char **argv)
{
	int minutes = argc > 1 ? std::atoi(argv[1]) : 30;
	if (minutes < 1)
		minutes = 1;
	std::string dir;
	if (!prepareRunDirectory(dir))
	{
		std::fprintf(stderr, "cannot prepare a run directory (run from the build directory)\n");
		return 1;
	}
	static CDirFileSystem dataDirectory;
	initEngineLog();
	registerDataDirectory(dataDirectory);
	startClient();

	CDemo demo = longRecording(minutes);
	CGame &game = *CGame::instance();
	CDemoReplay replay;
	replay.setDemo(demo, "bench");
	setActiveReplay(&replay);
	replay.begin(game);
	const double end = demo.durationSeconds();
	replay.seek(game, end);

	// Back from the end to 10 s before it: the whole recording again.
	auto t0 = Clock::now();
	replay.seek(game, end - 10);
	double seekSeconds = std::chrono::duration<double>(Clock::now() - t0).count();

	// The game stepped at each arrival alone, the least a replay can do.
	replay.begin(game);
	t0 = Clock::now();
	double last = -1;
	size_t steps = 0;
	for (const CDemoMessage &m : demo.Messages)
	{
		double t = m.TimeUs * 1e-6;
		if (t > end - 10)
			break;
		if (t != last)
		{
			game.step(t);
			++steps;
		}
		last = t;
	}
	double arrivalSeconds = std::chrono::duration<double>(Clock::now() - t0).count();

	std::printf("recording: %d min, %zu messages\n", minutes, demo.Messages.size());
	std::printf("seek back to %.0f s, in frames of 1/60 s: %.3f s\n", end - 10, seekSeconds);
	std::printf("baseline, the same stretch in %zu steps at the arrivals: %.3f s\n", steps, arrivalSeconds);
	setActiveReplay(nullptr);
	shutdownClient();
	std::error_code ec;
	std::filesystem::remove_all(dir, ec);
	return 0;
}
