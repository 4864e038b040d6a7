// The HUD on the recording device, with a keyboard of the scripted input
// source, and the players it shows.
#ifndef VORLIX_CLIENT_TESTS_HUD_FAKE_H
#define VORLIX_CLIENT_TESTS_HUD_FAKE_H

#include "hud_fixture.h"
#include "player.h"

#include "input/input.h"
#include "platform/d3d8_fake.h"
#include "platform/dinput8_testing.h"

#include <string>

class HudFake : public CHudTest
{
protected:
	void SetUp() override
	{
		CHudTest::SetUp();
		m_Fake.install();
		openRenderer(0);
		platform::script::reset();
		poll();
	}
	void TearDown() override
	{
		platform::script::reset();
		CHudTest::TearDown();
		m_Fake.uninstall();
	}

	CPlayer *addPlayer(uint8 id, const std::string &name, uint32 score, uint32 total)
	{
		CPlayer *p = new CPlayer();
		p->Id = id;
		p->Name = name;
		p->setScore(score, total);
		world().addPlayer(p);
		return p;
	}

	static void poll() { CHud::keyboard()->update(); }

	platform::CFakeD3D8 m_Fake;
};

#endif
