// The client's configuration file, Vorlix.cfg, and the last values of its
// keys that were found complete and valid.
#ifndef VORLIX_CLIENT_CONFIG_H
#define VORLIX_CLIENT_CONFIG_H

#include "nel/misc/config_file.h"
#include "nel/misc/types_nl.h"

#include "ball_rules.h"

#include <string>

extern NLMISC::CConfigFile ConfigFile;

// Frames a second the screens and the game draw at most when Vorlix.cfg has
// no FrameRateCap.
const sint32 DefaultFrameRateCap = 60;

struct CClientConfig
{
	sint32 Fullscreen = 0;
	sint32 Use32BitZBuffer = 0;
	std::string ServerHost;
	std::string Login;
	std::string Password;
	std::string PhysicLevel;
	std::string DisplayLevel;
	// Optional: at most this many frames a second, with vertical sync asked
	// of a window too; 0 or less draws as fast as it can, vertical sync in
	// full screen only.
	sint32 FrameRateCap = DefaultFrameRateCap;
	// Optional: 1 records every game into demos/, one file per connection.
	sint32 RecordDemos = 0;
	// Optional. 1: the own ball is predicted and drawn at once, the other
	// balls are shown through a display delay sized from the network's
	// jitter, and the controls are sent as they change; 0: every ball is
	// shown 0.2 s behind the server's states and the controls go every 0.1 s.
	sint32 Prediction = 1;
	// Optional, named as the server's settings: what the prediction takes
	// the server's to be (the sample server's by default).
	CBallSettings Ball;
};

// Every key read; false with the text of the first key that is missing or of
// the wrong type in error, out untouched. The optional keys may be missing;
// one that is there must be right.
bool readClientConfig(NLMISC::CConfigFile &cf, CClientConfig &out, std::string &error);

// The last validated values (all empty or 0 until the first validation).
const CClientConfig &clientConfig();
void setClientConfig(const CClientConfig &config);

// After a re-read of ConfigFile: takes its values when they are complete,
// otherwise keeps the last ones and warns. True when taken.
bool refreshClientConfig();

#endif
