/*
 * Resets the server's global state around each test and gives the tests their ways in and out.
 * Input goes through deliver to the real handlers; output lands in SentMessages, which sentTo
 * filters and chatsTo and errorsTo decode. Time stands still unless a test moves FakeNow, usually
 * through tickAt. The readers of the saved file flush pending saves first, so they see the result
 * of what was done before.
 */
#include "play_fixture.h"

#include "account_saves.h"
#include "connections.h"
#include "handlers.h"
#include "login.h"
#include "login_queue.h"
#include "session.h"

#include "nel/misc/debug.h"
#include "nel/net/callback_server.h"

#include <fstream>
#include <sstream>

NLMISC::TTime FakeNow = 0;

namespace
{

NLMISC::TTime fakeClock()
{
	return FakeNow;
}

// The handlers never use the network object; they only get it passed on.
NLNET::CCallbackNetBase &noNet()
{
	// Made on first use and kept until the process ends, so the reference stays good for all
	// tests.
	static NLNET::CCallbackServer *net = new NLNET::CCallbackServer();
	return *net;
}

}  // namespace

// The bodies go in as they are, so the caller writes quotes and commas: "a", "pw", "0" between the
// braces is one account.
std::string configText(const std::string &accounts, const std::string &admin)
{
	return "PhysicLevel = \"level.txt\";\nAccounts = { " + accounts + " };\nAdmin = { " + admin + " };\n";
}

void PlayTest::SetUp()
{
	// The settings are global and tests change some of them, so they are all set again here.
	OpenAccelCoef.set(1);
	CloseAccelCoef.set(100);
	SphereDensity.set(1);
	Gravity.set(-9.8f);
	NbWaitingPlayers.set(2);
	TimeBeforeStart.set(3000);
	TimeBeforeRestart.set(5000);
	TimeBeforeCheck.set(2000);
	MinVelBeforeEnd.set(1);
	MaxOpenClose.set(3);
	DedicatedServer.set(1);

	SentMessages.clear();
	setMessageSink(captureSent);
	FakeNow = 1000000;
	// The clock is replaced before the tick clock and the guards are reset, so that none of them
	// starts from real time.
	NLMISC::CTime::setTimeSource(fakeClock);
	createWorld();
	setStartPoints(8);

	SessionState = "WaitingPlayers";
	StartTime = EndTime = 0;
	ForceEnd = false;
	UpdatePacketSize = 0;
	restartTickClock();
	resetLoginQueue();
	resetConnections();
	resetLoginGuard();

	// A fatal failure here makes the test body be skipped, but TearDown still runs.
	ASSERT_TRUE(m_Dir.valid());
	m_CfgPath = m_Dir.file("vorlix_service.cfg");
	NLMISC::InfoLog->addDisplayer(&m_Log);
	NLMISC::WarningLog->addDisplayer(&m_Log);
}

void PlayTest::TearDown()
{
	// The handlers keep per-connection state (chat, warnings, bad messages)
	// until the connection closes: close every one the test used, so the next
	// test's connections start afresh.
	for (NLNET::TSockId from : m_Connections)
		cbDisconnect(from, nullptr);
	m_Connections.clear();
	// The loggers are global and m_Log dies with the fixture, so it must be taken off them.
	NLMISC::InfoLog->removeDisplayer(&m_Log);
	NLMISC::WarningLog->removeDisplayer(&m_Log);
	resetLoginQueue();
	// Clients have bodies and geoms in the world, so they go before it.
	clearClients();
	StartPointList.clear();
	destroyWorld();
	setMessageSink(nullptr);
	NLMISC::CTime::setTimeSource(nullptr);
}

void PlayTest::useConfig(const std::string &accounts, const std::string &admin)
{
	{
		std::ofstream out(m_CfgPath);
		out << configText(accounts, admin);
	}
	m_Cfg.load(m_CfgPath);
	initAccounts(m_Cfg);
}

std::string PlayTest::savedConfig()
{
	flushAccountsSaves();
	std::ifstream in(m_CfgPath);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

// Parses the file into a fresh object, so the answer comes from disk and not from m_Cfg.
std::vector<std::string> PlayTest::savedAccounts()
{
	flushAccountsSaves();
	NLMISC::CConfigFile again;
	again.load(m_CfgPath);
	NLMISC::CConfigFile::CVar &v = again.getVar("Accounts");
	std::vector<std::string> out;
	for (uint i = 0; i < v.size(); ++i)
		out.push_back(v.asString(i));
	return out;
}

// Points lie 10 apart along x at height 50, so the second is (10, 0, 50).
void PlayTest::setStartPoints(size_t n)
{
	StartPointList.clear();
	for (size_t i = 0; i < n; ++i)
		StartPointList.push_back(CStartPoint{(float)(10 * i), 0, 50});
}

void PlayTest::deliver(void (*cb)(NLNET::CMessage &, NLNET::TSockId, NLNET::CCallbackNetBase &), NLNET::CMessage &msg,
                       NLNET::TSockId from)
{
	m_Connections.insert(from);
	// The message was built for writing; a new one made from its bytes can be read by the handler.
	NLNET::CMessage in(msg.buffer(), msg.length());
	cb(in, from, noNet());
}

void PlayTest::login(NLNET::TSockId from, const std::string &name, const std::string &password)
{
	NLNET::CMessage msg;
	buildLoginRequest(msg, name, password);
	deliver(cbLogin, msg, from);
	// Has the queued login answered before returning, so the caller can check the result at once.
	answerAllLogins();
}

TClientList PlayTest::players()
{
	// The accessor holds the lock while the list is copied. The copy holds pointers, which are no
	// longer good once a client disconnects.
	NLMISC::CSynchronized<TClientList>::CAccessor clients(&Clients);
	return clients.value();
}

// Returns the first of several namesakes. A missing name fails the test and gives null, so a
// caller that goes on must not use it.
Client *PlayTest::player(const std::string &name)
{
	for (Client *c : players())
		if (c->Name == name)
			return c;
	ADD_FAILURE() << "no player named " << name;
	return nullptr;
}

std::vector<CSent> PlayTest::sentTo(NLNET::TSockId to, const std::string &name)
{
	std::vector<CSent> out;
	for (const CSent &s : SentMessages)
		if (s.To == to && (name.empty() || s.Name == name))
			out.push_back(s);
	return out;
}

std::vector<std::string> PlayTest::chatsTo(NLNET::TSockId to)
{
	std::vector<std::string> out;
	for (const CSent &s : sentTo(to, "CHAT"))
	{
		NLNET::CMessage in = s.input();
		std::string text;
		EXPECT_TRUE(parseChat(in, text));
		out.push_back(text);
	}
	return out;
}

std::vector<std::string> PlayTest::errorsTo(NLNET::TSockId to)
{
	std::vector<std::string> out;
	for (const CSent &s : sentTo(to, "ERROR"))
	{
		NLNET::CMessage in = s.input();
		std::string text;
		EXPECT_TRUE(parseError(in, text));
		out.push_back(text);
	}
	return out;
}

void PlayTest::tickAt(NLMISC::TTime t)
{
	FakeNow = t;
	sessionTick();
	// As the service loop would: what the saves hold after the tick.
	flushAccountsSaves();
}
