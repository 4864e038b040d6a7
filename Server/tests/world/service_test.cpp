// Starts the real server program from the sample data.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

std::string slurp(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

bool canConnect()
{
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in addr{};
	addr.sin_family = AF_INET;
	addr.sin_port = htons(51574);
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
	close(fd);
	return ok;
}

// The program in a temporary copy of the sample data, its configuration
// edited line by line.
class CService
{
public:
	explicit CService(const std::function<std::string(const std::string &)> &editConfig)
	{
		char tmpl[] = "/tmp/vorlix_service_test_XXXXXX";
		m_Dir = mkdtemp(tmpl);
		std::string data = VORLIX_SERVER_DATA;
		std::ofstream(m_Dir + "/vorlix_service.cfg") << editConfig(slurp(data + "/vorlix_service.cfg"));
		std::ofstream(m_Dir + "/level.txt") << slurp(data + "/level.txt");
	}

	~CService()
	{
		if (m_Pid > 0)
		{
			kill(m_Pid, SIGKILL);
			waitpid(m_Pid, nullptr, 0);
		}
		std::system(("rm -rf '" + m_Dir + "'").c_str());
	}

	void start()
	{
		m_Pid = fork();
		ASSERT_GE(m_Pid, 0);
		if (m_Pid == 0)
		{
			if (chdir(m_Dir.c_str()) != 0)
				_exit(126);
			int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
			int in = open("/dev/null", O_RDONLY);
			dup2(in, 0);
			dup2(out, 1);
			dup2(out, 2);
			execl(VORLIX_SERVICE_BIN, "vorlix_service", (char *)nullptr);
			_exit(127);
		}
	}

	// Waits until the output holds text or the program ended.
	bool waitFor(const std::string &text)
	{
		for (int i = 0; i < 1000; ++i)
		{
			if (output().find(text) != std::string::npos)
				return true;
			if (exited())
				return output().find(text) != std::string::npos;
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return false;
	}

	bool exited()
	{
		if (m_Pid <= 0)
			return true;
		int status = 0;
		if (waitpid(m_Pid, &status, WNOHANG) == m_Pid)
		{
			m_Status = status;
			m_Pid = -1;
			return true;
		}
		return false;
	}

	// Waits for the end; the raw wait status, or -1 after 10 s.
	int waitExit()
	{
		for (int i = 0; i < 1000; ++i)
		{
			if (exited())
				return m_Status;
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return -1;
	}

	void signal(int sig) { kill(m_Pid, sig); }
	std::string output() const { return slurp(m_Dir + "/stdout.txt"); }

private:
	std::string m_Dir;
	pid_t m_Pid = -1;
	int m_Status = 0;
};

std::string keepAsIs(const std::string &cfg)
{
	return cfg;
}

std::string withoutLine(const std::string &cfg, const std::string &key)
{
	std::regex line("(^|\n)" + key + " = [^\n]*");
	return std::regex_replace(cfg, line, "$1");
}

const char *const Names[] = {
	"OpenAccelCoef", "CloseAccelCoef", "SphereDensity", "Gravity", "StartX", "StartY", "StartZ",
	"NbWaitingPlayers", "TimeBeforeStart", "TimeBeforeRestart", "TimeBeforeCheck", "MinVelBeforeEnd",
	"MaxOpenClose", "BounceWater", "BounceVelWater", "BounceClient", "BounceVelClient", "BounceScene",
	"BounceVelScene", "AngularDecreasing", "DedicatedServer",
};

} // namespace

TEST(Service, StartsFromTheSampleDataAndStopsOnSigterm)
{
	CService service(keepAsIs);
	service.start();
	ASSERT_TRUE(service.waitFor("level loaded : 16 start points")) << service.output();
	EXPECT_TRUE(canConnect());

	std::string out = service.output();
	size_t at = 0;
	for (const char *name : Names)
	{
		std::regex line(std::string("Variable ") + name + " = -?[0-9]+\\.[0-9]{6}\n");
		std::smatch m;
		std::string rest = out.substr(at);
		ASSERT_TRUE(std::regex_search(rest, m, line)) << name << " missing or out of order\n" << out;
		at += m.position(0) + m.length(0);
	}

	service.signal(SIGTERM);
	int status = service.waitExit();
	ASSERT_TRUE(WIFEXITED(status)) << status;
	EXPECT_EQ(WEXITSTATUS(status), 0) << service.output();
	EXPECT_FALSE(canConnect());
}

TEST(Service, MissingKeyStopsItDuringInit)
{
	// A missing setting stops it before it listens; a missing PhysicLevel once
	// it listens and has built the world, which release then destroys.
	struct Case { const char *key; const char *lastLine; const char *absent; };
	const Case cases[] = {
		{"BounceVelClient", "Variable BounceClient = ", "listening"},
		{"PhysicLevel", "listening", "level loaded"},
	};
	for (const Case &c : cases)
	{
		CService service([&](const std::string &cfg) { return withoutLine(cfg, c.key); });
		service.start();
		int status = service.waitExit();
		ASSERT_TRUE(WIFEXITED(status)) << c.key << " status " << status;  // no crash in release
		EXPECT_NE(WEXITSTATUS(status), 0) << c.key;
		std::string out = service.output();
		EXPECT_NE(out.find(std::string("variable \"") + c.key + "\" not found in file"), std::string::npos) << out;
		EXPECT_NE(out.find(c.lastLine), std::string::npos) << out;
		EXPECT_EQ(out.find(c.absent), std::string::npos) << out;
		EXPECT_EQ(out.find("level loaded"), std::string::npos) << out;
	}
}

TEST(Service, MissingLevelLeavesItRunningWithoutStartPoints)
{
	CService service([](const std::string &cfg) {
		return withoutLine(cfg, "PhysicLevel") + "PhysicLevel = \"no_such_level.txt\";\n";
	});
	service.start();
	ASSERT_TRUE(service.waitFor("can't load level")) << service.output();
	std::this_thread::sleep_for(std::chrono::milliseconds(200));
	EXPECT_FALSE(service.exited()) << service.output();
	EXPECT_TRUE(canConnect());
	EXPECT_EQ(service.output().find("level loaded"), std::string::npos);
	service.signal(SIGTERM);
	int status = service.waitExit();
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0);
}
