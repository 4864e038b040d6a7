/*
 * Checks the basic helpers: lower-casing, conversion between numbers and text, exception messages
 * and the replaceable clock. The number tables pair each text with whether it is accepted, and a
 * preset value shows that a refused text leaves the target alone.
 */
#include "nel/misc/common.h"
#include "nel/misc/stream.h"
#include "nel/misc/time_nl.h"

#include <gtest/gtest.h>

#include <limits>

using namespace NLMISC;

// The literals are split after \x80 because a following "b" or "B" would otherwise be read as
// another hex digit.
TEST(Common, ToLowerTouchesOnlyAsciiLetters)
{
	EXPECT_EQ("alice_42-x", toLower("AlIcE_42-X"));
	// Bytes above 0x7F (UTF-8 here) stay as they are, even as signed chars.
	EXPECT_EQ("\xC3\x80"
	          "b\xFF",
	          toLower("\xC3\x80"
	                  "B\xFF"));
	// The explicit length keeps the zero byte in the string; a plain literal would end at it.
	EXPECT_EQ(std::string("a\0b", 3), toLower(std::string("A\0B", 3)));
}

TEST(Common, ToStringFormatsAnyLength)
{
	std::string big(5000, 'x');
	EXPECT_EQ(big + "!7", toString("%s!%d", big.c_str(), 7));
	EXPECT_EQ("4294967295", toString(std::numeric_limits<uint32>::max()));
	EXPECT_EQ("-9223372036854775808", toString(std::numeric_limits<sint64>::min()));
	// An 8-bit value must print as a number, not as the character with that code.
	EXPECT_EQ("200", toString(static_cast<uint8>(200)));
	EXPECT_EQ("1.500000", toString(1.5f));
	EXPECT_EQ("1", toString(true));
}

TEST(Common, FromStringTakesWholeTextsInRange)
{
	struct
	{
		const char *Text;
		bool Ok;
		uint32 Value;
	} u32[] = {{"0", true, 0},           {"+12", true, 12}, {"4294967295", true, 4294967295u},
	           {"4294967296", false, 0}, {"-1", false, 0},  {"", false, 0},
	           {"12 ", false, 0},        {" 12", false, 0}, {"1e3", false, 0},
	           {"0x10", false, 0}};
	for (const auto &c : u32)
	{
		SCOPED_TRACE(c.Text);
		// 99 is in no case, so it proves that a failed conversion wrote nothing.
		uint32 v = 99;
		EXPECT_EQ(c.Ok, fromString(c.Text, v));
		EXPECT_EQ(c.Ok ? c.Value : 99u, v);
	}
	sint32 s = 0;
	EXPECT_TRUE(fromString("-2147483648", s));
	EXPECT_EQ(std::numeric_limits<sint32>::min(), s);
	EXPECT_FALSE(fromString("2147483648", s));
	uint8 b = 0;
	// 256 is one past the 8-bit range and must fail instead of wrapping to 0.
	EXPECT_FALSE(fromString("256", b));
	EXPECT_TRUE(fromString("255", b));

	struct
	{
		const char *Text;
		bool Ok;
		float Value;
	} f[] = {{"1.5", true, 1.5f}, {"-2", true, -2.0f}, {".5", true, 0.5f}, {"3e2", true, 300.0f},
	         {"nan", false, 0},   {"inf", false, 0},   {"1e39", false, 0}, {"1,5", false, 0},
	         {"", false, 0},      {"--1", false, 0},   {"+-1", false, 0}};
	for (const auto &c : f)
	{
		SCOPED_TRACE(c.Text);
		float v = 99;
		EXPECT_EQ(c.Ok, fromString(c.Text, v));
		EXPECT_EQ(c.Ok ? c.Value : 99.0f, v);
	}
}

TEST(Common, ExceptionTexts)
{
	EXPECT_STREQ("code 7 in x", Exception("code %d in %s", 7, "x").what());
	// The string form never treats its text as a format.
	EXPECT_STREQ("100% sure %s", Exception(std::string("100% sure %s")).what());
	EXPECT_STREQ("File 'a.cfg' not found", EFileNotFound("a.cfg").what());
	// Thrown as the derived type and caught as EStream, which checks the inheritance as well as
	// the text.
	try
	{
		throw EStreamOverflow();
	}
	catch (const EStream &e)
	{
		EXPECT_NE(std::string(), e.what());
	}
}

namespace
{
TTime FixedClock()
{
	return 123456789012345LL;
}
}  // namespace

TEST(Time, ClockIsMonotonicAndReplaceable)
{
	TTime a = CTime::getLocalTime();
	nlSleep(20);
	TTime b = CTime::getLocalTime();
	EXPECT_GE(b - a, 20);

	CTime::setTimeSource(FixedClock);
	EXPECT_EQ(123456789012345LL, CTime::getLocalTime());
	// Null brings the real clock back. The source is global, so leaving the fixed one in would
	// freeze time for later tests.
	CTime::setTimeSource(nullptr);
	EXPECT_GE(CTime::getLocalTime(), b);
}
