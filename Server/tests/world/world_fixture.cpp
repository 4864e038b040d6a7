/*
 * Sets up and takes down the global world state around each test, and gives tests helpers to load
 * a level, find players and put a ball in a known state. SetUp puts settings and message capture
 * in place before the world exists; TearDown goes the other way and resets the message sink last.
 */
#include "world_fixture.h"

void setPlayableSettings()
{
	OpenAccelCoef.set(1.0f);
	CloseAccelCoef.set(1.0f);
	SphereDensity.set(1.0f);
	Gravity.set(-9.81f);
	MaxOpenClose.set(3.0f);
	BounceWater.set(0.1f);
	BounceVelWater.set(0.5f);
	BounceClient.set(0.8f);
	BounceVelClient.set(0.1f);
	BounceScene.set(0.5f);
	BounceVelScene.set(0.2f);
	AngularDecreasing.set(0.5f);
	DedicatedServer.set(1.0f);
}

void WorldTest::SetUp()
{
	setPlayableSettings();
	SentMessages.clear();
	setMessageSink(captureSent);
	createWorld();
	WaterPlane = dCreatePlane(Space, 0, 0, 1, 0);
	NLMISC::InfoLog->addDisplayer(&m_Log);
	NLMISC::WarningLog->addDisplayer(&m_Log);
}

void WorldTest::TearDown()
{
	// The logs outlive the fixture, so m_Log has to come off them before it is destroyed.
	NLMISC::InfoLog->removeDisplayer(&m_Log);
	NLMISC::WarningLog->removeDisplayer(&m_Log);
	clearClients();
	Entities.clear();
	StartPointList.clear();
	destroyWorld();
	setMessageSink(nullptr);
}

void WorldTest::loadLevel(const std::string &text)
{
	CTempFile file(text, "level.txt");
	ASSERT_FALSE(file.path().empty());
	loadScene(file.path().c_str());
}

void WorldTest::setStartPoints(const std::vector<CStartPoint> &points)
{
	StartPointList = points;
}

Client *WorldTest::client(const std::string &name)
{
	Client *found = nullptr;
	// Runs through the whole list rather than stopping at the first match, so a duplicate name
	// fails the test.
	for (Client *c : clientList())
		if (c->Name == name)
		{
			EXPECT_EQ(found, nullptr) << "two players named " << name;
			found = c;
		}
	EXPECT_NE(found, nullptr) << "no player named " << name;
	return found;
}

TClientList WorldTest::clientList()
{
	// The returned list is built while the accessor still holds the lock.
	NLMISC::CSynchronized<TClientList>::CAccessor clients(&Clients);
	return clients.value();
}

void WorldTest::place(Client *c, float x, float y, float z)
{
	dBodySetPosition(c->Body, x, y, z);
	dBodySetLinearVel(c->Body, 0, 0, 0);
	dBodySetAngularVel(c->Body, 0, 0, 0);
	c->Playing = true;
	c->Frozen = false;
	c->Open = false;
	c->NbOpenClose = 0;
	c->Score = 0;
	c->Input[0] = c->Input[1] = c->Input[2] = 0;
}
