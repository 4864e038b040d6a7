// The recording file: what is written reads back, a file cut anywhere keeps
// the records before the cut, and damaged or random bytes are refused with a
// reason and never read out of bounds.
#include "demo_sample.h"

#include "demo_file.h"
#include "protocol.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

namespace
{

void expectSameMessages(const CDemo &demo, const std::vector<CTimedMessage> &messages, size_t count)
{
	ASSERT_EQ(demo.Messages.size(), count);
	for (size_t i = 0; i < count; ++i)
	{
		EXPECT_EQ(demo.Messages[i].TimeUs, messages[i].TimeUs) << i;
		EXPECT_EQ(demo.Messages[i].StepUs, messages[i].StepUs) << i;
		std::vector<uint8> got(demo.messageBytes(demo.Messages[i]),
		                       demo.messageBytes(demo.Messages[i]) + demo.Messages[i].Length);
		EXPECT_EQ(got, messages[i].Bytes) << i;
	}
}

TEST(DemoFile, WhatIsWrittenReadsBack)
{
	std::vector<CTimedMessage> session = sampleSession();
	CDemoHeader names[3] = {sampleHeader(), sampleHeader(), sampleHeader()};
	names[1].LevelName = "";
	names[1].OwnName = "";
	names[1].OwnId = SpectatorPlayerId;
	names[2].LevelName = std::string(MaxDemoNameLength, 'L');
	names[2].OwnName = "x\"y\n";
	names[2].LevelCrc = 0xffffffffu;
	for (const CDemoHeader &h : names)
	{
		std::vector<uint8> bytes = demoBytes(h, session);
		CDemo demo;
		std::string error;
		ASSERT_TRUE(parseDemo(bytes.data(), bytes.size(), demo, error)) << error;
		EXPECT_EQ(demo.Header.LevelName, h.LevelName);
		EXPECT_EQ(demo.Header.LevelCrc, h.LevelCrc);
		EXPECT_EQ(demo.Header.LevelSize, h.LevelSize);
		EXPECT_EQ(demo.Header.OwnId, h.OwnId);
		EXPECT_EQ(demo.Header.OwnName, h.OwnName);
		EXPECT_EQ(demo.Header.StartTime, h.StartTime);
		EXPECT_FALSE(demo.Truncated);
		expectSameMessages(demo, session, session.size());
		EXPECT_DOUBLE_EQ(demo.durationSeconds(), 6.0);
	}

	// Through a file as well, and a header with no message after it.
	CTempDir dir("vorlix_demo_file");
	std::vector<uint8> bytes = demoBytes(sampleHeader(), session);
	ASSERT_TRUE(dir.write("a.vxd", std::string(bytes.begin(), bytes.end())));
	CDemo demo;
	std::string error;
	ASSERT_TRUE(readDemoFile(dir.file("a.vxd"), demo, error)) << error;
	expectSameMessages(demo, session, session.size());
	std::vector<uint8> empty = encodeDemoHeader(sampleHeader());
	ASSERT_TRUE(parseDemo(empty.data(), empty.size(), demo, error)) << error;
	EXPECT_TRUE(demo.Messages.empty());
	EXPECT_EQ(demo.durationSeconds(), 0);
	EXPECT_FALSE(readDemoFile(dir.file("missing.vxd"), demo, error));
	EXPECT_EQ(error, "No such file or directory");
}

TEST(DemoFile, ALaterVersionsExtraHeaderFieldsAreSkipped)
{
	// The fields' size covers bytes this version does not know: they are
	// skipped, and the records start after them.
	std::vector<CTimedMessage> session = sampleSession(1.0);
	std::vector<uint8> header = encodeDemoHeader(sampleHeader());
	size_t fieldsEnd = header.size() - 4;
	header.resize(fieldsEnd);
	header.insert(header.end(), {9, 9, 9, 9, 9});
	uint16 fields = uint16(header[10] | header[11] << 8) + 5;
	header[10] = uint8(fields);
	header[11] = uint8(fields >> 8);
	uint32 crc = demoCrc(header.data(), header.size());
	for (int i = 0; i < 4; ++i)
		header.push_back(uint8(crc >> (8 * i)));
	std::vector<uint8> bytes = demoBytes(sampleHeader(), session);
	bytes.erase(bytes.begin(), bytes.begin() + encodeDemoHeader(sampleHeader()).size());
	bytes.insert(bytes.begin(), header.begin(), header.end());
	CDemo demo;
	std::string error;
	ASSERT_TRUE(parseDemo(bytes.data(), bytes.size(), demo, error)) << error;
	EXPECT_EQ(demo.Header.OwnName, "alice");
	expectSameMessages(demo, session, session.size());
}

TEST(DemoFile, AFileCutAnywhereKeepsTheRecordsBeforeTheCut)
{
	std::vector<CTimedMessage> session = sampleSession(1.5);
	std::vector<uint8> bytes = demoBytes(sampleHeader(), session);
	std::vector<size_t> starts = recordStarts(sampleHeader(), session);
	for (size_t cut = 0; cut <= bytes.size(); ++cut)
	{
		CDemo demo;
		std::string error;
		bool ok = parseDemo(bytes.data(), cut, demo, error);
		if (cut < starts[0])
		{
			EXPECT_FALSE(ok) << cut;
			EXPECT_EQ(error, cut < DemoMagicSize ? "it is not a Vorlix recording" : "it ends inside its header") << cut;
			continue;
		}
		ASSERT_TRUE(ok) << cut << ": " << error;
		size_t whole = std::upper_bound(starts.begin(), starts.end(), cut) - starts.begin() - 1;
		expectSameMessages(demo, session, whole);
		EXPECT_EQ(demo.Truncated, cut != starts[whole]) << cut;
		if (demo.Truncated)
		{
			EXPECT_EQ(demo.CutAt, starts[whole]) << cut;
		}
	}
}

TEST(DemoFile, DamageIsRefusedWithItsPlace)
{
	std::vector<CTimedMessage> session = sampleSession(1.0);
	std::vector<size_t> starts = recordStarts(sampleHeader(), session);
	const size_t third = starts[3];
	NLNET::CMessage command, shortUpdate;
	buildCommand(command, "reset");
	shortUpdate = NLNET::CMessage(MsgUpdate);
	uint16 interval = 100;
	uint8 count = 2;
	shortUpdate.serial(interval, count);

	// Records made whole (their CRCs right) around a wrong value, and single
	// bytes changed under the CRCs.
	typedef std::function<void(std::vector<CTimedMessage> &)> TMessages;
	typedef std::function<void(std::vector<uint8> &)> TBytes;
	struct
	{
		const char *What;
		TMessages Messages;
		TBytes Bytes;
		std::string Error;  // ending with a blank: the record's start follows
	} cases[] = {
	    {"magic", nullptr, [](auto &b) { b[0] = 'W'; }, "it is not a Vorlix recording"},
	    {"version", nullptr, [](auto &b) { b[8] = 2; }, "it is in format version 2, this client reads version 1"},
	    {"header byte", nullptr, [](auto &b) { b[20] ^= 1; }, "its header is damaged"},
	    {"record head", nullptr, [third](auto &b) { b[third + 9] ^= 0x80; }, "it is damaged at byte "},
	    {"message byte", nullptr, [third](auto &b) { b[third + 20] ^= 1; }, "it is damaged at byte "},
	    {"message CRC", nullptr, [&starts](auto &b) { b[starts[4] - 1] ^= 1; }, "it is damaged at byte "},
	    {"time going back", [](auto &s) { s[3].TimeUs = s[2].TimeUs - 1; }, nullptr, "it is damaged at byte "},
	    {"time far out", [](auto &s) { s[3].TimeUs = MaxDemoTimeUs + 1; }, nullptr, "it is damaged at byte "},
	    {"frame before the start", [](auto &s) { s[3].StepUs = uint32(s[3].TimeUs + 1); }, nullptr,
	     "it is damaged at byte "},
	    {"empty message", [](auto &s) { s[3].Bytes.clear(); }, nullptr, "it is damaged at byte "},
	    {"message too long", [](auto &s) { s[3].Bytes.resize(MaxDemoMessageSize + 1); }, nullptr,
	     "it is damaged at byte "},
	    {"client message", [&command](auto &s) { s[3].Bytes = bytesOf(command); }, nullptr,
	     "it holds a message the client does not handle at byte "},
	    {"short payload", [&shortUpdate](auto &s) { s[3].Bytes = bytesOf(shortUpdate); }, nullptr,
	     "it holds an unreadable UPDATE message at byte "},
	    {"broken name header",
	     [](auto &s) {
		     s[3].Bytes = {1, 2, 3};
	     },
	     nullptr, "it holds a message with a broken header at byte "},
	};
	for (const auto &c : cases)
	{
		std::vector<CTimedMessage> s = session;
		if (c.Messages)
			c.Messages(s);
		std::vector<uint8> bytes = demoBytes(sampleHeader(), s);
		if (c.Bytes)
			c.Bytes(bytes);
		CDemo demo;
		demo.Messages.push_back(CDemoMessage{1, 0, 2, 3});
		std::string error;
		EXPECT_FALSE(parseDemo(bytes.data(), bytes.size(), demo, error)) << c.What;
		if (c.Error.back() == ' ')
			EXPECT_EQ(error, c.Error + std::to_string(third)) << c.What;
		else
			EXPECT_EQ(error, c.Error) << c.What;
		// Nothing of a refused file is taken.
		EXPECT_EQ(demo.Messages.size(), 1u) << c.What;
	}
}

// Damage that leaves a file that is only cut short is played up to the cut;
// whatever else bad bytes do, the reader answers without reading outside the
// buffer (the sanitizers run this), and what it accepts passes the checks the
// replay relies on.
TEST(DemoFile, RandomBytesAreReadOrRefusedCleanly)
{
	std::vector<CTimedMessage> session = sampleSession(2.0);
	const std::vector<uint8> clean = demoBytes(sampleHeader(), session);
	std::mt19937 random(24);
	auto pick = [&random](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
	int accepted = 0, refused = 0;
	for (int round = 0; round < 3000; ++round)
	{
		std::vector<uint8> bytes;
		if (round % 2 == 0)
		{
			// Raw damage: the CRCs catch nearly all of it.
			bytes = clean;
			for (int k = 1 + (int)pick(8); k > 0; --k)
			{
				switch (pick(4))
				{
					case 0:
						bytes[pick(bytes.size())] ^= uint8(1 + pick(255));
						break;
					case 1:
						bytes.resize(pick(bytes.size()) + 1);
						break;
					case 2:
						bytes.insert(bytes.begin() + pick(bytes.size()), uint8(pick(256)));
						break;
					default:
					{
						size_t from = pick(bytes.size());
						size_t n = std::min(bytes.size() - from, pick(64) + 1);
						std::vector<uint8> slice(bytes.begin() + from, bytes.begin() + from + n);
						bytes.insert(bytes.begin() + pick(bytes.size()), slice.begin(), slice.end());
					}
				}
			}
		}
		else
		{
			// Damage inside the messages, framed with the right CRCs, so that
			// it reaches the checks of the names and payloads.
			std::vector<CTimedMessage> s = session;
			for (int k = 1 + (int)pick(4); k > 0; --k)
			{
				std::vector<uint8> &m = s[pick(s.size())].Bytes;
				if (m.empty())
					continue;
				switch (pick(3))
				{
					case 0:
						m[pick(m.size())] = uint8(pick(256));
						break;
					case 1:
						m.resize(pick(m.size() + 1));
						break;
					default:
						m.insert(m.begin() + pick(m.size() + 1), uint8(pick(256)));
				}
			}
			bytes = demoBytes(sampleHeader(), s);
		}
		CDemo demo;
		std::string error;
		if (!parseDemo(bytes.data(), bytes.size(), demo, error))
		{
			EXPECT_FALSE(error.empty());
			++refused;
			continue;
		}
		++accepted;
		uint64 last = 0;
		for (const CDemoMessage &m : demo.Messages)
		{
			ASSERT_LE((size_t)m.Offset + m.Length, demo.Bytes.size());
			EXPECT_GE(m.TimeUs, last);
			last = m.TimeUs;
			std::string why;
			EXPECT_TRUE(checkServerMessage(demo.messageBytes(m), m.Length, why)) << why;
		}
	}
	// Both ways were taken: the damage reached past the CRCs.
	EXPECT_GT(accepted, 100);
	EXPECT_GT(refused, 100);
}

}  // namespace
