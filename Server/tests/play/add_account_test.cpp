/*
 * Exercises addAccount, which puts a login with a hashed password into the Accounts list of a
 * configuration file, first by direct calls and at the end through the real program. The fixture
 * writes a small configuration into a temporary directory, passes the password in through a
 * descriptor and reads the result back with NeL's own parser. The password arrives in three ways:
 * through a pipe, through a pseudo-terminal whose echo can be inspected, and on the standard input
 * of a child process. The checks cover the messages, the exit status and the file left on disk.
 */
#include "add_account.h"
#include "login.h"

#include "nel/misc/config_file.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <ostream>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// Accounts is a flat list read in threes, with the login first and the password second. Alice
// fills indexes 0 to 2, so the first account added lands at 3 to 5 and its hash at 4.
const char *const Config = "// the sample's comment\n"
                           "PhysicLevel = \"level.txt\";\n"
                           "Accounts = { \"alice\", \"pw\", \"12\" };\n"
                           "Admin = { \"root\" };\n";

class AddAccountTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_TRUE(m_Dir.valid());
		ASSERT_TRUE(m_Dir.write("vorlix_service.cfg", Config));
	}

	std::string path() const { return m_Dir.file("vorlix_service.cfg"); }

	// Runs it with input on a pipe.
	int run(const std::string &login, const std::string &input)
	{
		int fds[2];
		EXPECT_EQ(pipe(fds), 0);
		// The whole input is written before addAccount reads any of it. That works while the input
		// fits in the pipe's buffer, as these few bytes do; a larger one would block here.
		EXPECT_EQ(write(fds[1], input.data(), input.size()), (ssize_t)input.size());
		// With the write end closed, the reader meets an end of file after the last byte. The
		// empty input case depends on it: with this end open, the read would wait for ever.
		close(fds[1]);
		m_Out.str("");
		m_Err.str("");
		int status = addAccount(path(), login, fds[0], m_Out, m_Err);
		close(fds[0]);
		return status;
	}

	// Parses the file anew on each call, so it shows what reached the disk.
	std::vector<std::string> accounts()
	{
		NLMISC::CConfigFile cfg;
		cfg.load(path());
		return cfg.getVar("Accounts").StrValues;
	}

	CTempDir m_Dir{"vorlix_add_account"};
	std::ostringstream m_Out, m_Err;
};

// Output that another thread may read while the tool writes it.
class CSharedText : public std::streambuf
{
public:
	std::string text()
	{
		std::lock_guard<std::mutex> lock(m_Mutex);
		return m_Text;
	}

	// Waits (10 s at most) until text has been written.
	bool waitFor(const std::string &text)
	{
		auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		// The parameter hides the method of the same name, hence this->.
		while (this->text().find(text) == std::string::npos)
		{
			if (std::chrono::steady_clock::now() > deadline)
				return false;
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
		return true;
	}

protected:
	// No put area is set, so single characters come here and blocks go to xsputn. Nothing lingers
	// in a buffer, and waitFor can see a prompt without a flush.
	int overflow(int c) override
	{
		if (c != EOF)
		{
			std::lock_guard<std::mutex> lock(m_Mutex);
			m_Text += (char)c;
		}
		return c;
	}
	std::streamsize xsputn(const char *s, std::streamsize n) override
	{
		std::lock_guard<std::mutex> lock(m_Mutex);
		m_Text.append(s, (size_t)n);
		return n;
	}

private:
	std::mutex m_Mutex;
	std::string m_Text;
};

// What the terminal shows that has not been read yet.
std::string drain(int master)
{
	std::string seen;
	char buf[256];
	ssize_t n;
	// The caller made the master non-blocking, so read returns -1 once nothing is pending and the
	// loop ends. On a blocking descriptor it would wait for more.
	while ((n = read(master, buf, sizeof buf)) > 0)
		seen.append(buf, (size_t)n);
	return seen;
}

}  // namespace

TEST_F(AddAccountTest, AddsAHashedAccountFromStandardInputAndKeepsTheRest)
{
	ASSERT_EQ(run("root", "Adm1nPass\n"), 0) << m_Err.str();
	EXPECT_NE(m_Out.str().find("Account 'root' added"), std::string::npos);
	std::vector<std::string> acc = accounts();
	ASSERT_EQ(acc.size(), 6u);
	EXPECT_EQ(acc[0], "alice");
	EXPECT_EQ(acc[1], "pw");
	EXPECT_EQ(acc[3], "root");
	EXPECT_TRUE(isPasswordHash(acc[4]));
	EXPECT_TRUE(passwordMatches("Adm1nPass", acc[4]));
	EXPECT_FALSE(passwordMatches("Adm1nPas", acc[4]));
	EXPECT_EQ(acc[5], "0");
	EXPECT_EQ(m_Dir.read("vorlix_service.cfg").find("Adm1nPass"), std::string::npos);
	// A line ending in CR LF gives the same password.
	ASSERT_EQ(run("bob", "b0bpw\r\n"), 0) << m_Err.str();
	// Bob is the third account, at indexes 6 to 8, so 7 is his hash. A CR kept as part of the
	// password would make the match fail.
	EXPECT_TRUE(passwordMatches("b0bpw", accounts()[7]));
}

TEST_F(AddAccountTest, RefusalsChangeNothingAndExitNonZero)
{
	struct Case
	{
		std::string login, input, message;
	};
	// Each row breaks one rule. The strings of 21 characters are the shortest that exceed the
	// limit of 20.
	const Case cases[] = {
	    {"alice", "other\n", "The account 'alice' already exists"},
	    {"", "pw\n", "Bad login, it must not be empty"},
	    {std::string(21, 'a'), "pw\n", "Bad login, it must be <= 20 char"},
	    {"bad\"name", "pw\n", "Bad login, it must only contain letters, digits, '_', '-' or '.'"},
	    {"carol", "\n", "Bad password, it must not be empty"},
	    {"carol", std::string(21, 'p') + "\n", "Bad password, it must be <= 20 char"},
	    {"carol", "", "No password on standard input"},
	};
	const std::string before = m_Dir.read("vorlix_service.cfg");
	for (const Case &c : cases)
	{
		EXPECT_NE(run(c.login, c.input), 0) << c.message;
		EXPECT_NE(m_Err.str().find(c.message), std::string::npos) << m_Err.str();
		// Comparing the whole text also catches a rewrite that keeps the accounts but loses the
		// comment line.
		EXPECT_EQ(m_Dir.read("vorlix_service.cfg"), before) << c.message;
	}
	// A file without its Accounts key is said so.
	ASSERT_TRUE(m_Dir.write("vorlix_service.cfg", "Admin = {};\n"));
	EXPECT_NE(run("dave", "pw\n"), 0);
	EXPECT_NE(m_Err.str().find("variable \"Accounts\" not found"), std::string::npos) << m_Err.str();
}

TEST_F(AddAccountTest, FromATerminalThePasswordIsAskedTwiceAndNeverEchoed)
{
	// The first round adds term as the second account. The second round types two different
	// passwords and must leave those 6 values as they are.
	for (bool same : {true, false})
	{
		int master = -1, slave = -1;
		ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
		fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
		CSharedText outText;
		std::ostream out(&outText);
		std::ostringstream err;
		int status = -1;
		std::string login = same ? "term" : "term2";
		std::thread tool([&] { status = addAccount(path(), login, slave, out, err); });
		// Each line is typed once its prompt is out: the echo is off by then.
		ASSERT_TRUE(outText.waitFor("Password: "));
		ASSERT_EQ(write(master, "T3rmPass\n", 9), 9);
		ASSERT_TRUE(outText.waitFor("Password again: "));
		std::string second = same ? "T3rmPass\n" : "0therOne\n";
		ASSERT_EQ(write(master, second.data(), second.size()), (ssize_t)second.size());
		tool.join();
		// The prompts went to outText, so what waits on the master comes from the terminal itself.
		// It is read after the join, when all the typing has been handled.
		std::string seen = drain(master);
		close(master);
		close(slave);

		EXPECT_EQ(seen.find("T3rmPass"), std::string::npos) << seen;
		EXPECT_EQ(seen.find("0therOne"), std::string::npos) << seen;
		if (same)
		{
			EXPECT_EQ(status, 0) << err.str();
			EXPECT_TRUE(passwordMatches("T3rmPass", accounts()[4]));
		}
		else
		{
			EXPECT_NE(status, 0);
			EXPECT_NE(err.str().find("The two passwords differ"), std::string::npos) << err.str();
			EXPECT_EQ(accounts().size(), 6u);
		}
	}
}

TEST_F(AddAccountTest, TheProgramAddsTheAccountWithoutStartingTheService)
{
	int in[2];
	ASSERT_EQ(pipe(in), 0);
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0)
	{
		dup2(in[0], 0);
		// While the child kept its own copy of the write end, its standard input could never reach
		// an end of file.
		close(in[1]);
		int out = open(m_Dir.file("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		dup2(out, 1);
		dup2(out, 2);
		std::string cfgDir = "-C" + m_Dir.path();
		execl(VORLIX_SERVICE_BIN, "vorlix_service", "--add-account", "admin", cfgDir.c_str(), (char *)nullptr);
		// Reached only when execl fails. _exit skips the exit handlers and stream buffers
		// inherited from the test process, and 127 then fails the status check in the parent.
		_exit(127);
	}
	close(in[0]);
	ASSERT_EQ(write(in[1], "S3cret\n", 7), 7);
	close(in[1]);
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	std::string out = m_Dir.read("out.txt");
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0) << out;
	EXPECT_NE(out.find("Account 'admin' added"), std::string::npos) << out;
	EXPECT_EQ(out.find("Variable OpenAccelCoef"), std::string::npos) << "the service started: " << out;
	EXPECT_TRUE(passwordMatches("S3cret", accounts()[4]));
}
