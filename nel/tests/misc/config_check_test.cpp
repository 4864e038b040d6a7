// Configuration files checked for changes on a substituted clock: change
// callbacks, the once-a-second check and files broken or being saved.
#include "config_file_fixture.h"

#include "nel/misc/config_file.h"
#include "nel/misc/debug.h"
#include "nel/misc/displayer.h"
#include "nel/misc/time_nl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace NLMISC;
using ::testing::HasSubstr;
typedef CConfigFile::CVar CVar;

namespace
{

TTime FakeNow = 0;
TTime fakeClock()
{
	return FakeNow;
}

std::vector<std::string> CallbackLog;
void onChange(CVar &var)
{
	CallbackLog.push_back(var.Name + "=" + var.asString());
}

class ConfigCheckTest : public ConfigFileTest
{
protected:
	void SetUp() override
	{
		ConfigFileTest::SetUp();
		CallbackLog.clear();
		FakeNow = 1000000;
		CTime::setTimeSource(fakeClock);
		writeFile(Path, "A = 1; B = 2; S = \"s\";");
		setModTime(Path, 1000000000);
		Cf.load(Path);
		Cf.setCallback("A", onChange);
		Cf.setCallback("B", onChange);
		Cf.setCallback("C", onChange);
		CConfigFile::checkConfigFiles();  // the first check reads nothing new
	}

	// Rewrites the file and moves its modification time by one second.
	void rewrite(const std::string &text)
	{
		writeFile(Path, text);
		setModTime(Path, 1000000000 + (++Moves));
	}

	void check()
	{
		FakeNow += 1000;
		CConfigFile::checkConfigFiles();
	}

	CConfigFile Cf;
	int Moves = 0;
};

}  // namespace

TEST_F(ConfigCheckTest, CallbacksFireOnlyForChangedValues)
{
	rewrite("A = 1; B = 3; S = \"t\";");
	check();
	EXPECT_EQ(std::vector<std::string>{"B=3"}, CallbackLog);
	EXPECT_EQ("t", Cf.getVar("S").asString());

	// Same values again: re-read, no callback.
	CallbackLog.clear();
	rewrite("A = 1; B = 3; S = \"t\"; // only a comment changed");
	check();
	EXPECT_TRUE(CallbackLog.empty());

	// A type change is a change; a new variable with a callback fires too.
	rewrite("A = 1.0; B = 3; C = \"new\";");
	check();
	EXPECT_EQ((std::vector<std::string>{"A=1.000000", "C=new"}), CallbackLog);
}

TEST_F(ConfigCheckTest, NothingIsReadUntilTheModificationTimeMoves)
{
	writeFile(Path, "A = 5; B = 2; S = \"s\";");
	setModTime(Path, 1000000000);  // contents changed, time did not
	check();
	EXPECT_TRUE(CallbackLog.empty());
	EXPECT_EQ(1, Cf.getVar("A").asInt());

	setModTime(Path, 1000000500);
	check();
	EXPECT_EQ(std::vector<std::string>{"A=5"}, CallbackLog);
}

TEST_F(ConfigCheckTest, ChecksAtMostOnceASecond)
{
	rewrite("A = 2; B = 2; S = \"s\";");
	check();
	ASSERT_EQ(1u, CallbackLog.size());

	rewrite("A = 3; B = 2; S = \"s\";");
	FakeNow += 999;
	CConfigFile::checkConfigFiles();
	EXPECT_EQ(1u, CallbackLog.size());
	FakeNow += 1;
	CConfigFile::checkConfigFiles();
	EXPECT_EQ(2u, CallbackLog.size());
}

TEST_F(ConfigCheckTest, BrokenFileKeepsOldValuesWithAWarning)
{
	CMemDisplayer warnings;
	WarningLog->addDisplayer(&warnings);
	rewrite("A = 9; B = ;");
	check();
	WarningLog->removeDisplayer(&warnings);
	EXPECT_TRUE(CallbackLog.empty());
	EXPECT_EQ(1, Cf.getVar("A").asInt());
	EXPECT_EQ(2, Cf.getVar("B").asInt());
	EXPECT_TRUE(warnings.contains("Parse error"));
	EXPECT_TRUE(warnings.contains(Path));

	// Once mended, the next change is read.
	rewrite("A = 9; B = 2; S = \"s\";");
	check();
	EXPECT_EQ(std::vector<std::string>{"A=9"}, CallbackLog);
}

TEST_F(ConfigCheckTest, OwnSaveIsNotReadBackAsAChange)
{
	Cf.getVar("S").setAsString("saved", 0);
	ASSERT_TRUE(Cf.save());
	// Changed in memory only: a re-read would bring back "saved".
	Cf.getVar("S").setAsString("memory", 0);
	check();
	EXPECT_EQ("memory", Cf.getVar("S").asString());

	// A later outside change is still seen.
	rewrite("A = 4; B = 2; S = \"s\";");
	check();
	EXPECT_EQ(std::vector<std::string>{"A=4"}, CallbackLog);
}

TEST_F(ConfigCheckTest, FileIsNotReadBackWhileASaveInTwoStepsRuns)
{
	Cf.getVar("S").setAsString("first", 0);
	CConfigFile::CSnapshot snap = Cf.snapshot();
	// Changed after the snapshot: the next save will hold it.
	Cf.getVar("S").setAsString("newer", 0);
	ASSERT_TRUE(CConfigFile::write(snap));
	setModTime(Path, 1000000000 + (++Moves));
	check();
	EXPECT_EQ("newer", Cf.getVar("S").asString()) << "re-read while the save was in flight";
	Cf.endSave(true);
	check();
	EXPECT_EQ("newer", Cf.getVar("S").asString()) << "its own save read back";

	CConfigFile again;
	again.load(Path);
	EXPECT_EQ("first", again.getVar("S").asString());

	// Once the save has ended, an outside change is seen again.
	rewrite("A = 4; B = 2; S = \"s\";");
	check();
	EXPECT_EQ(std::vector<std::string>{"A=4"}, CallbackLog);
}
