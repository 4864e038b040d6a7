/*
 * Drives the login path from LOGIN messages down to the account file and checks the answers, the
 * stored accounts and the log. Tests call checkLogin directly to read its answer, and go through
 * login() where messages, players or refusal counts matter. Accounts are a flat list of triples,
 * name, password or hash, and total, so index 3 is the second name and index 5 the second total. A
 * test that logs in loads its account list first, and removing the temporary directory is how a
 * failing save is brought about.
 */
#include "play_fixture.h"

#include "handlers.h"
#include "log_escape.h"
#include "login.h"

#include "nel/misc/config_file.h"

#include <fstream>

namespace
{

// Looks through the messages for the first LOGIN marked Self and returns its total as text. The
// flag tells a missing message from a real answer, since both come back as a string.
std::string selfLoginTotal(const std::vector<CSent> &msgs, bool &found)
{
	found = false;
	for (const CSent &s : msgs)
	{
		if (s.Name != "LOGIN")
			continue;
		NLNET::CMessage in = s.input();
		CLoginInfo info;
		EXPECT_TRUE(parseLoginAnswer(in, info));
		if (info.Self)
		{
			found = true;
			return std::to_string(info.TotalScore);
		}
	}
	return "";
}

class LoginTest : public PlayTest
{
};

// One row of the refusal table. An empty Answer means the login is accepted, and What is printed
// when the row fails.
struct LoginCase
{
	const char *What;
	std::string Login;
	std::string Password;
	std::string Answer;
};

}  // namespace

// All rows run against one account list, so an accepted row adds an account that later rows see.
// Where a row breaks two rules, the expected text shows which test comes first: a 21-byte login
// with an empty password is refused for the password.
TEST_F(LoginTest, RefusalTextsInTheirOrder)
{
	useConfig("\"alice\", \"secret\", \"100\"", "\"boss\"");
	const std::string l20(20, 'a'), l21(21, 'a');
	const LoginCase cases[] = {
	    {"empty login", "", "x", "Bad login, it must not be empty"},
	    {"empty password", "bob", "", "Bad password, it must not be empty"},
	    {"both empty: login first", "", "", "Bad login, it must not be empty"},
	    {"21-byte login", l21, "x", "Bad login, it must be <= 20 char"},
	    {"21-byte login, empty password: emptiness first", l21, "", "Bad password, it must not be empty"},
	    {"21-byte password", "bob", std::string(21, 'p'), "Bad password, it must be <= 20 char"},
	    {"20-byte login passes", l20, "x", ""},
	    {"20-byte password passes", "bob", std::string(20, 'p'), ""},
	    {"quote in login", "a\"b", "x", "Bad login, it must only contain letters, digits, '_', '-' or '.'"},
	    {"brace in login", "a}", "x", "Bad login, it must only contain letters, digits, '_', '-' or '.'"},
	    {"newline in login", "a\nb", "x", "Bad login, it must only contain letters, digits, '_', '-' or '.'"},
	    {"blank in login", "a b", "x", "Bad login, it must only contain letters, digits, '_', '-' or '.'"},
	    {"underscore, dash and dot in a login pass", "a_b-c.9Z", "x", ""},
	    {"listed login, other password", "alice", "secreT", "Bad password"},
	    {"listed login, longer password", "alice", "secret2", "Bad password"},
	    {"case-sensitive login is a new one", "Alice", "whatever", ""},
	    {"admin login without account", "boss", "x", "Bad login, an admin login must already have an account"},
	    {"any bytes in a password", "carol", std::string("\"}\n\x01", 4), ""},
	};
	for (const LoginCase &c : cases)
	{
		// Starts at a value no account has, so that the zero expected below proves checkLogin
		// wrote the total for a new account.
		uint32 total = 12345;
		EXPECT_EQ(checkLogin(c.Login, c.Password, total), c.Answer) << c.What;
		if (c.Answer.empty())
		{
			EXPECT_EQ(total, 0u) << c.What;
		}
	}
	// The accepted new logins were stored; no refused one was.
	std::vector<std::string> acc = savedAccounts();
	// Five rows register a new name, and with alice that makes six triples, 18 values. The names
	// therefore stand at 0, 3, 6 and so on, in the order of the rows.
	ASSERT_EQ(acc.size(), 6u * 3);
	EXPECT_EQ(acc[3], l20);
	EXPECT_EQ(acc[6], "bob");
	EXPECT_EQ(acc[9], "a_b-c.9Z");
	EXPECT_EQ(acc[12], "Alice");
	EXPECT_EQ(acc[15], "carol");
	// The name boss is in the Admin list anyway, so the search is for the name followed by the
	// dollar sign that begins a stored hash.
	EXPECT_EQ(savedConfig().find("boss\", \"$"), std::string::npos);
}

// Three logins and one dummy fill the four start points. Empty and overlong input is still refused
// with its own text, but a full server answers before the password is looked at: p1 with a wrong
// password is told the server is full.
TEST_F(LoginTest, FullServerAfterTheLengthTests)
{
	useConfig("");
	setStartPoints(4);
	login(fakeSock(1), "p1", "x");
	login(fakeSock(2), "p2", "x");
	login(fakeSock(3), "p3", "x");
	ASSERT_TRUE(addClient("dummy", NLNET::InvalidSockId, 0));
	uint32 total = 0;
	EXPECT_EQ(checkLogin(std::string(21, 'z'), "x", total), "Bad login, it must be <= 20 char");
	EXPECT_EQ(checkLogin("", "x", total), "Bad login, it must not be empty");
	EXPECT_EQ(checkLogin("p1", "wrong", total), "Server full, 4 players connected");
	EXPECT_EQ(checkLogin("newone", "x", total), "Server full, 4 players connected");
	// The full server stored nothing.
	EXPECT_EQ(savedAccounts().size(), 9u);
}

// The sink reads the account file when the first message goes out, which proves the new account
// was on disk before the player heard anything. A save moved after the first send would leave
// three values there instead of six.
TEST_F(LoginTest, NewAccountIsHashedAndSavedBeforeTheJoinSequence)
{
	useConfig("\"alice\", \"secret\", \"100\"");
	// The lambda captures nothing, so what it shares with the test is static. Statics outlive the
	// test body, hence the clear before use.
	static std::vector<std::string> accountsAtFirstSend;
	static std::string cfgPath;
	cfgPath = m_CfgPath;
	accountsAtFirstSend.clear();
	setMessageSink(
	    [](NLNET::CMessage &msg, NLNET::TSockId to, bool flush)
	    {
		    // The file is read for the first message alone: alice is already in it, so the list
		    // isn't empty afterwards.
		    if (accountsAtFirstSend.empty())
		    {
			    NLMISC::CConfigFile f;
			    f.load(cfgPath);
			    NLMISC::CConfigFile::CVar &v = f.getVar("Accounts");
			    for (uint i = 0; i < v.size(); ++i)
				    accountsAtFirstSend.push_back(v.asString(i));
		    }
		    CSent s{to, msg.getName(), std::vector<uint8>(msg.buffer(), msg.buffer() + msg.length()), flush};
		    // This sink replaces the fixture's, so it must record the messages itself or sentTo
		    // would find none.
		    SentMessages.push_back(s);
	    });

	login(fakeSock(1), "carol", "hunter2");

	ASSERT_EQ(accountsAtFirstSend.size(), 6u);
	EXPECT_EQ(accountsAtFirstSend[3], "carol");
	// Ten is the length of the prefix, so just the start of the hash is compared; the rest differs
	// with the salt.
	EXPECT_EQ(accountsAtFirstSend[4].compare(0, 10, "$argon2id$"), 0) << accountsAtFirstSend[4];
	EXPECT_EQ(accountsAtFirstSend[5], "0");
	EXPECT_TRUE(passwordMatches("hunter2", accountsAtFirstSend[4]));
	EXPECT_FALSE(passwordMatches("hunter3", accountsAtFirstSend[4]));

	bool self = false;
	EXPECT_EQ(selfLoginTotal(sentTo(fakeSock(1)), self), "0");
	EXPECT_TRUE(self);
	// The clear password must appear neither in the file nor in the log.
	EXPECT_EQ(savedConfig().find("hunter2"), std::string::npos);
	for (const std::string &line : m_Log.messages())
		EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;

	// The stored hash lets the same password in again, and no other.
	cbDisconnect(fakeSock(1), nullptr);
	login(fakeSock(2), "carol", "nope");
	EXPECT_EQ(errorsTo(fakeSock(2)), std::vector<std::string>{"Bad password"});
	login(fakeSock(3), "carol", "hunter2");
	EXPECT_TRUE(errorsTo(fakeSock(3)).empty());
	EXPECT_EQ(players().size(), 1u);
}

// Two triples have the same name. The first one decides, so the second one's password is refused
// and the total is 100, not 7.
TEST_F(LoginTest, HandWrittenPlainTextAccountLogsInWithItsTotal)
{
	useConfig("\"dave\", \"pw1\", \"100\", \"dave\", \"other\", \"7\"");
	login(fakeSock(1), "dave", "other");
	EXPECT_EQ(errorsTo(fakeSock(1)), std::vector<std::string>{"Bad password"});
	login(fakeSock(2), "dave", "pw1");
	bool self = false;
	EXPECT_EQ(selfLoginTotal(sentTo(fakeSock(2)), self), "100");
	EXPECT_TRUE(self);
	// The clear password is replaced by its hash on disk; the namesake
	// triple that no login reaches stays as written.
	std::vector<std::string> acc = savedAccounts();
	ASSERT_EQ(acc.size(), 0u + 6) << "nothing appended";
	EXPECT_TRUE(isPasswordHash(acc[1])) << acc[1];
	EXPECT_EQ(acc[2], "100");
	EXPECT_EQ(acc[4], "other");
	EXPECT_EQ(savedConfig().find("pw1"), std::string::npos);
	cbDisconnect(fakeSock(2), nullptr);
	// This login is checked against the hash that replaced the clear password, where the one
	// before was checked against the text.
	login(fakeSock(3), "dave", "pw1");
	EXPECT_TRUE(errorsTo(fakeSock(3)).empty());
}

// An existing account doesn't depend on the save: the player gets in, and the list in memory keeps
// the clear password so that memory and file don't disagree.
TEST_F(LoginTest, ClearPasswordWhoseHashCannotBeSavedStillLogsIn)
{
	useConfig("\"dave\", \"pw1\", \"100\"");
	ASSERT_TRUE(m_Dir.remove());
	login(fakeSock(1), "dave", "pw1");
	EXPECT_TRUE(errorsTo(fakeSock(1)).empty());
	EXPECT_EQ(m_Cfg.getVar("Accounts").asString(1), "pw1") << "kept until a save succeeds";
}

TEST_F(LoginTest, AlreadyOnlineNamesTheAddressOrNull)
{
	useConfig("\"alice\", \"secret\", \"100\", \"bob\", \"pw\", \"0\"");
	login(fakeSock(1), "alice", "secret");
	uint32 total = 0;
	// Without a network the address of a connection reads "unknown".
	EXPECT_EQ(checkLogin("alice", "secret", total), "player alice already online from unknown");
	ASSERT_TRUE(addClient("bob", NLNET::InvalidSockId, 0));
	EXPECT_EQ(checkLogin("bob", "pw", total), "player bob already online from NULL");
	// The password is tested first.
	EXPECT_EQ(checkLogin("bob", "bad", total), "Bad password");
}

// A dummy holds no connection and eve has no account, so the name is free to register. Both stay
// in the player list, which makes two entries named eve.
TEST_F(LoginTest, DummyNamesakeWithoutAccountIsRegisteredBesideIt)
{
	useConfig("");
	ASSERT_TRUE(addClient("eve", NLNET::InvalidSockId, 0));
	login(fakeSock(1), "eve", "pw");
	EXPECT_TRUE(errorsTo(fakeSock(1)).empty());
	int n = 0;
	for (Client *c : players())
		n += c->Name == "eve";
	EXPECT_EQ(n, 2);
}

// A new account that can't be saved is taken back out of the list in memory, which stays at
// alice's three values. Otherwise the name would be taken until the next restart and then be gone.
TEST_F(LoginTest, RegistrationWhoseSaveFailsIsRefusedAndNotKept)
{
	useConfig("\"alice\", \"secret\", \"100\"");
	ASSERT_TRUE(m_Dir.remove());
	login(fakeSock(1), "frank", "pw");
	EXPECT_EQ(errorsTo(fakeSock(1)), std::vector<std::string>{"Server error, can't save the new account"});
	EXPECT_TRUE(players().empty());
	EXPECT_EQ(m_Cfg.getVar("Accounts").size(), 3u);
	// Existing accounts still log in.
	login(fakeSock(2), "alice", "secret");
	EXPECT_TRUE(errorsTo(fakeSock(2)).empty());
}

TEST_F(LoginTest, ServerErrorIsNotCountedAgainstThePeer)
{
	useConfig("\"alice\", \"secret\", \"100\"");
	ASSERT_TRUE(m_Dir.remove());
	// Past both the connection's and the address's allowance of refusals.
	for (int i = 0; i < 12; ++i)
		login(fakeSock(1 + i % 2), "new" + std::to_string(i), "pw");
	const std::string saveFailed = "Server error, can't save the new account";
	EXPECT_EQ(errorsTo(fakeSock(1)), std::vector<std::string>(6, saveFailed));
	EXPECT_EQ(errorsTo(fakeSock(2)), std::vector<std::string>(6, saveFailed));
	EXPECT_FALSE(m_Log.contains("Login refused ("));
	login(fakeSock(1), "alice", "secret");
	EXPECT_EQ(players().size(), 1u);
}

TEST_F(LoginTest, StartUpCheckOfTheAccountKeys)
{
	// Writes the whole text itself, because configText puts in both keys and here one has to be
	// missing or of the wrong type.
	auto load = [this](const std::string &text)
	{
		{
			// The inner block closes the stream, so the text is on disk before the file is loaded.
			std::ofstream out(m_CfgPath);
			out << text;
		}
		m_Cfg.load(m_CfgPath);
		initAccounts(m_Cfg);
	};
	EXPECT_THROW(load("Admin = {};\n"), NLMISC::EUnknownVar);
	EXPECT_THROW(load("Accounts = {};\n"), NLMISC::EUnknownVar);
	EXPECT_THROW(load("Accounts = { 1, 2, 3 };\nAdmin = {};\n"), NLMISC::EBadType);
	EXPECT_THROW(load("Accounts = {};\nAdmin = { 4 };\n"), NLMISC::EBadType);

	// An empty list takes a first account.
	load("Accounts = {};\nAdmin = {};\n");
	login(fakeSock(1), "gina", "pw");
	EXPECT_TRUE(errorsTo(fakeSock(1)).empty());
	EXPECT_EQ(savedAccounts().size(), 3u);
}

// Five values make one whole triple and two left over. The new account goes in before the
// leftovers, at 3 to 5, and they move to 6 and 7; added at the end it would be out of step with
// the triples.
TEST_F(LoginTest, IncompleteTrailingTripleIsIgnoredAndKept)
{
	useConfig("\"alice\", \"secret\", \"100\", \"half\", \"pw\"");
	EXPECT_TRUE(m_Log.contains("do not make a whole account"));
	uint32 total = 0;
	// "half" is no account: it is registered anew.
	EXPECT_EQ(checkLogin("half", "other", total), "");
	std::vector<std::string> acc = savedAccounts();
	ASSERT_EQ(acc.size(), 8u);
	EXPECT_EQ(acc[3], "half");
	EXPECT_EQ(acc[5], "0");
	EXPECT_EQ(acc[6], "half");
	EXPECT_EQ(acc[7], "pw");
}

TEST_F(LoginTest, TotalThatIsNotANumberCountsAsZero)
{
	// 4294967296 is one more than a uint32 holds, so it counts as zero, while 4294967295 below is
	// the largest total that is kept.
	const char *bad[] = {"abc", "-5", "4294967296", "", "12x"};
	for (const char *t : bad)
	{
		useConfig(std::string("\"alice\", \"secret\", \"") + t + "\"");
		// Starts at 99 so that a total left unwritten would show.
		uint32 total = 99;
		EXPECT_EQ(checkLogin("alice", "secret", total), "") << t;
		EXPECT_EQ(total, 0u) << t;
	}
	useConfig("\"alice\", \"secret\", \"4294967295\"");
	uint32 total = 0;
	EXPECT_EQ(checkLogin("alice", "secret", total), "");
	EXPECT_EQ(total, 4294967295u);
}

// Without a network every connection's address reads "unknown", so all of them count against one
// address.
TEST_F(LoginTest, RefusalsAreCountedAndSlowed)
{
	useConfig("\"alice\", \"secret\", \"0\"");
	// One connection gets three answers, then silence.
	for (int i = 0; i < 5; ++i)
		login(fakeSock(1), "alice", "guess" + std::to_string(i));
	EXPECT_EQ(errorsTo(fakeSock(1)).size(), MaxRefusalsPerConnection);
	for (const std::string &line : m_Log.messages())
		EXPECT_EQ(line.find("guess"), std::string::npos) << line;

	// New connections from the same address: after the free refusals,
	// attempts are answered without being checked until the wait is over.
	for (uintptr_t s = 2; s < 2 + FreeRefusalsPerAddress - MaxRefusalsPerConnection; ++s)
		login(fakeSock(s), "alice", "guess");
	// Even the right password gets the wait text, as the attempt isn't checked at all.
	login(fakeSock(50), "alice", "secret");
	EXPECT_EQ(errorsTo(fakeSock(50)), std::vector<std::string>{ThrottledText});
	EXPECT_TRUE(players().empty());
	// The fake clock stood still until now; a little over a second ends the wait.
	FakeNow += 1001;
	login(fakeSock(51), "alice", "secret");
	EXPECT_TRUE(errorsTo(fakeSock(51)).empty());
	EXPECT_EQ(players().size(), 1u);
}

TEST_F(LoginTest, MalformedOrRepeatedLoginChangesNothing)
{
	useConfig("");
	NLNET::CMessage empty("LOGIN");
	EXPECT_NO_THROW(deliver(cbLogin, empty, fakeSock(1)));
	// Holds a login but no password, so reading it runs out of data halfway.
	NLNET::CMessage half("LOGIN");
	std::string l = "zed";
	half.serial(l);
	EXPECT_NO_THROW(deliver(cbLogin, half, fakeSock(1)));
	EXPECT_TRUE(players().empty());
	EXPECT_TRUE(m_Log.contains("Malformed LOGIN"));

	login(fakeSock(1), "zed", "pw");
	// The connection is already logged in as zed, so this second LOGIN adds neither a player nor
	// an account.
	login(fakeSock(1), "yan", "pw");
	ASSERT_EQ(players().size(), 1u);
	EXPECT_EQ(players().front()->Name, "zed");
	EXPECT_EQ(savedAccounts().size(), 3u);
}

TEST_F(LoginTest, RefusalIsLoggedWithItsReasonAndTheEscapedLoginNeverThePassword)
{
	useConfig("\"alice\", \"secret\", \"0\"", "\"root\"");
	struct Case
	{
		std::string login, password, line;
	};
	// The first row alone includes the counts. The address count grows from row to row although
	// the connections differ, so the later rows stop before it.
	const Case cases[] = {
	    {"alice", "Wr0ngPass",
	     "Login of 'alice' from unknown refused: Bad password (1 on this connection, 1 from unknown)"},
	    {std::string("ev\x01l\\", 5), "Wr0ngPass",
	     "Login of 'ev\\x01l\\x5c' from unknown refused: Bad login, it must only contain letters, digits, '_', '-' or "
	     "'.'"},
	    {"root", "Wr0ngPass",
	     "Login of 'root' from unknown refused: Bad login, an admin login must already have an account"},
	};
	uintptr_t sock = 1;
	for (const Case &c : cases)
	{
		m_Log.clear();
		login(fakeSock(sock++), c.login, c.password);
		EXPECT_TRUE(m_Log.contains(c.line)) << c.line;
		for (const std::string &line : m_Log.messages())
			EXPECT_EQ(line.find("Wr0ngPass"), std::string::npos) << line;
	}
	// An accepted login logs no refusal.
	m_Log.clear();
	login(fakeSock(sock), "alice", "secret");
	EXPECT_FALSE(m_Log.contains("refused"));
}

TEST_F(LoginTest, RefusedAddressesAreCappedLeastRecentFirstAndForgottenAfterTenMinutes)
{
	const NLMISC::TTime t0 = FakeNow;
	// Gives a different address for each index, for example 300 becomes 10.0.1.44.
	auto host = [](size_t i) { return "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256); };
	// The first address is refused often enough to be slowed down.
	for (uint32 i = 0; i < FreeRefusalsPerAddress; ++i)
		noteAddressRefused(host(0), t0);
	EXPECT_TRUE(addressThrottled(host(0), t0 + 1));
	for (size_t i = 1; i < MaxRefusedAddresses; ++i)
		noteAddressRefused(host(i), t0 + 2);
	EXPECT_EQ(refusedAddressCount(), MaxRefusedAddresses);
	// Refused again, the first is the most recent; the second goes first.
	EXPECT_EQ(noteAddressRefused(host(0), t0 + 3), FreeRefusalsPerAddress + 1);
	// The table is full, so a new address pushes out the one refused longest ago. That is host(1),
	// since host(0) was refreshed just before.
	EXPECT_EQ(noteAddressRefused(host(MaxRefusedAddresses), t0 + 4), 1u);
	EXPECT_EQ(refusedAddressCount(), MaxRefusedAddresses);
	// A count of 1 shows that the earlier refusal was forgotten; a remembered one would give 2.
	EXPECT_EQ(noteAddressRefused(host(1), t0 + 5), 1u) << "forgotten to make room";
	EXPECT_EQ(noteAddressRefused(host(0), t0 + 6), FreeRefusalsPerAddress + 2);

	// Ten minutes without a refusal: forgotten, slowed down no more.
	const NLMISC::TTime later = t0 + 6 + 10 * 60 * 1000 + 1;
	EXPECT_FALSE(addressThrottled(host(0), later));
	// Noting a refusal also drops the expired addresses, so the full table shrinks to this one
	// entry.
	noteAddressRefused("10.9.9.9", later);
	EXPECT_EQ(refusedAddressCount(), 1u);
}

// The backslash is escaped as well, so a login that contains the text \x01 can't be mistaken for
// one with that byte.
TEST(LogEscape, ControlAndHighBytesAreShownAsHex)
{
	EXPECT_EQ(escapeForLog("bob"), "bob");
	EXPECT_EQ(escapeForLog(std::string("a\nb\x01\x7f\xff\\", 7)), "a\\x0ab\\x01\\x7f\\xff\\x5c");
}
