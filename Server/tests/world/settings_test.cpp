/*
 * Tests the table of float settings: reading them from a config file at start-up, reading them
 * again while running, changing them from the console and converting them for use. A bad or
 * missing value stops start-up with an exception, while later on the old value is kept. The
 * settings are global objects, so the fixture sets them to zero before each of its tests and
 * catches what they log in memory.
 */
#include "settings.h"

#include "nel/misc/command.h"
#include "nel/misc/config_file.h"
#include "nel/misc/debug.h"
#include "nel/misc/displayer.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace
{

const char *const Names[SettingCount] = {
    "OpenAccelCoef",  "CloseAccelCoef",    "SphereDensity",   "Gravity",           "StartX",          "StartY",
    "StartZ",         "NbWaitingPlayers",  "TimeBeforeStart", "TimeBeforeRestart", "TimeBeforeCheck", "MinVelBeforeEnd",
    "MaxOpenClose",   "BounceWater",       "BounceVelWater",  "BounceClient",      "BounceVelClient", "BounceScene",
    "BounceVelScene", "AngularDecreasing", "DedicatedServer",
};

// Setting i gets the value i + 0.5, except those overridden.
std::string configText(const std::string &skip = "", const std::string &extra = "")
{
	// Setting 3, Gravity, becomes 3.5 and setting 9, TimeBeforeRestart, 9.5; halves are exact as
	// floats, so tests compare with plain equality. To override a key, pass it as skip and its new
	// line as extra, so that the file does not hold it twice.
	std::string text = "// test settings\n";
	for (uint32 i = 0; i < SettingCount; ++i)
		if (skip != Names[i])
			text += std::string(Names[i]) + " = " + std::to_string(i) + ".5;\n";
	return text + extra;
}

class SettingsTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_TRUE(m_Dir.valid());
		m_Path = m_Dir.file("settings.cfg");
		NLMISC::InfoLog->addDisplayer(&m_Log);
		NLMISC::WarningLog->addDisplayer(&m_Log);
		for (CFloatSetting *s : AllSettings)
			s->set(0.0f);
	}

	void TearDown() override
	{
		// The global logs outlive the fixture, so they must let go of m_Log before it is
		// destroyed.
		NLMISC::InfoLog->removeDisplayer(&m_Log);
		NLMISC::WarningLog->removeDisplayer(&m_Log);
	}

	// The temporary stream closes at the end of the statement, so the text is in the file before
	// anyone loads it.
	void write(const std::string &text) { std::ofstream(m_Path) << text; }

	CTempDir m_Dir{"vorlix_settings_test"};
	std::string m_Path;
	NLMISC::CMemDisplayer m_Log;
	// Kept apart from m_Log so that a console reply cannot be confused with a line in the log.
	NLMISC::CMemDisplayer m_Console;
};

}  // namespace

TEST_F(SettingsTest, TableOrderAndNames)
{
	for (uint32 i = 0; i < SettingCount; ++i)
		EXPECT_STREQ(AllSettings[i]->name(), Names[i]);
}

TEST_F(SettingsTest, StartUpReadsAndLogsAllInTableOrder)
{
	write(configText());
	NLMISC::CConfigFile cfg;
	cfg.load(m_Path);
	registerSettings(cfg);

	std::vector<std::string> lines;
	// Other log lines may come in between; only those beginning with "Variable " count.
	for (const std::string &m : m_Log.messages())
		if (m.rfind("Variable ", 0) == 0)
			lines.push_back(m);
	ASSERT_EQ(lines.size(), SettingCount);
	for (uint32 i = 0; i < SettingCount; ++i)
	{
		EXPECT_EQ(lines[i], NLMISC::toString("Variable %s = %f", Names[i], i + 0.5)) << i;
		EXPECT_EQ(AllSettings[i]->get(), i + 0.5f) << Names[i];
	}
}

TEST_F(SettingsTest, MissingKeyStopsStartUpWithItsName)
{
	write(configText("TimeBeforeCheck"));
	NLMISC::CConfigFile cfg;
	cfg.load(m_Path);
	try
	{
		registerSettings(cfg);
		FAIL() << "no exception";
	}
	catch (const NLMISC::EUnknownVar &e)
	{
		EXPECT_EQ(std::string(e.what()), "variable \"TimeBeforeCheck\" not found in file \"" + m_Path + "\"");
	}
	// The settings before it were read, none after.
	EXPECT_EQ(TimeBeforeRestart.get(), 9.5f);
	// Still the zero from SetUp. MinVelBeforeEnd comes right after the missing key, where its
	// value in the file would be 11.5.
	EXPECT_EQ(MinVelBeforeEnd.get(), 0.0f);
}

TEST_F(SettingsTest, BadValueStopsStartUp)
{
	// A string, a number beyond the largest float (about 3.4e38) and an empty list: three ways for
	// a key to be present without a usable value.
	for (const char *value : {"\"fast\"", "1.0e39", "{}"})
	{
		write(configText("Gravity", std::string("Gravity = ") + value + ";\n"));
		NLMISC::CConfigFile cfg;
		cfg.load(m_Path);
		EXPECT_THROW(registerSettings(cfg), NLMISC::EConfigFile) << value;
	}
}

TEST_F(SettingsTest, ReReadAppliesGoodValuesAndKeepsOldOnBadOnes)
{
	write(configText());
	NLMISC::CConfigFile cfg;
	cfg.load(m_Path);
	registerSettings(cfg);
	m_Log.clear();

	write(configText("DedicatedServer", "DedicatedServer = 0;\n"));
	cfg.reparse();
	EXPECT_EQ(DedicatedServer.get(), 0.0f);
	EXPECT_TRUE(m_Log.contains("Variable DedicatedServer = 0.000000"));

	for (const char *value : {"\"fast\"", "1.0e39"})
	{
		write(configText("Gravity", std::string("Gravity = ") + value + ";\n"));
		// Unlike at start-up, the bad value must not throw here: Gravity keeps 3.5 from the first
		// read and the log says so.
		cfg.reparse();
		EXPECT_EQ(Gravity.get(), 3.5f) << value;
	}
	EXPECT_TRUE(m_Log.contains("Variable Gravity keeps 3.500000"));
}

TEST_F(SettingsTest, ConsoleVariables)
{
	NLMISC::CLog console;
	console.addDisplayer(&m_Console);
	Gravity.set(-9.5f);

	EXPECT_TRUE(NLMISC::ICommand::execute("Gravity", console));
	EXPECT_TRUE(m_Console.contains("Variable Gravity = -9.500000"));

	EXPECT_TRUE(NLMISC::ICommand::execute("Gravity -3.25", console));
	EXPECT_EQ(Gravity.get(), -3.25f);

	// Refused: the value stays.
	for (const char *line : {"Gravity nan", "Gravity inf", "Gravity abc", "Gravity 1e39"})
	{
		// The return value is left unchecked, as what counts here is that the setting does not
		// change. For two arguments, below, it is the refusal itself that is tested.
		NLMISC::ICommand::execute(line, console);
		EXPECT_EQ(Gravity.get(), -3.25f) << line;
	}
	EXPECT_FALSE(NLMISC::ICommand::execute("Gravity 1 2", console));

	for (const char *name : Names)
	{
		NLMISC::ICommand *variable = NLMISC::ICommand::find(name);
		ASSERT_NE(variable, nullptr) << name;
		EXPECT_EQ(variable->HelpString, " (float)") << name;
		EXPECT_EQ(variable->CommandArgs, "[<value>]") << name;
	}
	console.removeDisplayer(&m_Console);
}

// Casting a float outside the range of uint32 is undefined in C++, so the value must be limited
// before the cast. 4294967296.0f is 2^32, one more than the maximum, and has to give 4294967295.
// NaN gives 0, and 2.9 loses its fraction.
TEST(SettingConversion, ToUint32ClampsFirst)
{
	struct Case
	{
		float v;
		uint32 expected;
	};
	const Case cases[] = {
	    {3.0f, 3u},
	    {2.9f, 2u},
	    {0.0f, 0u},
	    {-0.5f, 0u},
	    {-7.0f, 0u},
	    {NAN, 0u},
	    {4294967296.0f, 4294967295u},
	    {1e20f, 4294967295u},
	    {INFINITY, 4294967295u},
	};
	for (const Case &c : cases)
		EXPECT_EQ(settingToUint32(c.v), c.expected) << c.v;
}

TEST(SettingConversion, DensityUsedIsPositive)
{
	for (float d : {0.0f, -2.0f})
	{
		SphereDensity.set(d);
		// Zero and negative densities are both replaced by 1, while 2.5 below passes unchanged.
		EXPECT_EQ(usableSphereDensity(), 1.0f) << d;
	}
	SphereDensity.set(2.5f);
	EXPECT_EQ(usableSphereDensity(), 2.5f);
	// NaN is turned down when it is set, so the earlier 2.5 stays in place.
	EXPECT_FALSE(SphereDensity.set(NAN));
	EXPECT_EQ(SphereDensity.get(), 2.5f);
}
