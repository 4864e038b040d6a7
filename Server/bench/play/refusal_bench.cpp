// Refused logins per second on the real server over loopback as its record
// of refused addresses grows to 40,000: each LOGIN (an empty password, so no
// hash) comes from an address of its own, on 16 connections at a time.
// Given "--old PATH", the same run measures that program too (a former
// build), before the one built beside this benchmark.
#include "bench_server.h"

#include "testing/wire_client.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{

typedef std::chrono::steady_clock TClock;

const size_t Chunk = 4000;
const size_t Chunks = 10;
const int Threads = 16;

std::string address(size_t i)
{
	return "127." + std::to_string(1 + i / 65536) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
}

// Refusals of addresses [from, from + n); false when one was not answered.
bool refuse(size_t from, size_t n)
{
	std::atomic<size_t> next{0};
	std::atomic<bool> ok{true};
	std::vector<std::thread> threads;
	for (int t = 0; t < Threads; ++t)
		threads.emplace_back(
		    [&]
		    {
			    for (size_t i; (i = next++) < n && ok;)
			    {
				    CWireClient c;
				    CWireMessage m;
				    if (!c.connect(ServerPort, 5000, address(from + i)) || !c.login("guesser", "") ||
				        !c.receiveNamed("ERROR", m, 5000))
					    ok = false;
			    }
		    });
	for (std::thread &t : threads)
		t.join();
	return ok;
}

// Refusals per second for each chunk of addresses, or an empty list.
std::vector<double> measure(const std::string &binary)
{
	std::vector<double> rates;
	CBenchServer server(binary, "");
	if (!server.start())
	{
		std::fprintf(stderr, "server %s did not start\n", binary.empty() ? "(built)" : binary.c_str());
		return rates;
	}
	for (size_t k = 0; k < Chunks; ++k)
	{
		TClock::time_point t0 = TClock::now();
		if (!refuse(k * Chunk, Chunk))
		{
			std::fprintf(stderr, "a refusal was not answered\n");
			return std::vector<double>();
		}
		rates.push_back(Chunk / std::chrono::duration<double>(TClock::now() - t0).count());
	}
	server.stop();
	return rates;
}

}  // namespace

int main(int argc, char **argv)
{
	std::string old;
	for (int i = 1; i + 1 < argc; ++i)
		if (std::strcmp(argv[i], "--old") == 0)
			old = argv[i + 1];
	std::vector<double> before = old.empty() ? std::vector<double>() : measure(old);
	std::vector<double> after = measure("");
	if (after.empty() || (!old.empty() && before.empty()))
		return 1;
	std::printf("Refused logins per second, one address each, %d at a time (real server, loopback)\n", Threads);
	std::printf("%-28s %12s %12s\n", "addresses in the record", old.empty() ? "" : "--old", "this build");
	for (size_t k = 0; k < Chunks; ++k)
	{
		std::string range = std::to_string(k * Chunk) + " to " + std::to_string((k + 1) * Chunk);
		if (old.empty())
			std::printf("%-28s %12s %12.0f\n", range.c_str(), "", after[k]);
		else
			std::printf("%-28s %12.0f %12.0f\n", range.c_str(), before[k], after[k]);
	}
	return 0;
}
