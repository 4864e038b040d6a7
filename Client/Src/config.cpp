/*
 * Turns the parsed Vorlix.cfg into a CClientConfig and keeps the last complete one for the rest of
 * the client. readClientConfig checks a whole file into a local copy, setClientConfig stores a
 * copy and clientConfig hands it out. refreshClientConfig joins reading and storing, so a bad
 * re-read leaves the stored values in force.
 */
#include "config.h"

#include "nel/misc/debug.h"

#include <cmath>

NLMISC::CConfigFile ConfigFile;

namespace
{

CClientConfig &lastConfig()
{
	// Built at the first call, so a reader that comes before setClientConfig gets the member
	// defaults, such as a FrameRateCap of 60.
	static CClientConfig config;
	return config;
}

// The server's settings the prediction uses; a Vorlix.cfg without them
// predicts with the sample server's values.
const struct
{
	const char *Name;
	float CBallSettings::*Value;
} BallKeys[] = {
    {"OpenAccelCoef", &CBallSettings::OpenAccelCoef},     {"CloseAccelCoef", &CBallSettings::CloseAccelCoef},
    {"SphereDensity", &CBallSettings::SphereDensity},     {"Gravity", &CBallSettings::Gravity},
    {"MaxOpenClose", &CBallSettings::MaxOpenClose},       {"BounceWater", &CBallSettings::BounceWater},
    {"BounceVelWater", &CBallSettings::BounceVelWater},   {"BounceClient", &CBallSettings::BounceClient},
    {"BounceVelClient", &CBallSettings::BounceVelClient}, {"BounceScene", &CBallSettings::BounceScene},
    {"BounceVelScene", &CBallSettings::BounceVelScene},   {"AngularDecreasing", &CBallSettings::AngularDecreasing},
};

// Keys that came after the first files: a file without them keeps working.
const struct
{
	const char *Name;
	sint32 CClientConfig::*Value;
} OptionalKeys[] = {
    {"FrameRateCap", &CClientConfig::FrameRateCap},
    {"RecordDemos", &CClientConfig::RecordDemos},
    {"Prediction", &CClientConfig::Prediction},
};

// A missing key leaves the default already in c. One of the wrong type throws out of here into
// readClientConfig, whose catch also takes the EBadType thrown below.
void readOptionalKeys(NLMISC::CConfigFile &cf, CClientConfig &c)
{
	for (const auto &key : OptionalKeys)
	{
		if (cf.exists(key.Name))
			c.*key.Value = cf.getVar(key.Name).asInt();
	}
	for (const auto &key : BallKeys)
	{
		if (!cf.exists(key.Name))
			continue;
		float v = cf.getVar(key.Name).asFloat();
		// NaN or an infinity would abort the physics.
		if (!std::isfinite(v))
			throw NLMISC::EBadType(std::string("variable \"") + key.Name + "\" is not a finite number");
		c.Ball.*key.Value = v;
	}
}

}  // namespace

bool readClientConfig(NLMISC::CConfigFile &cf, CClientConfig &out, std::string &error)
{
	CClientConfig c;
	try
	{
		// getVar throws on a missing key, so the order of these lines decides which of several bad
		// keys error names.
		c.Fullscreen = cf.getVar("Fullscreen").asInt();
		c.Use32BitZBuffer = cf.getVar("Use32BitZBuffer").asInt();
		c.ServerHost = cf.getVar("ServerHost").asString();
		c.Login = cf.getVar("Login").asString();
		c.Password = cf.getVar("Password").asString();
		c.PhysicLevel = cf.getVar("PhysicLevel").asString();
		c.DisplayLevel = cf.getVar("DisplayLevel").asString();
		readOptionalKeys(cf, c);
	}
	catch (const NLMISC::EConfigFile &e)
	{
		error = e.what();
		return false;
	}
	out = c;
	return true;
}

const CClientConfig &clientConfig()
{
	return lastConfig();
}

void setClientConfig(const CClientConfig &config)
{
	lastConfig() = config;
}

bool refreshClientConfig()
{
	// Called every frame: a broken file is reported once, not once a frame.
	static std::string warned;
	CClientConfig c;
	std::string error;
	if (!readClientConfig(ConfigFile, c, error))
	{
		// Compared by text: a missing Login warns once, a different error warns again, and a good
		// read clears the text so that the same error can be reported anew.
		if (error != warned)
			nlwarning("Vorlix.cfg: %s; the previous values stay", error.c_str());
		warned = error;
		return false;
	}
	warned.clear();
	setClientConfig(c);
	return true;
}
