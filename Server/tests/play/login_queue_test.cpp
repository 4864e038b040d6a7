/*
 * Tests logins that are answered in two steps: the callback queues the LOGIN, a worker hashes the
 * password, and the service thread completes the login in a later pass. Meanwhile the connection's
 * further messages are held, then handled in order after the answer. The tests send without
 * waiting, look at the counts of logins with workers and logins waiting, and move the queue on
 * with answerFinishedLogins for one pass or answerAllLogins for the rest. New accounts add a step,
 * since their welcome has to wait for the save.
 */
#include "play_fixture.h"

#include "account_saves.h"
#include "handlers.h"
#include "login.h"
#include "login_queue.h"

#include "nel/misc/config_file.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{

class LoginQueueTest : public PlayTest
{
protected:
	void SetUp() override
	{
		PlayTest::SetUp();
		// One stored account: login, password and total score. The 100 lets a test see that a
		// login loaded this account.
		useConfig("\"alice\", \"secret\", \"100\"");
	}

	// A LOGIN as the network hands it over, without waiting for its answer.
	void send(NLNET::TSockId from, const std::string &name, const std::string &password)
	{
		NLNET::CMessage msg;
		buildLoginRequest(msg, name, password);
		deliver(cbLogin, msg, from);
	}

	void chat(NLNET::TSockId from, const std::string &text)
	{
		NLNET::CMessage msg;
		buildChat(msg, text);
		deliver(cbChat, msg, from);
	}

	void ping(NLNET::TSockId from)
	{
		NLNET::CMessage msg;
		buildPing(msg);
		deliver(cbPing, msg, from);
	}

	std::vector<std::string> namesTo(NLNET::TSockId to)
	{
		std::vector<std::string> out;
		for (const CSent &s : sentTo(to))
			out.push_back(s.Name);
		return out;
	}
};

typedef std::vector<std::string> TNames;

}  // namespace

TEST_F(LoginQueueTest, LaterMessagesOfTheConnectionWaitForItsAnswer)
{
	NLNET::TSockId s = fakeSock(1);
	send(s, "carol", "pw");
	chat(s, "hi");
	ping(s);
	EXPECT_TRUE(SentMessages.empty()) << "nothing is answered before the LOGIN";
	EXPECT_TRUE(players().empty());

	answerAllLogins();
	// The first CHAT announces carol to everyone, herself included, before her LOGIN answer. Then
	// comes the welcome, and after it the two held messages in the order they were sent.
	EXPECT_EQ(namesTo(s), (TNames{"CHAT", "LOGIN", "CHAT", "CHAT", "PING"}));
	EXPECT_EQ(chatsTo(s), (TNames{"carol comes in !", "Welcome to Vorlix.", "carol> hi"}));
	EXPECT_EQ(players().size(), 1u);
}

TEST_F(LoginQueueTest, ASecondLoginWaitsBehindTheFirst)
{
	NLNET::TSockId s = fakeSock(1);
	// The wrong password goes first. Its refusal must not discard the LOGIN and the chat line
	// queued behind it.
	send(s, "alice", "wrong");
	send(s, "alice", "secret");
	chat(s, "in");
	answerAllLogins();
	EXPECT_EQ(errorsTo(s), TNames{"Bad password"});
	ASSERT_EQ(players().size(), 1u);
	EXPECT_EQ(player("alice")->TotalScore, 100u);
	EXPECT_EQ(chatsTo(s).back(), "alice> in");
}

TEST_F(LoginQueueTest, TheTickGoesOnWhileAHashIsPending)
{
	login(fakeSock(1), "alice", "secret");
	send(fakeSock(2), "carol", "pw");
	tickAt(FakeNow);
	SentMessages.clear();
	// By now an UPDATE is due. Alice gets hers although a login is outstanding, and carol gets
	// nothing because she is not a player yet.
	tickAt(FakeNow + 150);
	EXPECT_EQ(sentTo(fakeSock(1), "UPDATE").size(), 1u);
	EXPECT_TRUE(sentTo(fakeSock(2)).empty());
	answerAllLogins();
	EXPECT_EQ(players().size(), 2u);
}

TEST_F(LoginQueueTest, LoginsPastTheBoundsWaitForAWorkerAndAllGetIn)
{
	// All test connections share one address, as a LAN behind one router.
	struct Case
	{
		uint32 logins, perAddress, total;
	};
	// In the last row the total is the tighter bound: of 5 logins, min(100, 2) = 2 get a worker
	// and 3 wait.
	const Case cases[] = {
	    {16, MaxQueuedLoginsPerAddress, MaxQueuedLogins},
	    {64, MaxQueuedLoginsPerAddress, MaxQueuedLogins},
	    {5, 100, 2},
	};
	// Runs on through all the cases, so that no connection number or login name comes up twice.
	uintptr_t sock = 1;
	for (const Case &c : cases)
	{
		// Players of the case before leave first, or they would take up start points and spoil the
		// count.
		for (NLNET::TSockId s : m_Connections)
			cbDisconnect(s, nullptr);
		SentMessages.clear();
		setStartPoints(c.logins);
		setLoginQueueBounds(c.perAddress, c.total);
		std::vector<NLNET::TSockId> socks;
		for (uint32 i = 0; i < c.logins; ++i)
		{
			socks.push_back(fakeSock(sock++));
			send(socks.back(), "lan" + std::to_string(sock), "pw");
		}
		// A login gives up its worker in a pass of the service thread, and none runs between the
		// sends. The counts are therefore exact however fast the hashes are.
		EXPECT_EQ(loginsWithWorkers(), std::min(c.perAddress, c.total)) << c.logins;
		EXPECT_EQ(loginsWaiting(), c.logins - std::min(c.perAddress, c.total)) << c.logins;
		// As the service loop does, with a generous deadline for a loaded machine.
		auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
		while (players().size() < c.logins && std::chrono::steady_clock::now() < deadline)
		{
			// A pass completes the finished logins and gives the free workers to waiting ones, so
			// the bound is checked again after it. FakeNow is not moved here, so slow hashing
			// cannot bring a login to its waiting limit.
			answerFinishedLogins();
			EXPECT_LE(loginsWithWorkers(), std::min(c.perAddress, c.total));
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		EXPECT_EQ(players().size(), (size_t)c.logins);
		for (NLNET::TSockId s : socks)
			EXPECT_TRUE(errorsTo(s).empty());
	}
}

TEST_F(LoginQueueTest, ALoginWaitingPastTheLimitIsAnsweredBusyWithoutCounting)
{
	setStartPoints(4);
	// With a single worker the first login takes it and the second has to wait.
	setLoginQueueBounds(1, 1);
	send(fakeSock(1), "first", "pw");
	send(fakeSock(2), "second", "pw");
	chat(fakeSock(2), "held");
	ASSERT_EQ(loginsWaiting(), 1u);
	FakeNow += LoginWaitLimitMs;
	answerFinishedLogins();
	EXPECT_TRUE(errorsTo(fakeSock(2)).empty()) << "still within the limit";
	// A wait of exactly LoginWaitLimitMs is still allowed; one millisecond more ends it.
	FakeNow += 1;
	answerFinishedLogins();
	EXPECT_EQ(errorsTo(fakeSock(2)), TNames{BusyText});
	EXPECT_STREQ(BusyText, "Server busy, try again later");
	EXPECT_FALSE(m_Log.contains("on this connection")) << "busy is not a refusal";
	EXPECT_EQ(loginsWaiting(), 0u);

	answerAllLogins();
	EXPECT_EQ(players().size(), 1u);
	send(fakeSock(2), "second", "pw");
	answerAllLogins();
	EXPECT_EQ(players().size(), 2u);
	// Had the chat line outlived its login, it would have been handled after this welcome and be
	// the last line here.
	EXPECT_EQ(chatsTo(fakeSock(2)).back(), "Welcome to Vorlix.") << "the held line reached nobody";
}

TEST_F(LoginQueueTest, WaitingLoginsAreBoundedAndTheNextIsBusyAtOnce)
{
	setStartPoints(4);
	setLoginQueueBounds(1, 1);
	// One login takes the worker and MaxWaitingLogins fill the queue, on connections 1 to 1 +
	// MaxWaitingLogins. The next free number is therefore 2 + MaxWaitingLogins.
	for (uintptr_t i = 1; i <= 1 + MaxWaitingLogins; ++i)
		send(fakeSock(i), "w" + std::to_string(i), "pw");
	EXPECT_EQ(loginsWaiting(), MaxWaitingLogins);
	NLNET::TSockId over = fakeSock(2 + MaxWaitingLogins);
	send(over, "over", "pw");
	EXPECT_EQ(errorsTo(over), TNames{BusyText});
	EXPECT_EQ(loginsWaiting(), MaxWaitingLogins);
	resetLoginQueue();
}

namespace
{
// What the accounts file held when each connection got its first message.
std::string QueueCfgPath;
std::map<NLNET::TSockId, std::vector<std::string>> AccountsAtFirstSend;

// Used as the message sink: on the first message to a connection it reads the accounts file as it
// is at that moment. It then records the message in SentMessages, where the fixture's helpers look
// for it.
void recordFileAtFirstSend(NLNET::CMessage &msg, NLNET::TSockId to, bool flush)
{
	if (!AccountsAtFirstSend.count(to))
	{
		NLMISC::CConfigFile f;
		f.load(QueueCfgPath);
		NLMISC::CConfigFile::CVar &v = f.getVar("Accounts");
		for (uint i = 0; i < v.size(); ++i)
			AccountsAtFirstSend[to].push_back(v.asString(i));
	}
	SentMessages.push_back(
	    CSent{to, msg.getName(), std::vector<uint8>(msg.buffer(), msg.buffer() + msg.length()), flush});
}
}  // namespace

TEST_F(LoginQueueTest, RegistrationsFinishedTogetherShareSavesAndEachIsWelcomedOnceOnDisk)
{
	const uint32 n = 12;
	setStartPoints(n);
	// Bounds of n let all twelve hash at once. With smaller ones some would still wait for a
	// worker, and the logins would not finish in one pass.
	setLoginQueueBounds(n, n);
	// Has to be set before any message is sent, because the sink loads this path.
	QueueCfgPath = m_CfgPath;
	AccountsAtFirstSend.clear();
	setMessageSink(recordFileAtFirstSend);
	// The test compares the count with this starting value, so saves made earlier do not matter.
	uint64 savesBefore = accountsSavesStarted();
	for (uint32 i = 1; i <= n; ++i)
		send(fakeSock(i), "new" + std::to_string(i), "pw");
	// Every hash done before the service thread looks: all finish in one
	// pass, the first one's save starts, the other eleven share the next.
	waitForLoginHashes();
	answerAllLogins();

	ASSERT_EQ(players().size(), (size_t)n);
	EXPECT_EQ(accountsSavesStarted() - savesBefore, 2u);
	for (uint32 i = 1; i <= n; ++i)
	{
		const std::vector<std::string> &acc = AccountsAtFirstSend[fakeSock(i)];
		EXPECT_NE(std::find(acc.begin(), acc.end(), "new" + std::to_string(i)), acc.end())
		    << "new" << i << " was welcomed before its account was on disk";
	}
	// Alice and the twelve new accounts, three values each: 39.
	EXPECT_EQ(savedAccounts().size(), 3u * (n + 1));
}

TEST_F(LoginQueueTest, ASecondLoginOfANewAccountWhileItIsSavedIsAlreadyOnline)
{
	setStartPoints(4);
	send(fakeSock(1), "twin", "pw");
	send(fakeSock(2), "twin", "pw");
	answerAllLogins();
	ASSERT_EQ(players().size(), 1u);
	// Either hash may finish first, so the test asks the player's record which connection got in.
	NLNET::TSockId in = player("twin")->From, other = in == fakeSock(1) ? fakeSock(2) : fakeSock(1);
	ASSERT_EQ(errorsTo(other).size(), 1u);
	EXPECT_EQ(errorsTo(other)[0].rfind("player twin already online from ", 0), 0u) << errorsTo(other)[0];
	// Alice and twin, three values each.
	EXPECT_EQ(savedAccounts().size(), 6u) << "the account once";
}

TEST_F(LoginQueueTest, ConnectionThatLeavesBeforeItsAnswerGetsNothing)
{
	NLNET::TSockId s = fakeSock(1);
	send(s, "carol", "pw");
	chat(s, "hi");
	// Leaving while the LOGIN is unanswered discards it together with the held chat line. The
	// finished hash must then neither register carol nor send anything.
	cbDisconnect(s, nullptr);
	answerAllLogins();
	EXPECT_TRUE(SentMessages.empty());
	EXPECT_TRUE(players().empty());
	EXPECT_EQ(savedAccounts().size(), 3u) << "no account for a login never answered";
}

TEST_F(LoginQueueTest, MessagesBeyondTheHeldBoundAreDropped)
{
	NLNET::TSockId s = fakeSock(1);
	send(s, "carol", "pw");
	// All of these are held behind the LOGIN, so the number of answers equals the bound and the
	// last ten are lost.
	for (uint32 i = 0; i < MaxHeldMessages + 10; ++i)
		ping(s);
	answerAllLogins();
	EXPECT_EQ(sentTo(s, "PING").size(), (size_t)MaxHeldMessages);
	EXPECT_TRUE(m_Log.contains("before its LOGIN was answered, dropped"));
}

// Two connections register one name at once: the second was hashed as a new
// account, but by its turn the account exists, so it is checked against it.
TEST_F(LoginQueueTest, TestsRunAgainInOrderOnceTheHashIsDone)
{
	// Whichever hash ends first registers the account.
	auto race = [this](const std::string &name, NLNET::TSockId a, const std::string &pa, NLNET::TSockId b,
	                   const std::string &pb, const std::string &loserError)
	{
		SentMessages.clear();
		send(a, name, pa);
		send(b, name, pb);
		answerAllLogins();
		Client *winner = player(name);
		ASSERT_NE(winner, nullptr);
		NLNET::TSockId loser = winner->From == a ? b : a;
		EXPECT_TRUE(errorsTo(winner->From).empty());
		EXPECT_EQ(errorsTo(loser), TNames{loserError}) << name;
	};
	// With equal passwords the loser passes the check against the new account and is then refused
	// as already online. With different ones it fails at the password.
	race("dora", fakeSock(1), "pw", fakeSock(2), "pw", "player dora already online from unknown");
	race("eve", fakeSock(3), "pw1", fakeSock(4), "pw2", "Bad password");
	EXPECT_EQ(players().size(), 2u);
	// Alice, dora and eve, three values each.
	EXPECT_EQ(savedAccounts().size(), 9u) << "each name registered once";

	// A server filled while a hash ran refuses the LOGIN at its turn.
	setStartPoints(3);
	send(fakeSock(5), "erin", "pw");
	// Erin's LOGIN was sent while one of the three places was free. The dummy takes it before the
	// answer, so the check for room has to be made again.
	ASSERT_TRUE(addClient("dummy", NLNET::InvalidSockId, 0));
	answerAllLogins();
	EXPECT_EQ(errorsTo(fakeSock(5)), TNames{"Server full, 3 players connected"});
}
