/*
 * Runs the client's network calls against a callback server in the same process, over a loopback
 * connection. The server's static callbacks keep the received messages and the peer's socket id,
 * and pumpUntil drives both ends until a condition holds, so a test calls connect before it sends
 * to the client or drops it. Calls that should end the process run as death tests, which compare
 * the exit code and the text on stderr. ConnectTest covers the failures of vxConnect itself and
 * needs no server.
 */
#include "client_fixture.h"
#include "protocol.h"

#include "testing/temp_dir.h"

#include "nel/net/callback_server.h"

#include <chrono>
#include <functional>
#include <thread>

using NLNET::CMessage;

namespace
{

// A server of the test's own on a free port, keeping what the client sends.
class NetworkTest : public CClientTest
{
protected:
	void SetUp() override
	{
		CClientTest::SetUp();
		// The statics outlive the fixture object. A peer id left from an earlier test would let
		// connect return before this client is accepted.
		s_Received.clear();
		s_Peer = NLNET::InvalidSockId;
		static const NLNET::TCallbackItem capture[] = {
		    {MsgUpdate, keep}, {MsgCommand, keep}, {MsgOpenClose, keep}, {MsgChat, keep}, {MsgLogin, keep}};
		// The count is passed by hand and must match the rows of capture.
		m_Server.addCallbackArray(capture, 5);
		m_Server.setConnectionCallback(onConnection, nullptr);
		// With port 0 the system picks the port, so connect has to read it back through
		// listenAddress.
		m_Server.init(0);
	}

	void TearDown() override
	{
		CClientTest::TearDown();
		s_Received.clear();
		s_Peer = NLNET::InvalidSockId;
	}

	// vxClient connected to the test's server, as vxConnect leaves it.
	void connect()
	{
		vxClient = new NLNET::CCallbackClient();
		vxClient->connect(NLNET::CInetAddress("127.0.0.1", m_Server.listenAddress().port()));
		vxClient->addCallbackArray(vxCallbackArray, vxCallbackCount);
		ASSERT_TRUE(pumpUntil([] { return s_Peer != NLNET::InvalidSockId; }));
	}

	// Gives up after 2500 rounds of 2 ms, at least five seconds. The client's handlers are not run
	// here: a test that wants them calls vxUpdate inside done.
	bool pumpUntil(const std::function<bool()> &done)
	{
		for (int i = 0; i < 2500; ++i)
		{
			if (vxClient)
				vxClient->flush();
			m_Server.update(0);
			if (done())
				return true;
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
		return false;
	}

	bool receive(size_t count)
	{
		return pumpUntil([count] { return s_Received.size() >= count; });
	}

	// The server drops the client and the client has seen it.
	void dropClient()
	{
		// Sends what is still queued before closing, so a message sent just before the drop
		// reaches the client.
		m_Server.flush(s_Peer);
		m_Server.disconnect(s_Peer);
		ASSERT_TRUE(pumpUntil([] { return !vxClient->connected(); }));
	}

	void sendToClient(const CMessage &msg) { m_Server.send(msg, s_Peer); }

	// Keeps a copy, so a test can parse the message after the callback has returned.
	static void keep(CMessage &msgin, NLNET::TSockId, NLNET::CCallbackNetBase &) { s_Received.push_back(msgin); }
	static void onConnection(NLNET::TSockId from, void *) { s_Peer = from; }

	NLNET::CCallbackServer m_Server;
	static std::vector<CMessage> s_Received;
	static NLNET::TSockId s_Peer;
};

std::vector<CMessage> NetworkTest::s_Received;
NLNET::TSockId NetworkTest::s_Peer = NLNET::InvalidSockId;

// The field of a received CHAT or COMMAND.
std::string textOf(CMessage m)
{
	// A marker that no case expects: a parse that leaves text untouched shows up as a mismatch.
	std::string text = "unreadable";
	if (m.getName() == MsgChat)
		parseChat(m, text);
	else
		parseCommand(m, text);
	return text;
}

TEST_F(NetworkTest, SendersSendTheirMessages)
{
	connect();
	struct
	{
		std::function<void()> Send;
		const char *Name;
		std::string Text;  // of a CHAT or COMMAND
	} cases[] = {
	    {[] { vxSendCommand("forceEnd"); }, "COMMAND", "forceEnd"},
	    {[] { vxSendChat("hello all"); }, "CHAT", "hello all"},
	    {[] { vxSendChat("/reset"); }, "COMMAND", "reset"},
	    {[] { vxSendChat("/"); }, "COMMAND", ""},
	    {[] { vxSendChat(" /kick bob"); }, "CHAT", " /kick bob"},
	    {[] { vxSendChat(""); }, "CHAT", ""},
	    {[] { vxSendOpenClose(); }, "OPEN_CLOSE", ""},
	};
	for (const auto &c : cases)
	{
		// Index 0 below must be this case's message, not the one before it.
		s_Received.clear();
		c.Send();
		ASSERT_TRUE(receive(1)) << c.Name;
		EXPECT_EQ(s_Received[0].getName(), c.Name);
		if (c.Name != std::string(MsgOpenClose))
			EXPECT_EQ(textOf(s_Received[0]), c.Text);
		else
			EXPECT_EQ(s_Received[0].remaining(), 0u);
	}

	s_Received.clear();
	// The three floats are exact in binary, so they can be compared with plain equality after the
	// trip.
	vxSendUpdate(7, 1.5f, -2.0f, 0.25f);
	ASSERT_TRUE(receive(1));
	uint8 id = 0;
	float a = 0, b = 0, c = 0;
	ASSERT_TRUE(parseClientUpdate(s_Received[0], id, a, b, c));
	EXPECT_EQ(id, 7);
	EXPECT_EQ(a, 1.5f);
	EXPECT_EQ(b, -2.0f);
	EXPECT_EQ(c, 0.25f);
}

TEST_F(NetworkTest, WithoutAClientOnlyTheUpdateSenderAndTheUpdateAreSilent)
{
	// The threadsafe style starts the test program anew for each EXPECT_EXIT and runs this test up
	// to that statement, so the lines before it execute again in the child.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	vxUpdate();
	vxSendUpdate(1, 0, 0, 0);
	EXPECT_EQ(vxClient, nullptr);
	// Matched as a regular expression, hence the escaped parenthesis.
	const char *lost = "Lost connection to the server :\\(";
	EXPECT_EXIT(vxSendChat("hi"), ::testing::ExitedWithCode(2), lost);
	EXPECT_EXIT(vxSendCommand("reset"), ::testing::ExitedWithCode(2), lost);
	EXPECT_EXIT(vxSendOpenClose(), ::testing::ExitedWithCode(2), lost);
}

TEST_F(NetworkTest, ALostConnectionEndsTheSendersAndTheUpdate)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	connect();
	dropClient();
	const char *lost = "Lost connection to the server :\\(";
	// Without a client this sender is silent, but with a client whose connection is gone it ends
	// the process.
	EXPECT_EXIT(vxSendUpdate(1, 0, 0, 0), ::testing::ExitedWithCode(2), lost);
	EXPECT_EXIT(vxSendChat("hi"), ::testing::ExitedWithCode(2), lost);
	EXPECT_EXIT(vxUpdate(), ::testing::ExitedWithCode(2), lost);
}

TEST_F(NetworkTest, UpdateRunsTheHandlersInArrivalOrder)
{
	connect();
	CMessage self, other, chat, open;
	buildLoginSelf(self, 3, 0);
	buildLoginOther(other, 4, "bob", 0);
	buildChat(chat, "bob comes in !");
	buildOpenCloseAnswer(open, 4);
	for (CMessage *m : {&self, &other, &chat, &open})
		sendToClient(*m);
	m_Server.flush(s_Peer);
	ASSERT_TRUE(pumpUntil(
	    [this]
	    {
		    vxUpdate();
		    // The count is tested first, so getPlayerById(4) is not dereferenced before both
		    // logins are handled.
		    return world().getPlayerCount() == 2 && world().getPlayerById(4)->isOpen();
	    }));
	EXPECT_EQ(controller()->getOwnPlayer()->getId(), 3);
	EXPECT_EQ(game()->getHud().getChatLine(2), "bob comes in !");
}

TEST_F(NetworkTest, WhatArrivedBeforeTheServerClosedIsHandledFirst)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	connect();
	CMessage error;
	buildError(error, "Bad password");
	sendToClient(error);
	// On return the refusal has arrived but is still unhandled, so a single vxUpdate meets both
	// the message and the closed connection.
	dropClient();
	// The refusal, not a lost connection.
	EXPECT_EXIT(vxUpdate(), ::testing::ExitedWithCode(1), "Bad password");
}

TEST_F(NetworkTest, AMalformedMessageEndsTheUpdateWithItsReason)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	connect();
	CMessage chat(MsgChat);
	// One byte stands where a CHAT carries a string.
	uint8 b = 9;
	chat.serial(b);
	sendToClient(chat);
	m_Server.flush(s_Peer);
	// The message may still be on its way at the first vxUpdate, so the child polls for about four
	// seconds. Leaving the loop alive fails the test.
	EXPECT_EXIT(
	    {
		    for (int i = 0; i < 2000; ++i)
		    {
			    vxUpdate();
			    std::this_thread::sleep_for(std::chrono::milliseconds(2));
		    }
	    },
	    ::testing::ExitedWithCode(2), "Lost connection to the server :\\( malformed CHAT message");
}

class ConnectTest : public CClientTest
{
protected:
	void useConfig(const std::string &text)
	{
		m_File.reset(new CTempFile(text, "Vorlix.cfg"));
		ConfigFile.load(m_File->path());
	}
	std::unique_ptr<CTempFile> m_File;
};

TEST_F(ConnectTest, FailuresLeaveNoClientAndCanBeRetried)
{
	// The reserved .invalid domain does not resolve, so the first case fails at the host name.
	struct
	{
		const char *Config;
		const char *Reason;
	} cases[] = {
	    {"ServerHost = \"host.invalid\"; Login = \"alice\"; Password = \"pw\";", "host.invalid"},
	    {"Login = \"alice\"; Password = \"pw\";", "variable \"ServerHost\" not found"},
	};
	for (const auto &c : cases)
	{
		useConfig(c.Config);
		// vxConnect asserts that vxClient is null, so the second attempt also proves that the
		// first one cleaned up.
		for (int attempt = 0; attempt < 2; ++attempt)
		{
			std::string error = "old";
			EXPECT_FALSE(vxConnect(error));
			EXPECT_EQ(error.rfind("Can't connect to server: ", 0), 0u) << error;
			EXPECT_NE(error.find(c.Reason), std::string::npos) << error;
			EXPECT_EQ(vxClient, nullptr);
		}
	}
}

TEST_F(ConnectTest, ConnectingTwiceIsAnAssertion)
{
	vxClient = new NLNET::CCallbackClient();
	std::string error;
	EXPECT_DEATH(vxConnect(error), "vxClient == NULL");
}

}  // namespace
