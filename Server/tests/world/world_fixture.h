// A fresh ODE world, registry and level for each test, with the server's
// output captured instead of sent.
#ifndef VORLIX_WORLD_FIXTURE_H
#define VORLIX_WORLD_FIXTURE_H

#include "level_scene.h"
#include "log_escape.h"
#include "physics.h"
#include "protocol.h"
#include "registry.h"
#include "sent_messages.h"
#include "server_net.h"
#include "settings.h"

#include "nel/misc/debug.h"
#include "nel/misc/displayer.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

class WorldTest : public ::testing::Test
{
protected:
	void SetUp() override;
	void TearDown() override;

	// Loads a level (replacing the scene) from text.
	void loadLevel(const std::string &text);
	// A start point entry per position, as the level would give.
	void setStartPoints(const std::vector<CStartPoint> &points);

	// The only registered player with this name.
	Client *client(const std::string &name);
	TClientList clientList();

	// Makes the ball a playing, unfrozen ball at p with no motion.
	void place(Client *c, float x, float y, float z);

	NLMISC::CMemDisplayer m_Log;
};

// Standard values of the settings used by the world tests.
void setPlayableSettings();

#endif
