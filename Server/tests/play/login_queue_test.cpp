#include "play_fixture.h"

#include "handlers.h"
#include "login.h"
#include "login_queue.h"

#include <string>
#include <vector>

namespace
{

class LoginQueueTest : public PlayTest
{
protected:
	void SetUp() override
	{
		PlayTest::SetUp();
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
	EXPECT_EQ(namesTo(s), (TNames{"CHAT", "LOGIN", "CHAT", "CHAT", "PING"}));
	EXPECT_EQ(chatsTo(s), (TNames{"carol comes in !", "Welcome to Vorlix.", "carol> hi"}));
	EXPECT_EQ(players().size(), 1u);
}

TEST_F(LoginQueueTest, ASecondLoginWaitsBehindTheFirst)
{
	NLNET::TSockId s = fakeSock(1);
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
	tickAt(FakeNow + 150);
	EXPECT_EQ(sentTo(fakeSock(1), "UPDATE").size(), 1u);
	EXPECT_TRUE(sentTo(fakeSock(2)).empty());
	answerAllLogins();
	EXPECT_EQ(players().size(), 2u);
}

TEST_F(LoginQueueTest, BoundsPerAddressAndInAllAnswerBusyWithoutCounting)
{
	setStartPoints(20);
	// All test connections share one address.
	for (uintptr_t i = 1; i <= MaxQueuedLoginsPerAddress; ++i)
		send(fakeSock(i), "p" + std::to_string(i), "pw");
	NLNET::TSockId late = fakeSock(50);
	for (int i = 0; i < 4; ++i)
		send(late, "alice", "secret");
	EXPECT_EQ(errorsTo(late), TNames(4, BusyText)) << "answered each time: busy is not a refusal";
	EXPECT_STREQ(BusyText, "Server busy, try again later");
	EXPECT_FALSE(m_Log.contains("Login refused ("));

	answerAllLogins();
	EXPECT_EQ(players().size(), (size_t)MaxQueuedLoginsPerAddress);
	send(late, "alice", "secret");
	answerAllLogins();
	EXPECT_EQ(players().size(), (size_t)MaxQueuedLoginsPerAddress + 1);

	SentMessages.clear();
	setLoginQueueBounds(100, 2);
	send(fakeSock(60), "q1", "pw");
	send(fakeSock(61), "q2", "pw");
	send(fakeSock(62), "q3", "pw");
	EXPECT_EQ(errorsTo(fakeSock(62)), TNames{BusyText});
	answerAllLogins();
	EXPECT_TRUE(errorsTo(fakeSock(60)).empty());
	EXPECT_TRUE(errorsTo(fakeSock(61)).empty());
}

TEST_F(LoginQueueTest, ConnectionThatLeavesBeforeItsAnswerGetsNothing)
{
	NLNET::TSockId s = fakeSock(1);
	send(s, "carol", "pw");
	chat(s, "hi");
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
	race("dora", fakeSock(1), "pw", fakeSock(2), "pw", "player dora already online from unknown");
	race("eve", fakeSock(3), "pw1", fakeSock(4), "pw2", "Bad password");
	EXPECT_EQ(players().size(), 2u);
	EXPECT_EQ(savedAccounts().size(), 9u) << "each name registered once";

	// A server filled while a hash ran refuses the LOGIN at its turn.
	setStartPoints(3);
	send(fakeSock(5), "erin", "pw");
	ASSERT_TRUE(addClient("dummy", NLNET::InvalidSockId, 0));
	answerAllLogins();
	EXPECT_EQ(errorsTo(fakeSock(5)), TNames{"Server full, 3 players connected"});
}
