// CPU used by the real server with no player over 10 s, per thread, with the
// physics thread in each of its two pacing modes.
#include "testing/server_process.h"

#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{

// utime + stime in clock ticks, and the thread's name.
bool threadCpu(const std::string &statPath, long long &ticks, std::string &name)
{
	std::ifstream in(statPath);
	std::string line;
	if (!std::getline(in, line))
		return false;
	// A thread name may itself hold spaces or parentheses, so the first '(' and the last ')' bound
	// it: "7 (a) b) S" gives "a) b".
	size_t open = line.find('('), close = line.rfind(')');
	name = line.substr(open + 1, close - open - 1);
	std::istringstream rest(line.substr(close + 2));
	std::string field;
	long long utime = 0, stime = 0;
	// The text after the name starts at field 3, counted from 1 as proc does, so utime and stime
	// arrive at 14 and 15.
	for (int i = 3; i <= 15 && rest >> field; ++i)
	{
		if (i == 14)
			utime = std::stoll(field);
		if (i == 15)
			stime = std::stoll(field);
	}
	ticks = utime + stime;
	return true;
}

// Ticks are totals since each thread began, keyed by thread id, so only the difference of two
// samples means anything. Empty when the task directory cannot be opened.
std::map<int, std::pair<std::string, long long>> sample(int pid)
{
	std::map<int, std::pair<std::string, long long>> out;
	std::string dir = "/proc/" + std::to_string(pid) + "/task";
	DIR *d = opendir(dir.c_str());
	if (!d)
		return out;
	while (dirent *e = readdir(d))
	{
		if (e->d_name[0] == '.')
			continue;
		long long t;
		std::string name;
		// A thread that ended since readdir has no stat left to read and is skipped.
		if (threadCpu(dir + "/" + e->d_name + "/stat", t, name))
			out[std::atoi(e->d_name)] = {name, t};
	}
	closedir(d);
	return out;
}

void measure(const char *label, const std::string &config)
{
	CServerProcess server(config);
	if (!server.start())
	{
		std::printf("%s: server did not start\n", label);
		return;
	}
	int pid = (int)server.pid();
	// Keeps the start-up work out of the first sample.
	std::this_thread::sleep_for(std::chrono::seconds(1));
	auto before = sample(pid);
	auto t0 = std::chrono::steady_clock::now();
	std::this_thread::sleep_for(std::chrono::seconds(10));
	auto after = sample(pid);
	double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	double hz = (double)sysconf(_SC_CLK_TCK);
	double total = 0;
	std::printf("%s (pid %d, %.1f s wall)\n", label, pid, wall);
	for (auto &kv : after)
	{
		// A thread born between the samples counts from 0; one that ended in between is missing
		// from the total.
		long long b = before.count(kv.first) ? before[kv.first].second : 0;
		// With 100 ticks per second, a rise of 250 is 2.5 s, or 25% of one core over 10 s.
		double cpu = (kv.second.second - b) / hz;
		// Summed before the print filter, so threads too quiet for a row still count.
		total += cpu;
		// The service loop runs on the main thread; the network threads
		// stay near zero.
		if (cpu > 0.005 || kv.first == pid)
			std::printf("  %-22s %6.2f s CPU  (%5.1f%% of one core)\n",
			            kv.first == pid ? "service thread" : ("thread " + std::to_string(kv.first)).c_str(), cpu,
			            100 * cpu / wall);
	}
	std::printf("  whole process          %6.2f s CPU  (%5.1f%% of one core)\n", total, 100 * total / wall);
	server.stop();
}

}  // namespace

int main()
{
	std::printf("Idle server, no player, 10 s\n");
	measure("DedicatedServer = 0 (measured steps)", "DedicatedServer = 0.0;\n");
	measure("DedicatedServer = 1 (fixed steps)", "DedicatedServer = 1.0;\n");
	return 0;
}
