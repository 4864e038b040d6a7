/*
 * Checks the configuration file class from text to values and back: parsing, conversions, editing
 * and saving. Most tests write a file into the fixture's temporary directory, load it, change a
 * variable and save, then compare the bytes on disk or load them into a second object. Several of
 * them pin down that a failed load keeps the old values and a failed save keeps the old file. The
 * interrupted saves are produced with a process file size limit, which has to be lifted again or
 * confined to a child process.
 */
#include "config_file_fixture.h"

#include "nel/misc/config_file.h"
#include "nel/misc/debug.h"
#include "nel/misc/displayer.h"
#include "nel/misc/time_nl.h"

#include "testing/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace NLMISC;
using ::testing::HasSubstr;
typedef CConfigFile::CVar CVar;

namespace
{

// Only the list that matches Type is filled. All three are compared, so a value that lands in the
// wrong list also fails.
struct TSyntaxCase
{
	const char *Text;
	const char *Var;
	CVar::TVarType Type;
	bool Comp;
	std::vector<sint32> Ints;
	std::vector<double> Reals;
	std::vector<std::string> Strs;
};

}  // namespace

TEST_F(ConfigFileTest, ParsesEveryValueForm)
{
	// Hexadecimal covers all 32 bits, so 0xFFFFFFFF is stored as -1, while decimal numbers stop at
	// the signed limits. The smallest int is written as -2147483647 - 1 because 2147483648 by
	// itself does not fit an int literal. An empty array has no element to take a type from and
	// stays T_UNKNOWN.
	const TSyntaxCase cases[] = {
	    {"A = 42;", "A", CVar::T_INT, false, {42}, {}, {}},
	    {"A = -42;", "A", CVar::T_INT, false, {-42}, {}, {}},
	    {"A = - 7 ;", "A", CVar::T_INT, false, {-7}, {}, {}},
	    {"A = 0x1F;", "A", CVar::T_INT, false, {31}, {}, {}},
	    {"A = 0XfF;", "A", CVar::T_INT, false, {255}, {}, {}},
	    {"A = 0xFFFFFFFF;", "A", CVar::T_INT, false, {-1}, {}, {}},
	    {"A = 2147483647;", "A", CVar::T_INT, false, {2147483647}, {}, {}},
	    {"A = -2147483648;", "A", CVar::T_INT, false, {-2147483647 - 1}, {}, {}},
	    {"A = 12.;", "A", CVar::T_REAL, false, {}, {12.0}, {}},
	    {"A = 1.5;", "A", CVar::T_REAL, false, {}, {1.5}, {}},
	    {"A = .5;", "A", CVar::T_REAL, false, {}, {0.5}, {}},
	    {"A = -.25;", "A", CVar::T_REAL, false, {}, {-0.25}, {}},
	    {"A = 1.5e3;", "A", CVar::T_REAL, false, {}, {1500.0}, {}},
	    {"A = 2.E-2;", "A", CVar::T_REAL, false, {}, {0.02}, {}},
	    {"A = \"hello world\";", "A", CVar::T_STRING, false, {}, {}, {"hello world"}},
	    {"A = \"\";", "A", CVar::T_STRING, false, {}, {}, {""}},
	    // No escapes: a backslash is an ordinary byte; comment markers in a string are text.
	    {"A = \"c:\\dir\\n // not /* a comment\";",
	     "A",
	     CVar::T_STRING,
	     false,
	     {},
	     {},
	     {"c:\\dir\\n // not /* a comment"}},
	    {"A = {1, 2, 3};", "A", CVar::T_INT, true, {1, 2, 3}, {}, {}},
	    {"A = {1, 2, 3,};", "A", CVar::T_INT, true, {1, 2, 3}, {}, {}},
	    {"A = {};", "A", CVar::T_UNKNOWN, true, {}, {}, {}},
	    {"A = {7};", "A", CVar::T_INT, true, {7}, {}, {}},
	    {"A = {\"x\", \"y\"};", "A", CVar::T_STRING, true, {}, {}, {"x", "y"}},
	    {"A = {-1, -0x2};", "A", CVar::T_INT, true, {-1, -2}, {}, {}},
	    // The first element fixes the type; an int fits a real array.
	    {"A = {1.5, 2, -3};", "A", CVar::T_REAL, true, {}, {1.5, 2.0, -3.0}, {}},
	    // Comments, several per line, a later assignment wins.
	    {"// head\nA = 1; /* block\n spanning */ B = 2; A = 3; // tail", "A", CVar::T_INT, false, {3}, {}, {}},
	    {"A = 1;\r\nB = 2;\r\n", "B", CVar::T_INT, false, {2}, {}, {}},
	    {"A=/*x*/{/*y*/1,//z\n2}/*w*/;", "A", CVar::T_INT, true, {1, 2}, {}, {}},
	    {"A = \"s\"; A = 5;", "A", CVar::T_INT, false, {5}, {}, {}},
	    {"_Under_9 = 1;", "_Under_9", CVar::T_INT, false, {1}, {}, {}},
	};
	for (const TSyntaxCase &c : cases)
	{
		SCOPED_TRACE(c.Text);
		std::vector<CVar> vars;
		// Parses the text directly; no file is involved.
		ASSERT_NO_THROW(vars = CConfigFile::parse(c.Text, "t.cfg"));
		const CVar *v = nullptr;
		for (const CVar &x : vars)
			if (x.Name == c.Var)
				v = &x;
		ASSERT_NE(nullptr, v);
		EXPECT_EQ(c.Type, v->Type);
		EXPECT_EQ(c.Comp, v->Comp);
		EXPECT_EQ(c.Ints, v->IntValues);
		EXPECT_EQ(c.Reals, v->RealValues);
		EXPECT_EQ(c.Strs, v->StrValues);
	}
}

// A repeated name overwrites the value in the first entry instead of adding a second one, so names
// stay unique and keep the order of first appearance.
TEST_F(ConfigFileTest, LaterAssignmentKeepsFirstPlace)
{
	std::vector<CVar> vars = CConfigFile::parse("A = 1; B = 2; A = 3;", "t.cfg");
	ASSERT_EQ(2u, vars.size());
	EXPECT_EQ("A", vars[0].Name);
	EXPECT_EQ(3, vars[0].IntValues.at(0));
	EXPECT_EQ("B", vars[1].Name);
}

TEST_F(ConfigFileTest, MalformedFilesNameFileAndLine)
{
	struct
	{
		const char *Text;
		uint Line;
	} cases[] = {
	    {"A = 1", 1},
	    {"A = 1;\nB = 2\nC = 3;", 2},
	    {"A = ;", 1},
	    {"A 1;", 1},
	    {"\n\nA = \"abc;\nB = 1;", 3},
	    {"A = \"abc", 1},
	    {"A = {1, {2}};", 1},
	    {"A = {1 2};", 1},
	    {"A = {1, 2;", 1},
	    {"A = {,};", 1},
	    {"A = {1,,2};", 1},
	    {"A = 1.2.3;", 1},
	    {"A = 1e5;", 1},
	    {"A = 12abc;", 1},
	    {"A = 0x;", 1},
	    {"A = 0x1G;", 1},
	    {"A = 99999999999;", 1},
	    {"A = 2147483648;", 1},
	    {"A = -2147483649;", 1},
	    {"A = 0x100000000;", 1},
	    {"A = 1.e999;", 1},
	    {"A = 1;\nA += 1;", 2},
	    {"A = 1 + 2;", 1},
	    {"A = 2 * 3;", 1},
	    {"A = --1;", 1},
	    {"A = -\"x\";", 1},
	    {"A = true;", 1},
	    {"#include \"other.cfg\"", 1},
	    {"RootConfigFilename = \"other.cfg\";", 1},
	    {"1 = 2;", 1},
	    {"A = 1;\n/* never closed\nB = 2;", 2},
	    {"A = {1, \"x\"};", 1},
	    {"A = {\"x\", 1};", 1},
	    {"A = {1, 2.5};", 1},
	    {"A = 1;\n\n\n  B = @;", 4},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.Text);
		writeFile(Path, c.Text);
		// A new object for each case, so the check after the catch shows that a failed first load
		// does not count as loaded.
		CConfigFile cf;
		try
		{
			cf.load(Path);
			ADD_FAILURE() << "no parse error";
		}
		catch (const EParseError &e)
		{
			EXPECT_EQ(c.Line, e.line());
			EXPECT_THAT(e.what(), HasSubstr("\"" + Path + "\""));
			EXPECT_THAT(e.what(), HasSubstr("line " + std::to_string(c.Line) + ":"));
		}
		EXPECT_FALSE(cf.loaded());
	}
}

TEST_F(ConfigFileTest, ByteOrderMarkAtTheStartIsSkipped)
{
	// The three bytes of the UTF-8 byte order mark.
	const std::string bom = "\xEF\xBB\xBF";
	writeFile(Path, bom + "A = 1;\nB = \"x\";\n");
	CConfigFile cf;
	cf.load(Path);
	EXPECT_EQ(1, cf.getVar("A").asInt());
	EXPECT_EQ("x", cf.getVar("B").asString());
	EXPECT_TRUE(cf.save());
	EXPECT_EQ('A', readFile(Path)[0]) << "saved without the mark";

	// A file with nothing but the mark is a valid empty configuration. Loading it into the same
	// object also drops the variables of the earlier load.
	writeFile(Path, bom);
	EXPECT_NO_THROW(cf.load(Path));
	EXPECT_EQ(nullptr, cf.getVarPtr("A"));

	// Lines still count from the first, and a mark anywhere else, or a part
	// of one, is an error.
	struct
	{
		std::string Text;
		uint Line;
	} bad[] = {
	    {bom + "A = 1;\nB = ;", 2},
	    {"A = 1;\n" + bom + "B = 2;", 2},
	    {bom + bom + "A = 1;", 1},
	    {"\xEF\xBB"
	     "A = 1;",
	     1},
	};
	for (const auto &c : bad)
	{
		writeFile(Path, c.Text);
		try
		{
			cf.load(Path);
			ADD_FAILURE() << "no error for " << c.Text;
		}
		catch (const EParseError &e)
		{
			EXPECT_EQ(c.Line, e.line()) << c.Text;
		}
	}
}

// The error has to name the file, and has to be catchable as the general configuration error.
TEST_F(ConfigFileTest, MissingFileIsAConfigFileError)
{
	CConfigFile cf;
	try
	{
		cf.load(Dir + "/absent.cfg");
		FAIL() << "no error";
	}
	catch (const EConfigFile &e)
	{
		EXPECT_THAT(e.what(), HasSubstr("absent.cfg"));
	}
}

TEST_F(ConfigFileTest, FailedLoadKeepsPreviousValues)
{
	writeFile(Path, "A = 1;");
	CConfigFile cf;
	cf.load(Path);
	// The first assignment is valid and the second is not. A must still be 1 afterwards: values
	// are taken over only once the whole file has parsed.
	writeFile(Path, "A = 2; B = ;");
	EXPECT_THROW(cf.load(Path), EParseError);
	EXPECT_EQ(1, cf.getVar("A").asInt());
	EXPECT_FALSE(cf.exists("B"));
}

TEST_F(ConfigFileTest, AccessByNameAndUnknownVariables)
{
	writeFile(Path, "Alpha = 1;");
	CConfigFile cf;
	cf.load(Path);
	EXPECT_TRUE(cf.exists("Alpha"));
	// Names are case-sensitive.
	EXPECT_FALSE(cf.exists("alpha"));
	// A missing variable is a null pointer here but an exception from getVar(), so optional
	// settings go through getVarPtr().
	EXPECT_EQ(nullptr, cf.getVarPtr("Beta"));
	ASSERT_NE(nullptr, cf.getVarPtr("Alpha"));
	try
	{
		cf.getVar("Beta");
		FAIL() << "no exception";
	}
	catch (const EUnknownVar &e)
	{
		EXPECT_STREQ(("variable \"Beta\" not found in file \"" + Path + "\"").c_str(), e.what());
	}
}

TEST_F(ConfigFileTest, ConversionsAndTheirErrors)
{
	std::vector<CVar> vars =
	    CConfigFile::parse("I = 7; R = 3.9; NR = -3.9; Big = 1.0e300; S = \" 42 \"; SR = \"2.5\"; Txt = \"abc\";"
	                       "Part = \"12abc\"; Empty = {}; Arr = {1, 2};",
	                       "t.cfg");
	// Throws for a name that is not in the text, so a typing error in a test line fails instead of
	// passing unnoticed.
	auto var = [&](const char *n) -> const CVar &
	{
		for (const CVar &v : vars)
			if (v.Name == n)
				return v;
		throw std::runtime_error(n);
	};
	EXPECT_EQ(7, var("I").asInt());
	EXPECT_FLOAT_EQ(7.0f, var("I").asFloat());
	EXPECT_EQ("7", var("I").asString());
	// Reals are cut towards zero, so 3.9 gives 3 and -3.9 gives -3, where rounding down would give
	// -4.
	EXPECT_EQ(3, var("R").asInt());
	EXPECT_EQ(-3, var("NR").asInt());
	EXPECT_FLOAT_EQ(3.9f, var("R").asFloat());
	// Blanks around a number in a string are accepted. Text after the number is not, as the
	// "12abc" checks below show.
	EXPECT_EQ(42, var("S").asInt());
	EXPECT_FLOAT_EQ(2.5f, var("SR").asFloat());
	// The string is read as the real 2.5 and then cut, so a decimal point in a string is no error
	// for asInt().
	EXPECT_EQ(2, var("SR").asInt());
	EXPECT_EQ(2, var("Arr").asInt(1));
	EXPECT_EQ(2u, var("Arr").size());
	// A scalar counts as one element, so index 0 is its only valid one.
	EXPECT_EQ(1u, var("I").size());
	EXPECT_EQ(0u, var("Empty").size());

	// Text that is not a number is an error, not 0.
	EXPECT_THROW(var("Txt").asInt(), EBadType);
	EXPECT_THROW(var("Txt").asFloat(), EBadType);
	EXPECT_THROW(var("Part").asInt(), EBadType);
	EXPECT_THROW(var("Part").asDouble(), EBadType);
	// Values that do not fit the asked type.
	EXPECT_THROW(var("Big").asInt(), EBadType);
	EXPECT_THROW(var("Big").asFloat(), EBadType);
	// The same value fits a double, so the refusals above come from the range of the asked type
	// and not from the variable.
	EXPECT_DOUBLE_EQ(1.0e300, var("Big").asDouble());
	// Indexes past the end.
	EXPECT_THROW(var("I").asInt(1), EBadSize);
	EXPECT_THROW(var("Arr").asString(2), EBadSize);
	EXPECT_THROW(var("Empty").asInt(), EBadSize);
	// All of them are configuration errors.
	EXPECT_THROW(var("Txt").asInt(), EConfigFile);
}

TEST_F(ConfigFileTest, SetAsStringRewritesAppendsAndRefusesGaps)
{
	std::vector<CVar> vars = CConfigFile::parse("S = {\"a\", \"b\"}; E = {}; One = \"x\"; I = 3;", "t.cfg");
	// Bound by position, so the order must match the text above. The references stay valid because
	// the vector itself is not resized.
	CVar &s = vars[0], &e = vars[1], &one = vars[2], &i = vars[3];

	s.setAsString("B", 1);
	s.setAsString("c", 2);  // index == size(): appends
	EXPECT_EQ((std::vector<std::string>{"a", "B", "c"}), s.StrValues);
	// With three elements, index 3 would append, but 4 would leave a hole and is refused without
	// changing the size.
	EXPECT_THROW(s.setAsString("z", 4), EBadSize);
	EXPECT_EQ(3u, s.size());

	e.setAsString("first", 0);  // an empty array takes strings
	// The first string also settles the type, which was T_UNKNOWN until then.
	EXPECT_EQ(CVar::T_STRING, e.Type);
	EXPECT_EQ(1u, e.size());
	EXPECT_THROW(e.setAsString("gap", 2), EBadSize);

	one.setAsString("y", 1);  // a scalar grows into an array
	EXPECT_TRUE(one.Comp);
	EXPECT_EQ(2u, one.size());

	// A variable that already holds numbers does not change its type for a string, and its value
	// survives the refusal.
	EXPECT_THROW(i.setAsString("text", 0), EBadType);
	EXPECT_EQ(3, i.asInt());
}

TEST_F(ConfigFileTest, SaveThenLoadGivesTheSameValues)
{
	// Chosen to stress the writer: thirteen integers wrap over several lines, one string holds a
	// comment marker, and arrays with one element or none must stay arrays. SaveLayout shows reals
	// written with ten decimals, and these need at most four, so they read back equal.
	const char *text = "Int = -12; Hex = 0x10; Real = -0.125; Small = 1.5e-3; Str = \"a b // c\";"
	                   "Ints = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};"
	                   "Reals = {0.5, 2.}; Strs = {\"x\", \"\", \"z\"}; Empty = {}; Single = {\"only\"};"
	                   "Accounts = {\"alice\", \"$argon2id$v=19$m=8192,t=2,p=1$c2FsdA$aGFzaA\", \"120\"};";
	writeFile(Path, text);
	CConfigFile cf;
	cf.load(Path);
	cf.getVar("Accounts").setAsString("bob", 3);
	cf.getVar("Empty").setAsString("now", 0);
	// Copies taken after the edits and before the save, so the comparison covers the changed
	// values and cannot be affected by the save.
	std::vector<CVar> before;
	for (uint i = 0; i < cf.getNumVar(); ++i)
		before.push_back(*cf.getVar(i));

	ASSERT_TRUE(cf.save());
	CConfigFile again;
	again.load(Path);
	ASSERT_EQ(before.size(), again.getNumVar());
	for (uint i = 0; i < again.getNumVar(); ++i)
	{
		SCOPED_TRACE(before[i].Name);
		EXPECT_EQ(before[i], *again.getVar(i));
	}
}

TEST_F(ConfigFileTest, SaveLayout)
{
	writeFile(Path, "A = 1; LongerNameThanTwentyChars = 2.5; S = \"x\";\n"
	                "L = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}; E = {};");
	CConfigFile cf;
	cf.load(Path);
	ASSERT_TRUE(cf.save());
	// A name is padded to 20 characters, and a longer one is written whole, which only shifts its
	// equals sign. With thirteen elements the line breaks come after the sixth and the twelfth.
	EXPECT_EQ("A                    = 1;\n"
	          "LongerNameThanTwentyChars = 2.5000000000;\n"
	          "S                    = \"x\";\n"
	          // Every separator is ", "; a newline and a tab follow each sixth element.
	          "L                    = {1, 2, 3, 4, 5, 6, \n\t7, 8, 9, 10, 11, 12, \n\t13};\n"
	          "E                    = {};\n",
	          readFile(Path));
}

TEST_F(ConfigFileTest, UnwritableStringRefusedAndFileUntouched)
{
	const std::string original = "Login = \"alice\";\nOther = 1;\n";
	// The format has no escapes, so a quote or a control byte could not be read back as written.
	// The explicit length of 8 keeps the zero byte and what follows it.
	const std::string bad[] = {"a\"b", "line\nbreak", "tab\there", std::string("nul\0byte", 8), "del\x7f", "cr\r"};
	for (const std::string &value : bad)
	{
		SCOPED_TRACE(value);
		writeFile(Path, original);
		CConfigFile cf;
		cf.load(Path);
		cf.getVar("Login").setAsString(value, 0);
		CMemDisplayer warnings;
		// Attached only around the save, and removed before the local displayer goes out of scope.
		WarningLog->addDisplayer(&warnings);
		EXPECT_FALSE(cf.save());
		WarningLog->removeDisplayer(&warnings);
		EXPECT_TRUE(warnings.contains("Login"));
		EXPECT_EQ(original, readFile(Path));
		EXPECT_EQ(1u, listDir(Dir).size());  // no temporary file left
	}
}

TEST_F(ConfigFileTest, NonFiniteRealRefused)
{
	writeFile(Path, "R = 1.5;");
	CConfigFile cf;
	cf.load(Path);
	cf.getVar("R").setAsDouble(std::numeric_limits<double>::infinity(), 0);
	EXPECT_FALSE(cf.save());
	// The text is still without the writer's padding, which proves that the file was not rewritten
	// at all.
	EXPECT_EQ("R = 1.5;", readFile(Path));
}

TEST_F(ConfigFileTest, InterruptedSaveLeavesOldFileWhole)
{
	// A file size limit makes the write fail part-way, as a full disk would.
	const std::string original = "Accounts = {\"alice\", \"pw\", \"10\"};\n";
	writeFile(Path, original);
	CConfigFile cf;
	cf.load(Path);
	// Index 3 appends to the three elements. The 20000 bytes are well past the 4096-byte limit set
	// below, so the write must fail before it is complete.
	cf.getVar("Accounts").setAsString(std::string(20000, 'x'), 3);

	struct rlimit old;
	ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
	// Going over the limit raises SIGXFSZ, which kills the process by default. Ignored, it lets
	// the write fail with an error that save() can report.
	void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
	struct rlimit small = old;
	// Only the soft limit is lowered. The hard one stays as it was, so the old value can be set
	// again.
	small.rlim_cur = 4096;
	ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
	bool saved = cf.save();
	// Limit and handler are restored before any check, so a failing assertion cannot leave them in
	// force for later tests.
	setrlimit(RLIMIT_FSIZE, &old);
	std::signal(SIGXFSZ, oldHandler);

	EXPECT_FALSE(saved);
	EXPECT_EQ(original, readFile(Path));
	// The partly written temporary file must be gone as well.
	EXPECT_EQ(std::vector<std::string>{"test.cfg"}, listDir(Dir));

	// The same save goes through once the disk has room again.
	EXPECT_TRUE(cf.save());
	CConfigFile again;
	again.load(Path);
	EXPECT_EQ(20000u, again.getVar("Accounts").asString(3).size());
}

// A kill during a save leaves the temporary file, which holds every value.
TEST_F(ConfigFileTest, KilledSaveLeavesATemporaryGuardedLikeTheFileAndTheNextLoadRemovesIt)
{
	const std::string original = "Accounts = {\"alice\", \"pw\", \"10\"};\n";
	writeFile(Path, original);
	ASSERT_EQ(0, chmod(Path.c_str(), 0640));
	// The save runs in a child, because this time the signal is meant to kill the process.
	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0)
	{
		// The file size limit kills the process part-way through the write.
		CConfigFile cf;
		cf.load(Path);
		cf.getVar("Accounts").setAsString(std::string(20000, 'x'), 3);
		struct rlimit small;
		getrlimit(RLIMIT_FSIZE, &small);
		small.rlim_cur = 4096;
		setrlimit(RLIMIT_FSIZE, &small);
		// The default action is set explicitly, since the child inherits whatever the parent had
		// for this signal.
		std::signal(SIGXFSZ, SIG_DFL);
		cf.save();
		// Reached only if the save was not killed. _exit() skips destructors and exit handlers, so
		// the child cannot remove the parent's temporary directory; the parent then sees a normal
		// end and fails the test.
		_exit(0);
	}
	int status = 0;
	ASSERT_EQ(child, waitpid(child, &status, 0));
	ASSERT_TRUE(WIFSIGNALED(status)) << "the save was not interrupted";
	EXPECT_EQ(original, readFile(Path));

	std::string left;
	for (const std::string &n : listDir(Dir))
		if (n != "test.cfg")
			left = n;
	// Position 0 means that the name starts with this prefix. An empty name, when nothing was left
	// behind, fails here too.
	ASSERT_EQ(0u, left.find("test.cfg.tmp")) << left;
	struct stat st;
	ASSERT_EQ(0, stat((Dir + "/" + left).c_str(), &st));
	// The leftover holds the same values as the file, so it must not be readable by more users
	// than the file is.
	EXPECT_EQ(0640u, st.st_mode & 07777);

	// Only this file's temporaries go.
	const char *others[] = {"test.cfg.tmp", "test.cfg.tmpABCDEFG", "test.cfg.tmpAB_DEF", "other.cfg.tmpABCDEF"};
	for (const char *o : others)
		writeFile(Dir + "/" + o, "keep");
	CConfigFile cf;
	// Loading does the clean-up. The leftover of the killed child is missing from the expected
	// list, while the four near misses stay.
	cf.load(Path);
	std::vector<std::string> names = listDir(Dir);
	// readdir() promises no order, so the names are sorted before comparing.
	std::sort(names.begin(), names.end());
	EXPECT_EQ((std::vector<std::string>{"other.cfg.tmpABCDEF", "test.cfg", "test.cfg.tmp", "test.cfg.tmpABCDEFG",
	                                    "test.cfg.tmpAB_DEF"}),
	          names);
}

TEST_F(ConfigFileTest, SaveToVanishedDirectoryFails)
{
	std::string sub = Dir + "/sub";
	ASSERT_EQ(0, mkdir(sub.c_str(), 0755));
	std::string path = sub + "/x.cfg";
	writeFile(path, "A = 1;");
	CConfigFile cf;
	cf.load(path);
	// The directory must be empty before rmdir() can remove it. The save then has nowhere to put
	// its file and must return false.
	std::remove(path.c_str());
	ASSERT_EQ(0, rmdir(sub.c_str()));
	EXPECT_FALSE(cf.save());
}

TEST_F(ConfigFileTest, SaveKeepsPermissionBits)
{
	writeFile(Path, "A = 1;");
	// Set explicitly, so the result does not depend on the umask of the test run.
	ASSERT_EQ(0, chmod(Path.c_str(), 0640));
	CConfigFile cf;
	cf.load(Path);
	cf.getVar("A").setAsInt(2, 0);
	ASSERT_TRUE(cf.save());
	struct stat st;
	ASSERT_EQ(0, stat(Path.c_str(), &st));
	// The mask drops the file type bits and keeps the permissions together with the set-id and
	// sticky bits.
	EXPECT_EQ(0640u, st.st_mode & 07777);
}

TEST_F(ConfigFileTest, SaveWritesThroughSymbolicLink)
{
	std::string target = Dir + "/real.cfg";
	writeFile(target, "A = 1;");
	ASSERT_EQ(0, symlink(target.c_str(), Path.c_str()));
	CConfigFile cf;
	cf.load(Path);
	cf.getVar("A").setAsInt(5, 0);
	ASSERT_TRUE(cf.save());
	struct stat st;
	// lstat() looks at the link itself. A save that replaced the path by a new regular file would
	// fail here, and the target would still hold 1.
	ASSERT_EQ(0, lstat(Path.c_str(), &st));
	EXPECT_TRUE(S_ISLNK(st.st_mode));
	EXPECT_THAT(readFile(target), HasSubstr("= 5;"));
}

TEST_F(ConfigFileTest, SaveKeepsCommentLinesWhereTheyWere)
{
	struct Case
	{
		const char *What, *Text, *Saved;
	};
	// Comment lines before an assignment travel with its variable, and one after the semicolon
	// stays on that line. When A is assigned twice, the comment lines of both places end up above
	// the single A that is written. Comments in the middle of a statement are dropped, except that
	// a line of its own inside an array moves above the variable.
	const Case cases[] = {
	    {"before and after", "// head\n  // indented\nA = 1; // note\nB = 2;\n// tail\n",
	     "// head\n// indented\nA                    = 1; // note\nB                    = 2;\n// tail\n"},
	    {"block comments", "/* one\n   two */\nA = 1; /* after */\n",
	     "/* one\n   two */\nA                    = 1; /* after */\n"},
	    {"inside a line of code: not a comment line", "A = /* x */ 1; B /* y */ = 2;\n",
	     "A                    = 1;\nB                    = 2;\n"},
	    {"after the ';' of the last of a line", "A = 1; B = 2; // b\n",
	     "A                    = 1;\nB                    = 2; // b\n"},
	    {"a line inside an array goes before it", "L = {\n  // first\n  1, 2\n}; // list\n",
	     "// first\nL                    = {1, 2}; // list\n"},
	    {"a later assignment", "// one\nA = 1;\n// two\nA = 2; // last\n",
	     "// one\n// two\nA                    = 2; // last\n"},
	    {"carriage returns", "// dos\r\nA = 1; // x\r\n", "// dos\nA                    = 1; // x\n"},
	};
	for (const Case &c : cases)
	{
		writeFile(Path, c.Text);
		CConfigFile cf;
		cf.load(Path);
		std::vector<CVar> before;
		for (uint i = 0; i < cf.getNumVar(); ++i)
			before.push_back(*cf.getVar(i));
		ASSERT_TRUE(cf.save()) << c.What;
		std::string saved = readFile(Path);
		EXPECT_EQ(c.Saved, saved) << c.What;
		// Read back, the values are the same, and a second save is the same text.
		CConfigFile again;
		again.load(Path);
		// Equal counts are asserted first, so the loop below cannot index past the saved copies.
		ASSERT_EQ(before.size(), again.getNumVar()) << c.What;
		for (uint i = 0; i < again.getNumVar(); ++i)
			EXPECT_TRUE(before[i] == *again.getVar(i)) << c.What << ": " << before[i].Name;
		ASSERT_TRUE(again.save());
		EXPECT_EQ(saved, readFile(Path)) << c.What;
	}
}

TEST_F(ConfigFileTest, SampleConfigurationsKeepTheirCommentsAndValues)
{
	for (const char *sample :
	     {VORLIX_SOURCE_DIR "/Server/data/vorlix_service.cfg", VORLIX_SOURCE_DIR "/Client/data/Vorlix.cfg"})
	{
		std::string text = readFile(sample);
		// readFile() gives an empty string for a missing file, so this also catches a wrong path.
		ASSERT_FALSE(text.empty()) << sample;
		writeFile(Path, text);
		CConfigFile cf;
		cf.load(Path);
		ASSERT_TRUE(cf.save());
		std::string saved = readFile(Path);
		CConfigFile again;
		again.load(Path);
		ASSERT_EQ(cf.getNumVar(), again.getNumVar());
		for (uint i = 0; i < cf.getNumVar(); ++i)
			EXPECT_TRUE(*cf.getVar(i) == *again.getVar(i)) << cf.getVar(i)->Name;
		// Every comment of the sample is in the saved file.
		for (size_t at = text.find("//"); at != std::string::npos; at = text.find("//", at + 2))
		{
			// On a last line without a newline, find() gives npos; the length is then huge and
			// substr() stops at the end of the text.
			std::string comment = text.substr(at, text.find('\n', at) - at);
			EXPECT_NE(saved.find(comment), std::string::npos) << sample << ": " << comment;
			// Together with the step of 2 in the loop header this resumes right after the comment,
			// so a second "//" inside it is not taken for another one. A comment of 10 characters
			// at 0 sets the position to 8, and the search goes on from 10.
			at += comment.size() - 2;
		}
	}
}

TEST_F(ConfigFileTest, ACommentThatWouldNotReadBackIsRefusedAndTheFileUntouched)
{
	writeFile(Path, "A = 1;\n");
	CConfigFile cf;
	cf.load(Path);
	// Written as they are, these would change the meaning of the file: the first and the second
	// line of the next would be read as code, the open block would swallow what follows, and the
	// last would slip in an assignment to B.
	for (const char *bad : {"no marker", "// two\nlines", "/* open", "/* early */ B = 2; /* */"})
	{
		cf.getVar("A").Comments = {bad};
		EXPECT_FALSE(cf.save()) << bad;
		EXPECT_EQ("A = 1;\n", readFile(Path)) << bad;
		// Cleared before the other place is tried, so each refusal has a single cause.
		cf.getVar("A").Comments.clear();
		cf.getVar("A").TrailingComment = bad;
		EXPECT_FALSE(cf.save()) << bad;
		cf.getVar("A").TrailingComment.clear();
	}
	// With the bad comments gone, the same object saves again: a refusal leaves no lasting state.
	EXPECT_TRUE(cf.save());
}
