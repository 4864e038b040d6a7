/*
 * Checks, without any socket, the exact bytes a CMessage produces and how it behaves when it is
 * built from bytes. Tests serialise fields into an output message and compare bytes() with a block
 * put together by header() and cat(). The reading tests feed such a block to the constructor,
 * which parses the header at once, and then take the fields out with serial() in the order they
 * were written. Bad headers therefore fail on construction, short payloads on the read.
 */
#include "nel/net/message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using NLMISC::EStream;
using NLMISC::EStreamOverflow;
using NLNET::CMessage;

namespace
{

std::vector<uint8> bytes(const CMessage &m)
{
	return std::vector<uint8>(m.buffer(), m.buffer() + m.length());
}

// Expected start of a message: four placeholder bytes, format 0x01, then the name's length in four
// bytes, lowest first, and the name. Only the lowest length byte is filled in, so names must stay
// under 256 characters.
std::vector<uint8> header(const std::string &name)
{
	std::vector<uint8> h = {0x7B, 0, 0, 0, 0x01, (uint8)name.size(), 0, 0, 0};
	for (char c : name)
		h.push_back((uint8)c);
	return h;
}

std::vector<uint8> cat(std::vector<uint8> a, const std::vector<uint8> &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

}  // namespace

TEST(Message, EmptyPingIsThirteenBytes)
{
	CMessage ping("PING", false, NLNET::UseDefault, 1000);
	EXPECT_FALSE(ping.isReading());
	EXPECT_EQ(ping.length(), 13u);
	std::vector<uint8> expected = {0x7B, 0x00, 0x00, 0x00, 0x01, 0x04, 0x00, 0x00, 0x00, 'P', 'I', 'N', 'G'};
	EXPECT_EQ(bytes(ping), expected);
}

TEST(Message, LoginWithTwoStrings)
{
	CMessage login("LOGIN");
	std::string user = "bob", pass = "s3cret";
	login.serial(user, pass);
	std::vector<uint8> expected =
	    cat(header("LOGIN"), {3, 0, 0, 0, 'b', 'o', 'b', 6, 0, 0, 0, 's', '3', 'c', 'r', 'e', 't'});
	EXPECT_EQ(bytes(login), expected);
	// 14 is the LOGIN header (9 + 5), 8 the two string lengths, 3 and 6 the characters.
	EXPECT_EQ(login.length(), 14u + 8u + 3u + 6u);

	CMessage in(bytes(login));
	EXPECT_TRUE(in.isReading());
	EXPECT_EQ(in.getName(), "LOGIN");
	std::string u, p;
	in.serial(u, p);
	EXPECT_EQ(u, "bob");
	EXPECT_EQ(p, "s3cret");
	EXPECT_EQ(in.remaining(), 0u);
}

TEST(Message, EveryFieldTypeLittleEndian)
{
	CMessage out("T");
	uint8 u8 = 0xAB;
	uint16 u16 = 0x1234;
	uint32 u32 = 0x12345678;
	sint32 s32 = -2;
	float f = 1.5f;
	bool t = true, fa = false;
	std::string s = "hi", empty;
	out.serial(u8, u16, u32, s32);
	out.serial(f, t, fa, s, empty);
	// -2 is stored as FE FF FF FF, 1.5 as 0x3FC00000 with its low byte first, a bool as one byte,
	// and an empty string as just its four-byte length of zero.
	std::vector<uint8> payload = {0xAB, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xC0,
	                              0x3F, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 'h',  'i',  0x00, 0x00, 0x00, 0x00};
	EXPECT_EQ(bytes(out), cat(header("T"), payload));

	CMessage in(bytes(out));
	// The starting values differ from the expected ones, so a field that serial() leaves alone is
	// noticed.
	uint8 r8 = 0;
	uint16 r16 = 0;
	uint32 r32 = 0;
	sint32 rs32 = 0;
	float rf = 0;
	bool rt = false, rfa = true;
	std::string rs, rempty = "x";
	in.serial(r8, r16, r32, rs32, rf, rt, rfa, rs, rempty);
	EXPECT_EQ(r8, u8);
	EXPECT_EQ(r16, u16);
	EXPECT_EQ(r32, u32);
	EXPECT_EQ(rs32, s32);
	EXPECT_EQ(rf, f);
	EXPECT_TRUE(rt);
	EXPECT_FALSE(rfa);
	EXPECT_EQ(rs, "hi");
	EXPECT_EQ(rempty, "");
	uint8 more;
	EXPECT_THROW(in.serial(more), EStreamOverflow);
}

TEST(Message, StringBytesAreKeptUnchanged)
{
	// The length is passed because the zero byte would otherwise end the string after 'a'.
	std::string raw("a\0b\xFF\n", 5);
	CMessage out("S");
	out.serial(raw);
	CMessage in(bytes(out));
	std::string back;
	in.serial(back);
	EXPECT_EQ(back, raw);
}

// Reading each type from a payload one byte too short throws, and so does a
// string whose length runs past the end (even a huge one: nothing allocated).
TEST(Message, ReadingPastTheEndThrows)
{
	struct Case
	{
		const char *what;
		std::vector<uint8> payload;
		std::function<void(CMessage &)> read;
	};
	const std::vector<Case> cases = {
	    {"uint8 from nothing",
	     {},
	     [](CMessage &m)
	     {
		     uint8 v;
		     m.serial(v);
	     }},
	    {"uint16 from 1 byte",
	     {1},
	     [](CMessage &m)
	     {
		     uint16 v;
		     m.serial(v);
	     }},
	    {"uint32 from 3 bytes",
	     {1, 2, 3},
	     [](CMessage &m)
	     {
		     uint32 v;
		     m.serial(v);
	     }},
	    {"sint32 from 2 bytes",
	     {1, 2},
	     [](CMessage &m)
	     {
		     sint32 v;
		     m.serial(v);
	     }},
	    {"float from 3 bytes",
	     {1, 2, 3},
	     [](CMessage &m)
	     {
		     float v;
		     m.serial(v);
	     }},
	    {"bool from nothing",
	     {},
	     [](CMessage &m)
	     {
		     bool v;
		     m.serial(v);
	     }},
	    {"string length cut",
	     {5, 0, 0},
	     [](CMessage &m)
	     {
		     std::string v;
		     m.serial(v);
	     }},
	    {"string one byte short",
	     {3, 0, 0, 0, 'a', 'b'},
	     [](CMessage &m)
	     {
		     std::string v;
		     m.serial(v);
	     }},
	    {"string length 0xFFFFFFFF",
	     {0xFF, 0xFF, 0xFF, 0xFF, 'a'},
	     [](CMessage &m)
	     {
		     std::string v;
		     m.serial(v);
	     }},
	    {"second field missing",
	     {2, 0, 0, 0, 'o', 'k'},
	     [](CMessage &m)
	     {
		     std::string a, b;
		     m.serial(a, b);
	     }},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.what);
		// The header is valid and construction stands outside the check, so the exception can come
		// only from the field read.
		CMessage in(cat(header("LOGIN"), c.payload));
		EXPECT_THROW(c.read(in), EStreamOverflow);
	}
}

TEST(Message, MalformedHeadersAreRefused)
{
	struct Case
	{
		const char *what;
		std::vector<uint8> data;
	};
	const std::vector<Case> cases = {
	    {"empty", {}},
	    {"shorter than the fixed header", {0x7B, 0, 0, 0, 0x01, 4, 0, 0}},
	    {"name length past the end", {0x7B, 0, 0, 0, 0x01, 5, 0, 0, 0, 'P', 'I', 'N', 'G'}},
	    {"name length 0xFFFFFFFF", {0x7B, 0, 0, 0, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 'P'}},
	    {"empty name", {0x7B, 0, 0, 0, 0x01, 0, 0, 0, 0}},
	    {"string format", {0x7B, 0, 0, 0, 0x03, 4, 0, 0, 0, 'P', 'I', 'N', 'G'}},
	    {"short format", {0x7B, 0, 0, 0, 0x00, 4, 0, 0, 0, 'P', 'I', 'N', 'G'}},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.what);
		// The constructor does the parsing, so no read is needed to get the exception. The second
		// case has 8 of the 9 fixed bytes; the third claims a name of 5 and holds 4.
		EXPECT_THROW(CMessage m(c.data), EStream);
	}
}

TEST(Message, PlaceholderIsIgnoredOnInput)
{
	std::vector<uint8> data = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 4, 0, 0, 0, 'P', 'I', 'N', 'G', 7};
	CMessage in(data);
	EXPECT_EQ(in.getName(), "PING");
	uint8 v = 0;
	in.serial(v);
	EXPECT_EQ(v, 7);
}

TEST(Message, LengthCountsTheHeader)
{
	// An UPDATE carrying n entries of 41 bytes is 18 + 41 n bytes long.
	for (uint8 n : {0, 1, 3})
	{
		// 18 is 9 fixed bytes + 6 of name + 2 of interval + 1 of count, and 41 is a one-byte id +
		// ten floats of 4; with n = 3 the length is 18 + 123 = 141.
		CMessage m("UPDATE");
		uint16 interval = 100;
		m.serial(interval, n);
		for (int i = 0; i < n; ++i)
		{
			uint8 id = (uint8)i;
			m.serial(id);
			for (int k = 0; k < 10; ++k)
			{
				float f = (float)k;
				m.serial(f);
			}
		}
		EXPECT_EQ(m.length(), 18u + 41u * n);
	}
}

TEST(Message, StringFormatIsRefused)
{
	EXPECT_THROW(CMessage m("PING", false, NLNET::String), EStream);
}
