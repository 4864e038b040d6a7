/*
 * Defines the settings, each generated by one macro together with its console variable and its
 * configuration callback. Values come from the first load, from a re-read of the file or from the
 * console, and all of them pass through CFloatSetting::set, which refuses numbers that are not
 * finite. registerSettings pairs two tables by index, so both must list the settings in the same
 * order. The functions at the end convert settings into the forms the ball rules and the physics
 * need.
 */
#include "settings.h"

#include "nel/misc/config_file.h"
#include "nel/misc/debug.h"
#include "nel/misc/variable.h"

#include <cmath>

// Keeps the pointer, not a copy, so the name must outlive the setting; the macro below passes a
// string literal.
CFloatSetting::CFloatSetting(const char *name) : m_Name(name) {}

bool CFloatSetting::set(float v)
{
	// Every write goes through here, so no reader of get() ever meets NaN or infinity.
	if (!std::isfinite(v))
		return false;
	m_Value.store(v, std::memory_order_relaxed);
	return true;
}

namespace
{

// A value from the file. At start-up (strict) a bad value stops init like a
// missing key; on a re-read the setting keeps its value with a warning.
void applyVar(CFloatSetting &setting, NLMISC::CConfigFile::CVar &var, bool strict)
{
	float v = 0.0f;
	try
	{
		v = var.asFloat(0);
	}
	catch (const NLMISC::EConfigFile &e)
	{
		// Thrown again as EBadType so that the message names the setting.
		if (strict)
			throw NLMISC::EBadType(std::string("variable \"") + setting.name() + "\" is not a number: " + e.what());
		nlwarning("Variable %s keeps %f: %s", setting.name(), setting.get(), e.what());
		return;
	}
	if (!setting.set(v))
	{
		if (strict)
			throw NLMISC::EBadType(std::string("variable \"") + setting.name() + "\" is not a finite number");
		nlwarning("Variable %s keeps %f: the new value is not a finite number", setting.name(), setting.get());
		return;
	}
	nlinfo("Variable %s = %f", setting.name(), v);
}

// The console variable of a setting: shows it, or sets it from one finite
// number; no change callback runs and the file is not touched.
class CSettingVariable : public NLMISC::IVariable
{
public:
	// Reads the setting's name at construction, so the setting must have been constructed first.
	explicit CSettingVariable(CFloatSetting &setting)
	    : NLMISC::IVariable(setting.name(), " (float)", false), m_Setting(setting)
	{
	}

	std::string toString(bool /* human */) const override { return NLMISC::toString("%f", (double)m_Setting.get()); }

	bool fromString(const std::string &val, bool /* human */) override
	{
		float v = 0.0f;
		// set runs only after a successful parse; either failure returns false and keeps the old
		// value.
		return NLMISC::fromString(val, v) && m_Setting.set(v);
	}

private:
	CFloatSetting &m_Setting;
};

}  // namespace

// VORLIX_SETTING(Gravity) defines Gravity, GravityVariable and cbGravity, and "Gravity" is also
// the configuration key. The setting stands before its variable because objects in one source file
// are constructed in order of definition. The callback is not strict, so a bad value in a re-read
// file cannot throw from here.
#define VORLIX_SETTING(NAME)                                                                                           \
	CFloatSetting NAME(#NAME);                                                                                         \
	static CSettingVariable NAME##Variable(NAME);                                                                      \
	void cb##NAME(NLMISC::CConfigFile::CVar &var)                                                                      \
	{                                                                                                                  \
		applyVar(NAME, var, false);                                                                                    \
	}

// A new setting needs a line here, an extern and a higher SettingCount in the header, and an entry
// at the same index in both tables.
VORLIX_SETTING(OpenAccelCoef)
VORLIX_SETTING(CloseAccelCoef)
VORLIX_SETTING(SphereDensity)
VORLIX_SETTING(Gravity)
VORLIX_SETTING(StartX)
VORLIX_SETTING(StartY)
VORLIX_SETTING(StartZ)
VORLIX_SETTING(NbWaitingPlayers)
VORLIX_SETTING(TimeBeforeStart)
VORLIX_SETTING(TimeBeforeRestart)
VORLIX_SETTING(TimeBeforeCheck)
VORLIX_SETTING(MinVelBeforeEnd)
VORLIX_SETTING(MaxOpenClose)
VORLIX_SETTING(BounceWater)
VORLIX_SETTING(BounceVelWater)
VORLIX_SETTING(BounceClient)
VORLIX_SETTING(BounceVelClient)
VORLIX_SETTING(BounceScene)
VORLIX_SETTING(BounceVelScene)
VORLIX_SETTING(AngularDecreasing)
VORLIX_SETTING(DedicatedServer)

#undef VORLIX_SETTING

CFloatSetting *const AllSettings[SettingCount] = {
    &OpenAccelCoef,  &CloseAccelCoef,    &SphereDensity,   &Gravity,           &StartX,          &StartY,
    &StartZ,         &NbWaitingPlayers,  &TimeBeforeStart, &TimeBeforeRestart, &TimeBeforeCheck, &MinVelBeforeEnd,
    &MaxOpenClose,   &BounceWater,       &BounceVelWater,  &BounceClient,      &BounceVelClient, &BounceScene,
    &BounceVelScene, &AngularDecreasing, &DedicatedServer,
};

namespace
{

// Entry i must be the callback of AllSettings[i], or a re-read would change another setting. A
// forgotten entry still compiles: the array is filled up with null.
const NLMISC::CConfigFile::TVarCallback SettingCallbacks[SettingCount] = {
    cbOpenAccelCoef,  cbCloseAccelCoef,    cbSphereDensity,   cbGravity,           cbStartX,          cbStartY,
    cbStartZ,         cbNbWaitingPlayers,  cbTimeBeforeStart, cbTimeBeforeRestart, cbTimeBeforeCheck, cbMinVelBeforeEnd,
    cbMaxOpenClose,   cbBounceWater,       cbBounceVelWater,  cbBounceClient,      cbBounceVelClient, cbBounceScene,
    cbBounceVelScene, cbAngularDecreasing, cbDedicatedServer,
};

}  // namespace

void registerSettings(NLMISC::CConfigFile &cfg)
{
	for (uint32 i = 0; i < SettingCount; ++i)
	{
		cfg.setCallback(AllSettings[i]->name(), SettingCallbacks[i]);
		// Strict, so the first missing or bad key throws out of the loop; settings before it are
		// already applied and those after it are untouched.
		applyVar(*AllSettings[i], cfg.getVar(AllSettings[i]->name()), true);
	}
}

uint32 settingToUint32(float v)
{
	// Negated so that NaN gives 0 as well; -2 also gives 0, and 3.9 is cut to 3 by the cast below.
	if (!(v > 0.0f))
		return 0;
	// As a float this constant rounds to 2^32, so the largest value that reaches the cast is
	// 4294967040, which fits.
	if (v >= 4294967295.0f)
		return 4294967295u;
	return (uint32)v;
}

CBallSettings currentBallSettings()
{
	// Each field is a separate atomic read, so a change made meanwhile on another thread can show
	// in some fields and not in others.
	CBallSettings s;
	s.OpenAccelCoef = OpenAccelCoef.get();
	s.CloseAccelCoef = CloseAccelCoef.get();
	s.SphereDensity = SphereDensity.get();
	s.Gravity = Gravity.get();
	s.MaxOpenClose = MaxOpenClose.get();
	s.BounceWater = BounceWater.get();
	s.BounceVelWater = BounceVelWater.get();
	s.BounceClient = BounceClient.get();
	s.BounceVelClient = BounceVelClient.get();
	s.BounceScene = BounceScene.get();
	s.BounceVelScene = BounceVelScene.get();
	s.AngularDecreasing = AngularDecreasing.get();
	return s;
}

float usableSphereDensity()
{
	// Read once, so the value tested is the value returned even if the console changes the setting
	// in between.
	float d = SphereDensity.get();
	if (d > 0.0f)
		return d;
	nlwarning("SphereDensity %f is not positive, the ball gets density 1", d);
	return 1.0f;
}
