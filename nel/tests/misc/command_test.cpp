/*
 * Checks the console: how a line is split into commands and words, how commands are found and run,
 * and how variables are shown and set through the same path. The fixture sends a line to
 * ICommand::execute() with a private log and returns the messages it caused. Commands register
 * themselves on construction and leave the registry on destruction, so local objects in a test are
 * enough to make a name known. The console variables live at file scope, so each test sets the
 * variable's storage before relying on it.
 */
#include "nel/misc/command.h"
#include "nel/misc/displayer.h"
#include "nel/misc/variable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace NLMISC;
using ::testing::ElementsAre;

namespace
{

typedef std::vector<std::vector<std::string>> TCommands;

// Records each call; returns what Result says.
class CRecordCommand : public ICommand
{
public:
	CRecordCommand(const char *name) : ICommand(name, "record its arguments", "<args>") {}
	bool execute(const std::vector<std::string> &args, CLog &log, bool, bool) override
	{
		// Recorded before the throw, so a call that throws is counted as well.
		Calls.push_back(args);
		if (Throw)
			throw Exception(std::string("it broke"));
		log.displayNL("ran %s", getName().c_str());
		return Result;
	}
	TCommands Calls;
	bool Result = true;
	bool Throw = false;
};

class CommandTest : public ::testing::Test
{
protected:
	CommandTest() { Log.addDisplayer(&Mem); }
	// Clears first, so the result holds the messages of this line only. The return value of
	// execute() is dropped; a test that needs it calls execute() itself.
	std::vector<std::string> run(const std::string &line)
	{
		Mem.clear();
		ICommand::execute(line, Log);
		return Mem.messages();
	}
	// Declared before Log, so it is destroyed after the log that points to it.
	CMemDisplayer Mem;
	CLog Log;
};

}  // namespace

TEST(CommandLineSplit, Table)
{
	// Each expected entry is a list of commands, and each command a list of words with its name
	// first. "a;b c ; ; d" gives three commands, because the blank stretch between two semicolons
	// gives none. Quotes inside a word join it instead of ending it, so ab"c d"e is the single
	// word "abc de".
	struct
	{
		const char *Line;
		TCommands Expected;
	} cases[] = {
	    {"", {}},
	    {"   \t ", {}},
	    {"a", {{"a"}}},
	    {"  a   b\t c  ", {{"a", "b", "c"}}},
	    {"say \"hello world\" now", {{"say", "hello world", "now"}}},
	    {"say \"\"", {{"say", ""}}},
	    {"say \"a\\\"b\"", {{"say", "a\"b"}}},
	    {"say \"a\\\\b\"", {{"say", "a\\b"}}},
	    {"say \"a\\nb\"", {{"say", "a\nb"}}},
	    {"say \"a\\tb\"", {{"say", "a\\tb"}}},  // not an escape: kept as written
	    {"say a\\nb", {{"say", "a\\nb"}}},      // no escapes outside quotes
	    {"say \"a;b\"", {{"say", "a;b"}}},
	    {"a;b c ; ; d", {{"a"}, {"b", "c"}, {"d"}}},
	    {"a;", {{"a"}}},
	    {";;", {}},
	    {"ab\"c d\"e f", {{"abc de", "f"}}},
	    {"kick 3\r\n", {{"kick", "3"}}},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.Line);
		TCommands got;
		std::string error;
		EXPECT_TRUE(ICommand::splitCommandLine(c.Line, got, error));
		EXPECT_EQ(c.Expected, got);
	}
}

TEST(CommandLineSplit, UnterminatedQuoteIsRefused)
{
	// In the second line the backslash makes the last quote part of the text, so the string never
	// closes. The complete command "a" before it is withheld too: a line with an error yields no
	// commands at all.
	for (const char *line : {"say \"abc", "a; say \"x\\\"", "\""})
	{
		SCOPED_TRACE(line);
		TCommands got;
		std::string error;
		EXPECT_FALSE(ICommand::splitCommandLine(line, got, error));
		EXPECT_TRUE(got.empty());
		EXPECT_FALSE(error.empty());
	}
}

TEST_F(CommandTest, RunsEachCommandOfALineWithItsArguments)
{
	CRecordCommand cmd("testRecord");
	EXPECT_THAT(run("testRecord \"a b\" c; testRecord"), ElementsAre("ran testRecord", "ran testRecord"));
	// The command's own name is not among its arguments, so the second call records an empty list.
	EXPECT_EQ((TCommands{{"a b", "c"}, {}}), cmd.Calls);
}

TEST_F(CommandTest, UnknownUsageAndExceptionTexts)
{
	CRecordCommand cmd("testFail");
	EXPECT_THAT(run("nosuchcommand 1 2"), ElementsAre("Command 'nosuchcommand' not found, try 'help'"));
	EXPECT_FALSE(ICommand::execute("nosuchcommand", Log));

	cmd.Result = false;
	// The command runs and logs first; its false result then adds the usage hint.
	EXPECT_THAT(run("testFail x"), ElementsAre("ran testFail", "Bad command usage, try 'help testFail'"));

	cmd.Throw = true;
	// The throw comes before the command's own message, so each call leaves one line, and the
	// second call still happens after the first has thrown.
	EXPECT_THAT(run("testFail; testFail"), ElementsAre("Command 'testFail' thrown an exception : it broke",
	                                                   "Command 'testFail' thrown an exception : it broke"));
	// A failing command does not stop the ones after it.
	CRecordCommand other("testOther");
	run("nosuchcommand; testOther");
	EXPECT_EQ(1u, other.Calls.size());
}

TEST_F(CommandTest, ControlBytesOfAnUnknownNameAreEscaped)
{
	// Sent raw, the escape byte and "[2J" would clear a terminal that shows the log. It must come
	// out as the four visible characters \x1B.
	EXPECT_THAT(run("bad\x1b[2Jname"), ElementsAre("Command 'bad\\x1B[2Jname' not found, try 'help'"));
}

TEST_F(CommandTest, Help)
{
	CRecordCommand cmd("testHelped");
	std::vector<std::string> all = run("help");
	// The full list indents each command by two spaces; help on a single command does not.
	EXPECT_THAT(all, ::testing::Contains("  testHelped: record its arguments"));
	EXPECT_THAT(run("help testHelped"), ElementsAre("testHelped: record its arguments", "usage: testHelped <args>"));
	EXPECT_THAT(run("help nothere"), ElementsAre("Command 'nothere' not found, try 'help'"));
	EXPECT_THAT(run("help a b"), ElementsAre("Bad command usage, try 'help help'"));
}

TEST_F(CommandTest, RegistryKeepsTheFirstOfTwoNamesakesAndForgetsTheDead)
{
	CRecordCommand first("testTwin");
	{
		// The inner block destroys the second namesake. That must not remove the first one's
		// entry, which the lookup after the block confirms.
		CRecordCommand second("testTwin");
		EXPECT_EQ(&first, ICommand::find("testTwin"));
	}
	EXPECT_EQ(&first, ICommand::find("testTwin"));
	{
		CRecordCommand gone("testGone");
		EXPECT_TRUE(ICommand::exists("testGone"));
	}
	EXPECT_FALSE(ICommand::exists("testGone"));
	EXPECT_THAT(run("testGone"), ElementsAre("Command 'testGone' not found, try 'help'"));
}

// Console variables.

namespace
{
float TestFloat = 0;
uint32 TestUint = 0;
std::string TestString;
std::atomic<float> TestAtomic{0};
uint32 TestStatus = 0;

CVariable<float> TestFloatVar("TestFloat", "a float", &TestFloat);
CVariable<uint32> TestUintVar("TestUint", "a count", &TestUint);
CVariable<std::string> TestStringVar("TestString", "", &TestString);
CVariable<float> TestAtomicVar("TestAtomic", "shared", &TestAtomic);
// The last argument makes the variable read-only from the console, while the program can still
// write its storage.
CVariable<uint32> TestStatusVar("TestStatus", "status", &TestStatus, true);
}  // namespace

TEST_F(CommandTest, VariableHelpNamesTheType)
{
	EXPECT_EQ("a float (float)", TestFloatVar.HelpString);
	EXPECT_EQ("a count (uint32)", TestUintVar.HelpString);
	// The type is appended even to an empty help text, which leaves the leading space.
	EXPECT_EQ(" (string)", TestStringVar.HelpString);
	EXPECT_EQ("[<value>]", TestFloatVar.CommandArgs);
}

TEST_F(CommandTest, FloatVariableDisplayAssignmentAndRefusal)
{
	struct
	{
		const char *Value;
		bool Accepted;
		float Expected;
	} cases[] = {
	    {"3.5", true, 3.5f}, {"-9.8", true, -9.8f}, {"1e3", true, 1000.0f}, {"+2", true, 2.0f},
	    {"abc", false, 0},   {"1.5x", false, 0},    {"", false, 0},         {"inf", false, 0},
	    {"-inf", false, 0},  {"nan", false, 0},     {"1e39", false, 0},     {" 1", false, 0},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.Value);
		// A value that no case uses, so a refused assignment shows as an unchanged 0.25.
		TestFloat = 0.25f;
		// The quotes keep "" and " 1" as one argument. Without them the empty case would be a
		// plain display, and the blank would be lost before the variable saw it. "1e39" is refused
		// because it exceeds the largest float, about 3.4e38.
		std::vector<std::string> out = run(std::string("TestFloat \"") + c.Value + "\"");
		ASSERT_EQ(1u, out.size());
		if (c.Accepted)
		{
			EXPECT_EQ(c.Expected, TestFloat);
			EXPECT_EQ(toString("Variable TestFloat = %f", static_cast<double>(c.Expected)), out[0]);
		}
		else
		{
			EXPECT_EQ(0.25f, TestFloat);
			EXPECT_THAT(out[0], ::testing::HasSubstr("Bad value for variable TestFloat"));
		}
	}
	TestFloat = -9.8f;
	EXPECT_THAT(run("TestFloat"), ElementsAre("Variable TestFloat = -9.800000"));
}

TEST_F(CommandTest, UintVariableRefusesWhatDoesNotFit)
{
	struct
	{
		const char *Value;
		bool Accepted;
		uint32 Expected;
	} cases[] = {
	    {"0", true, 0},    {"42", true, 42},         {"4294967295", true, 4294967295u},
	    {"-1", false, 0},  {"4294967296", false, 0}, {"12abc", false, 0},
	    {"1.5", false, 0}, {"0x10", false, 0},       {"", false, 0},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.Value);
		// Preset to 7, so that a refused value differs from one stored as 0. The limit is
		// 4294967295, and one more must be refused rather than wrap to 0.
		TestUint = 7;
		std::vector<std::string> out = run(std::string("TestUint \"") + c.Value + "\"");
		ASSERT_EQ(1u, out.size());
		EXPECT_EQ(c.Accepted ? c.Expected : 7u, TestUint);
		if (c.Accepted)
		{
			EXPECT_EQ("Variable TestUint = " + std::to_string(c.Expected), out[0]);
		}
	}
}

TEST_F(CommandTest, StringVariableTakesAnyOneWord)
{
	EXPECT_THAT(run("TestString \"two words\""), ElementsAre("Variable TestString = two words"));
	EXPECT_EQ("two words", TestString);
	EXPECT_THAT(run("TestString"), ElementsAre("Variable TestString = two words"));
}

TEST_F(CommandTest, MoreThanOneValueIsAUsageError)
{
	TestUint = 5;
	EXPECT_THAT(run("TestUint 1 2"), ElementsAre("Bad command usage, try 'help TestUint'"));
	// Neither of the two values may be stored before the usage error.
	EXPECT_EQ(5u, TestUint);
}

TEST_F(CommandTest, ReadOnlyVariableShowsButNeverChanges)
{
	TestStatus = 3;
	EXPECT_THAT(run("TestStatus"), ElementsAre("Variable TestStatus = 3"));
	std::vector<std::string> out = run("TestStatus 10");
	EXPECT_EQ(3u, TestStatus);
	ASSERT_EQ(1u, out.size());
	EXPECT_THAT(out[0], ::testing::HasSubstr("read-only"));
}

TEST_F(CommandTest, AtomicVariable)
{
	TestAtomic.store(1.0f);
	EXPECT_THAT(run("TestAtomic 2.5"), ElementsAre("Variable TestAtomic = 2.500000"));
	EXPECT_EQ(2.5f, TestAtomic.load());
	// The refusal must leave the 2.5 of the previous assignment in place.
	run("TestAtomic nan");
	EXPECT_EQ(2.5f, TestAtomic.load());
}
