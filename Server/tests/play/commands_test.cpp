/*
 * Runs the operator's console commands through NeL's command registry and checks their effect on
 * players, session flags, physics bodies and sent messages. The fixture's run executes a line with
 * a log of its own and keeps the printed reply in memory, while chat and logout messages are
 * looked up in SentMessages. Tests that check messages clear that record after the logins, so that
 * what remains comes from the command. The last test takes another route, runConsoleLine, which
 * refuses a line that names a command from outside the game.
 */
#include "play_fixture.h"

#include "commands.h"
#include "session.h"

#include "nel/misc/command.h"
#include "nel/misc/log.h"

namespace
{

class CommandsTest : public PlayTest
{
protected:
	void SetUp() override
	{
		PlayTest::SetUp();
		useConfig("");
		m_Out.addDisplayer(&m_OutLines);
	}

	bool run(const std::string &line)
	{
		// Cleared first, so that m_OutLines holds the reply to this line alone. The result is the
		// command's own: several of them return false for a wrong number of arguments.
		m_OutLines.clear();
		return NLMISC::ICommand::execute(line, m_Out);
	}

	// Names come in list order, and a new player is appended at the end, so tests can compare the
	// whole sequence.
	std::vector<std::string> names()
	{
		std::vector<std::string> out;
		for (Client *c : players())
			out.push_back(c->Name);
		return out;
	}

	NLMISC::CLog m_Out;
	NLMISC::CMemDisplayer m_OutLines;
};

typedef std::vector<std::string> S;

// Stands for the other commands of the process, such as NeL's quit, which
// the operator's console has and an admin's COMMAND must not reach.
int StrayRuns = 0;
struct CStrayCommand : public NLMISC::ICommand
{
	// The base constructor registers the object under its name, so the single global below is
	// enough for execute to find the command.
	CStrayCommand() : ICommand("strayCommand", "not one of the game's", "") {}
	bool execute(const std::vector<std::string> &, NLMISC::CLog &, bool, bool) override
	{
		++StrayRuns;
		return true;
	}
};
CStrayCommand StrayCommand;

}  // namespace

TEST_F(CommandsTest, AllThirteenCommandsAndThreeVariablesAreRegistered)
{
	const char *cmds[] = {"addClient",
	                      "displayClients",
	                      "kick",
	                      "reset",
	                      "forceEnd",
	                      "levite",
	                      "broadcast",
	                      "addOpenAccelCoef",
	                      "subOpenAccelCoef",
	                      "addCloseAccelCoef",
	                      "subCloseAccelCoef",
	                      "addGravity",
	                      "subGravity",
	                      "UpdatePacketSize",
	                      "SessionState",
	                      "NbPlayers"};
	// NeL registers variables as commands too, which is why the last three names are found in the
	// same way.
	for (const char *c : cmds)
		EXPECT_TRUE(NLMISC::ICommand::exists(c)) << c;
	EXPECT_EQ(NLMISC::ICommand::find("kick")->CommandArgs, "[<id>|<name>]");
	EXPECT_EQ(NLMISC::ICommand::find("UpdatePacketSize")->HelpString, "update packet size (uint32)");
	// The variable macro appends the type in parentheses to the help text. SessionState has no
	// text of its own, so only a space and the type are left.
	EXPECT_EQ(NLMISC::ICommand::find("SessionState")->HelpString, " (string)");
	EXPECT_EQ(NLMISC::ICommand::find("forceEnd")->HelpString, "end the session en display the score");
}

TEST_F(CommandsTest, AddClientAddsDummiesUpToTheStartPoints)
{
	login(fakeSock(1), "alice", "pw");
	SentMessages.clear();
	EXPECT_TRUE(run("addClient"));
	// Without an argument the name is "dummy". Words after the first are ignored, and two players
	// may bear the same name.
	EXPECT_TRUE(run("addClient ghost extra words"));
	EXPECT_TRUE(run("addClient"));
	EXPECT_EQ(names(), S({"alice", "dummy", "ghost", "dummy"}));
	EXPECT_EQ(players().back()->From, NLNET::InvalidSockId);
	EXPECT_EQ(players().back()->TotalScore, 0u);
	EXPECT_EQ(chatsTo(fakeSock(1)), S({"dummy comes in !", "ghost comes in !", "dummy comes in !"}));

	// Four players now fill the four start points, so the next one is turned away with a printed
	// reason. The command still returns true.
	setStartPoints(4);
	EXPECT_TRUE(run("addClient late"));
	EXPECT_EQ(players().size(), 4u);
	EXPECT_TRUE(m_OutLines.contains("full"));
	EXPECT_TRUE(savedAccounts().size() == 3u) << "dummies have no account";
}

TEST_F(CommandsTest, DisplayClientsListsEveryPlayer)
{
	EXPECT_TRUE(run("displayClients"));
	EXPECT_EQ(m_OutLines.messages(), S({"Displaying 0 client"}));
	EXPECT_FALSE(run("displayClients x"));

	login(fakeSock(1), "alice", "pw");
	run("addClient");
	// displayClients prints Pos, so setting the field is enough and the physics body need not
	// move.
	player("dummy")->Pos[0] = 1.5f;
	EXPECT_TRUE(run("displayClients"));
	S lines = m_OutLines.messages();
	ASSERT_EQ(lines.size(), 3u);
	EXPECT_EQ(lines[0], "Displaying 2 client");
	// rfind from position 0 tests for a prefix: the rest of alice's line is left open.
	EXPECT_EQ(lines[1].rfind("1 alice ", 0), 0u) << lines[1];
	EXPECT_EQ(lines[2], "2 dummy 1.500000 0.000000 0.000000 NULL");

	// A name an admin gave over the network reaches the log escaped.
	run("addClient \"two\nlines\x1b[2J\"");
	EXPECT_TRUE(run("displayClients"));
	ASSERT_EQ(m_OutLines.messages().size(), 4u);
	// The newline (0x0a) and the escape (0x1b) each come out as a backslash, an x and two hex
	// digits, so one player stays on one line.
	EXPECT_EQ(m_OutLines.messages()[3], "3 two\\x0alines\\x1b[2J 0.000000 0.000000 0.000000 NULL");
}

TEST_F(CommandsTest, KickByIdOrByName)
{
	struct Case
	{
		const char *Arg;
		S Left;
	};
	// Ids count up from 1 in order of arrival, so x3 has id 3, and "3x" is read as 3. No player
	// has id 0, so "0" falls through to the name. 257 must not wrap to 1 in the 8-bit id, which
	// would kick the first player.
	const Case cases[] = {
	    {"3", {"0", "alice", "d4", "d5"}},
	    {"3x", {"0", "alice", "d4", "d5"}},
	    {"0", {"alice", "x3", "d4", "d5"}},
	    {"alice", {"0", "x3", "d4", "d5"}},
	    {"257", {"0", "alice", "x3", "d4", "d5"}},
	    {"300", {"0", "alice", "x3", "d4", "d5"}},
	    {"-1", {"0", "alice", "x3", "d4", "d5"}},
	    {"99999999999999999999", {"0", "alice", "x3", "d4", "d5"}},
	    {"nobody", {"0", "alice", "x3", "d4", "d5"}},
	};
	for (const Case &c : cases)
	{
		for (Client *p : players())
			delete p;
		{
			// The list holds plain pointers, so the records are deleted before it is cleared.
			// NbPlayers is kept apart from the list and has to be reset with it. The inner braces
			// release the accessor before players are added again.
			NLMISC::CSynchronized<TClientList>::CAccessor clients(&Clients);
			clients.value().clear();
			NbPlayers = 0;
		}
		for (const char *n : {"0", "alice", "x3", "d4", "d5"})
			ASSERT_TRUE(addClient(n, NLNET::InvalidSockId, 0));
		ASSERT_EQ(player("x3")->Id, 3);
		EXPECT_TRUE(run(std::string("kick ") + c.Arg)) << c.Arg;
		EXPECT_EQ(names(), c.Left) << c.Arg;
		EXPECT_EQ(NbPlayers, c.Left.size()) << c.Arg;
	}
	EXPECT_FALSE(run("kick"));
	EXPECT_FALSE(run("kick 1 2"));
	EXPECT_EQ(players().size(), 5u);
}

TEST_F(CommandsTest, KickedPlayerGetsItsLogout)
{
	login(fakeSock(1), "alice", "pw");
	login(fakeSock(2), "bob", "pw");
	// Read now, because the kick removes bob's record.
	uint8 bobId = player("bob")->Id;
	SentMessages.clear();
	EXPECT_TRUE(run("kick bob"));
	std::vector<CSent> out = sentTo(fakeSock(2), "LOGOUT");
	ASSERT_EQ(out.size(), 1u);
	NLNET::CMessage in = out[0].input();
	uint8 id = 0;
	ASSERT_TRUE(parseLogout(in, id));
	EXPECT_EQ(id, bobId);
	EXPECT_EQ(chatsTo(fakeSock(1)), S({"bob leaves !"}));
}

TEST_F(CommandsTest, SessionCommandsOnlySetFlags)
{
	StartTime = 5;
	EndTime = 7;
	SessionState = "Finished";
	EXPECT_TRUE(run("reset anything"));
	EXPECT_EQ(StartTime, 0);
	EXPECT_EQ(EndTime, 0);
	// The state text still says Finished: the command itself clears just the two times.
	EXPECT_EQ(SessionState, "Finished");
	EXPECT_TRUE(run("forceEnd"));
	EXPECT_TRUE(ForceEnd);
}

TEST_F(CommandsTest, LeviteRaisesEveryBallByTwenty)
{
	EXPECT_TRUE(run("levite"));
	login(fakeSock(1), "alice", "pw");
	run("addClient");
	// A frozen ball must be raised like the others.
	player("dummy")->Frozen = true;
	dBodySetLinearVel(player("alice")->Body, 1, 2, 3);
	std::vector<float> before;
	for (Client *c : players())
		before.push_back((float)dBodyGetPosition(c->Body)[2]);
	EXPECT_TRUE(run("levite"));
	size_t i = 0;
	for (Client *c : players())
	{
		EXPECT_FLOAT_EQ((float)dBodyGetPosition(c->Body)[2], before[i] + 20) << c->Name;
		++i;
	}
	// The ball is moved, not pushed, so its vertical speed stays 3.
	EXPECT_EQ((float)dBodyGetLinearVel(player("alice")->Body)[2], 3.0f);
}

TEST_F(CommandsTest, BroadcastTakesExactlyOneArgument)
{
	login(fakeSock(1), "alice", "pw");
	run("addClient");
	SentMessages.clear();
	EXPECT_FALSE(run("broadcast two words"));
	EXPECT_TRUE(SentMessages.empty());
	EXPECT_TRUE(run("broadcast \"server going down\""));
	EXPECT_EQ(chatsTo(fakeSock(1)), S({"server going down"}));
	// One message for two players: the dummy has no connection to send to.
	EXPECT_EQ(SentMessages.size(), 1u);
}

TEST_F(CommandsTest, SettingStepsChangeTheValuesInPlace)
{
	// A gravity step is 0.5: from -9.8, two steps up give -8.8 and one down gives -9.3. The two
	// coefficients move by 1.
	Gravity.set(-9.8f);
	OpenAccelCoef.set(1);
	CloseAccelCoef.set(100);
	EXPECT_TRUE(run("addGravity"));
	EXPECT_TRUE(run("addGravity"));
	EXPECT_FLOAT_EQ(Gravity.get(), -8.8f);
	run("subGravity");
	EXPECT_FLOAT_EQ(Gravity.get(), -9.3f);
	run("addOpenAccelCoef");
	EXPECT_EQ(OpenAccelCoef.get(), 2.0f);
	run("subOpenAccelCoef");
	run("subOpenAccelCoef");
	EXPECT_EQ(OpenAccelCoef.get(), 0.0f);
	run("addCloseAccelCoef");
	EXPECT_EQ(CloseAccelCoef.get(), 101.0f);
	run("subCloseAccelCoef");
	EXPECT_EQ(CloseAccelCoef.get(), 100.0f);
	EXPECT_EQ(savedConfig().find("Gravity"), std::string::npos) << "nothing written to the file";
}

TEST_F(CommandsTest, StatusVariablesAreReadOnly)
{
	login(fakeSock(1), "alice", "pw");
	UpdatePacketSize = 59;
	SessionState = "Run";
	EXPECT_TRUE(run("NbPlayers"));
	EXPECT_TRUE(m_OutLines.contains("Variable NbPlayers = 1"));
	run("SessionState");
	EXPECT_TRUE(m_OutLines.contains("Variable SessionState = Run"));
	run("UpdatePacketSize");
	EXPECT_TRUE(m_OutLines.contains("Variable UpdatePacketSize = 59"));

	// A variable's name followed by a value is an assignment in NeL. These three report the
	// server's own state, so the value must be ignored.
	run("NbPlayers 0");
	run("SessionState Finished");
	run("UpdatePacketSize 1");
	EXPECT_EQ(NbPlayers, 1u);
	EXPECT_EQ(SessionState, "Run");
	EXPECT_EQ(UpdatePacketSize, 59u);
	EXPECT_TRUE(addClient("next", NLNET::InvalidSockId, 0));
}

TEST_F(CommandsTest, AdminLinesReachOnlyTheGameConsole)
{
	StrayRuns = 0;
	Gravity.set(-9.8f);
	EXPECT_TRUE(runConsoleLine("forceEnd"));
	EXPECT_TRUE(ForceEnd);
	EXPECT_TRUE(runConsoleLine("Gravity -3"));
	EXPECT_EQ(Gravity.get(), -3.0f);
	EXPECT_TRUE(runConsoleLine("NbPlayers"));
	EXPECT_TRUE(runConsoleLine("help kick"));
	// A semicolon separates two commands on one line. The player count below shows that the first
	// of them ran.
	EXPECT_TRUE(runConsoleLine("addClient; displayClients"));
	EXPECT_EQ(players().size(), 1u);

	// Anything else runs nothing, not even the allowed part of its line.
	ForceEnd = false;
	// Two of these lines contain the allowed forceEnd, once before and once after the refused
	// command. ForceEnd staying false shows that the whole line is judged before any of it runs.
	const char *refused[] = {
	    "strayCommand", "strayCommand now", "\"strayCommand\"", "forceEnd; strayCommand", "strayCommand;forceEnd",
	    "quit",         "help; quit"};
	for (const char *line : refused)
	{
		EXPECT_FALSE(runConsoleLine(line)) << line;
		EXPECT_EQ(StrayRuns, 0) << line;
		EXPECT_FALSE(ForceEnd) << line;
	}
	EXPECT_TRUE(m_Log.contains("not allowed from an admin"));

	// The operator's own console still reaches it.
	EXPECT_TRUE(run("strayCommand"));
	EXPECT_EQ(StrayRuns, 1);
}
