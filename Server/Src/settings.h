// The server's 21 float settings: globals read by both threads without the
// "clients" lock, a console variable each, and a required configuration key.
#ifndef VORLIX_SETTINGS_H
#define VORLIX_SETTINGS_H

#include "nel/misc/types_nl.h"

#include "ball_rules.h"

#include <atomic>
#include <string>

namespace NLMISC
{
class CConfigFile;
}

// One setting. Relaxed atomic: readers see the old or the new value, and
// nothing else is ordered by it.
class CFloatSetting
{
public:
	explicit CFloatSetting(const char *name);
	CFloatSetting(const CFloatSetting &) = delete;
	CFloatSetting &operator=(const CFloatSetting &) = delete;

	float get() const { return m_Value.load(std::memory_order_relaxed); }
	operator float() const { return get(); }
	// Stores v if it is finite; otherwise keeps the old value and returns false.
	bool set(float v);

	const char *name() const { return m_Name; }

private:
	const char *m_Name;
	std::atomic<float> m_Value{0.0f};
};

extern CFloatSetting OpenAccelCoef;
extern CFloatSetting CloseAccelCoef;
extern CFloatSetting SphereDensity;
extern CFloatSetting Gravity;
extern CFloatSetting StartX;
extern CFloatSetting StartY;
extern CFloatSetting StartZ;
extern CFloatSetting NbWaitingPlayers;
extern CFloatSetting TimeBeforeStart;
extern CFloatSetting TimeBeforeRestart;
extern CFloatSetting TimeBeforeCheck;
extern CFloatSetting MinVelBeforeEnd;
extern CFloatSetting MaxOpenClose;
extern CFloatSetting BounceWater;
extern CFloatSetting BounceVelWater;
extern CFloatSetting BounceClient;
extern CFloatSetting BounceVelClient;
extern CFloatSetting BounceScene;
extern CFloatSetting BounceVelScene;
extern CFloatSetting AngularDecreasing;
extern CFloatSetting DedicatedServer;

const uint32 SettingCount = 21;

// The settings in their registration order.
extern CFloatSetting *const AllSettings[SettingCount];

// For each setting in order: registers its change callback (cbOpenAccelCoef,
// ...) with cfg, then fetches the key and applies it once, logging
// "Variable NAME = %f". A missing key throws NLMISC::EUnknownVar; a value
// that is not a finite number throws NLMISC::EBadType.
void registerSettings(NLMISC::CConfigFile &cfg);

// Converts a setting to an integer count, clamped to [0, 2^32-1] first
// (NaN gives 0), so no out-of-range cast happens.
uint32 settingToUint32(float v);

// The ball rules' settings as they are now.
CBallSettings currentBallSettings();

// SphereDensity when it is positive; otherwise 1 with a warning, since ODE
// aborts on a mass of zero or less.
float usableSphereDensity();

#endif
