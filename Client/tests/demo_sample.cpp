/*
 * Builds a repeatable session of server messages and frames it as the bytes of a recording.
 * sampleSession collects messages with their times and sorts them; demoBytes puts the encoded
 * header before their records. recordStarts repeats that encoding to find the offsets, so both
 * need the same header and messages.
 */
#include "demo_sample.h"

#include "protocol.h"

#include <algorithm>
#include <cmath>

std::vector<uint8> bytesOf(const NLNET::CMessage &msg)
{
	return std::vector<uint8>(msg.buffer(), msg.buffer() + msg.length());
}

std::vector<CTimedMessage> sampleSession(double seconds)
{
	std::vector<CTimedMessage> out;
	// Handled in frames of 1/60 s.
	auto add = [&out](double t, const NLNET::CMessage &m)
	{
		uint64 us = (uint64)std::llround(t * 1e6);
		// A step may not exceed the arrival time, or parseDemo refuses the record: at 0.016 s the
		// step is 16000, later it is 16667.
		out.push_back(CTimedMessage{us, (uint32)std::min<uint64>(us, 16667), bytesOf(m)});
	};
	NLNET::CMessage m;
	buildChat(m, joinLine("alice"));
	add(0.016, m);
	buildLoginSelf(m, 1, 7);
	add(0.016, m);
	buildChat(m, WelcomeLine);
	add(0.016, m);
	// Added before the updates but sorted among them: those of 0.1 to 0.3 s come first, and the
	// one at 0.4 s follows this login.
	buildLoginOther(m, 2, "bob", 30);
	add(0.4, m);
	buildChat(m, joinLine("bob"));
	add(0.4, m);
	int tick = 0;
	// The 1e-9 absorbs the rounding that adding 0.1 builds up. Six seconds give ticks 0 to 57; one
	// second gives only 0 to 7, so no countdown, chat lines or toggle from the loop.
	for (double t = 0.1; t <= seconds - 0.2 + 1e-9; t += 0.1, ++tick)
	{
		// Arrivals a little off the server's beat, as on a real connection.
		double at = t + 0.003 * (tick % 3);
		std::vector<CUpdateEntry> entries;
		entries.push_back(CUpdateEntry{1, {float(tick), 2.0f, 10.0f}, {1, 0, 0, 0}, {0, 0, 1}});
		entries.push_back(CUpdateEntry{2, {-3.0f, float(tick) * 0.5f, 12.0f - tick * 0.1f}, {1, 0, 0, 0}, {0, 0, 0}});
		buildServerUpdate(m, 100, entries);
		add(at, m);
		float zero[3] = {0, 0, 0};
		buildDebug(m, zero, zero, zero);
		add(at, m);
		if (tick == 8)
		{
			buildStartSession(m, 2000.0f);
			add(at, m);
		}
		if (tick == 20 || tick == 30 || tick == 40 || tick == 45)
		{
			buildChat(m, "bob> line " + std::to_string(tick));
			add(at + 0.001, m);
		}
		if (tick == 35)
		{
			buildOpenCloseAnswer(m, 2);
			add(at, m);
		}
	}
	std::vector<CScoreEntry> scores = {{1, 10, 17}, {2, 0, 30}};
	buildEndSession(m, scores);
	add(seconds, m);
	// In arrival order; those of one time in the order they were added.
	std::stable_sort(out.begin(), out.end(),
	                 [](const CTimedMessage &a, const CTimedMessage &b) { return a.TimeUs < b.TimeUs; });
	return out;
}

CDemoHeader sampleHeader()
{
	CDemoHeader h;
	h.LevelName = "level.txt";
	h.LevelCrc = 0x12345678;
	h.LevelSize = 4321;
	h.OwnId = 1;
	h.OwnName = "alice";
	h.StartTime = 1700000000;
	return h;
}

// Takes the messages as given, without sorting or checking, so a test can frame wrong ones.
std::vector<uint8> demoBytes(const CDemoHeader &header, const std::vector<CTimedMessage> &messages)
{
	std::vector<uint8> out = encodeDemoHeader(header);
	for (const CTimedMessage &m : messages)
	{
		std::vector<uint8> r = encodeDemoRecord(m.TimeUs, m.StepUs, m.Bytes.data(), (uint32)m.Bytes.size());
		out.insert(out.end(), r.begin(), r.end());
	}
	return out;
}

std::vector<size_t> recordStarts(const CDemoHeader &header, const std::vector<CTimedMessage> &messages)
{
	std::vector<size_t> starts;
	size_t at = encodeDemoHeader(header).size();
	for (const CTimedMessage &m : messages)
	{
		starts.push_back(at);
		at += encodeDemoRecord(m.TimeUs, m.StepUs, m.Bytes.data(), (uint32)m.Bytes.size()).size();
	}
	// The end of the last record closes the list, making it one longer than the messages; with no
	// messages it holds just the header's size.
	starts.push_back(at);
	return starts;
}
