#include "config.h"

#include "nel/misc/debug.h"

NLMISC::CConfigFile ConfigFile;

namespace
{

CClientConfig &lastConfig()
{
	static CClientConfig config;
	return config;
}

}  // namespace

bool readClientConfig(NLMISC::CConfigFile &cf, CClientConfig &out, std::string &error)
{
	CClientConfig c;
	try
	{
		c.Fullscreen = cf.getVar("Fullscreen").asInt();
		c.Use32BitZBuffer = cf.getVar("Use32BitZBuffer").asInt();
		c.ServerHost = cf.getVar("ServerHost").asString();
		c.Login = cf.getVar("Login").asString();
		c.Password = cf.getVar("Password").asString();
		c.PhysicLevel = cf.getVar("PhysicLevel").asString();
		c.DisplayLevel = cf.getVar("DisplayLevel").asString();
		if (NLMISC::CConfigFile::CVar *cap = cf.getVarPtr("FrameRateCap"))
			c.FrameRateCap = cap->asInt();
		// Files written before it came keep working without it.
		if (cf.exists("RecordDemos"))
			c.RecordDemos = cf.getVar("RecordDemos").asInt();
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
		if (error != warned)
			nlwarning("Vorlix.cfg: %s; the previous values stay", error.c_str());
		warned = error;
		return false;
	}
	warned.clear();
	setClientConfig(c);
	return true;
}
