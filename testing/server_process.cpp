#include "testing/server_process.h"

#include "testing/wire_client.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

CServerProcess::CServerProcess(const std::string &extraConfig) : m_Dir("vorlix_server")
{
	prepare([&](const std::string &cfg) { return cfg + "\n" + extraConfig + "\n"; });
}

CServerProcess::CServerProcess(const TConfigEdit &edit) : m_Dir("vorlix_server")
{
	prepare(edit);
}

void CServerProcess::prepare(const TConfigEdit &edit)
{
	if (!m_Dir.valid())
		return;
	std::string data = VORLIX_SERVER_DATA;
	std::ifstream in(data + "/vorlix_service.cfg", std::ios::binary);
	std::stringstream cfg;
	cfg << in.rdbuf();
	if (!in)
		return;
	if (!m_Dir.write("vorlix_service.cfg", edit(cfg.str())))
		return;
	// Every other file of the sample data (the level) is copied as it is.
	std::error_code ec;
	for (const std::filesystem::directory_entry &e : std::filesystem::directory_iterator(data, ec))
	{
		if (e.path().filename() == "vorlix_service.cfg")
			continue;
		std::filesystem::copy(e.path(), m_Dir.file(e.path().filename().string()),
		                      std::filesystem::copy_options::recursive, ec);
		if (ec)
			return;
	}
	m_Prepared = !ec;
}

CServerProcess::~CServerProcess()
{
	if (m_Child.pid() > 0)
		stop();
	// Kept for a look after a failure: moved aside, so it is not removed.
	if (std::getenv("VORLIX_E2E_KEEP") != nullptr && m_Dir.valid())
		std::rename(m_Dir.path().c_str(), (m_Dir.path() + "_kept").c_str());
}

bool CServerProcess::launch()
{
	if (!m_Prepared || m_Child.pid() > 0)
		return false;
	CChildOptions options;
	options.Dir = m_Dir.path();
	options.InputPipe = true;
	return m_Child.exec(m_Program.empty() ? VORLIX_SERVICE_BIN : m_Program, {}, options);
}

bool CServerProcess::start()
{
	if (!launch())
		return false;
	// Ready once it answers; another program on the port would answer too,
	// so ours must still run.
	const auto answers = [this]
	{
		CWireClient probe;
		CWireMessage m;
		return !running() ||
		       (probe.connect(ServerPort, 50) && probe.send("PING") && probe.receiveNamed("PING", m, 500));
	};
	if (!waitUntil(answers, 30000) || !running())
		return false;
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	return running();
}

bool CServerProcess::waitFor(const std::string &text, int timeoutMs)
{
	return m_Child.waitForText(m_Dir.file("stdout.txt"), text, timeoutMs);
}

int CServerProcess::waitExit(int timeoutMs)
{
	return m_Child.waitExit(timeoutMs);
}

void CServerProcess::console(const std::string &line)
{
	m_Child.input(line + "\n");
}

bool CServerProcess::waitForVariable(const std::string &name, const std::string &value, int timeoutMs)
{
	const std::string line = "Variable " + name + " = " + value + "\n";
	const size_t from = output().size();
	const auto shown = [&] { return output().find(line, from) != std::string::npos; };
	return waitUntil(
	    [&]
	    {
		    console(name);
		    // The loop runs one console line per update.
		    return waitUntil([&] { return shown() || !running(); }, 250) && shown();
	    },
	    timeoutMs);
}

int CServerProcess::stop()
{
	if (m_Child.pid() <= 0)
		return -1;
	console("quit");
	const int status = waitExit(30000);
	if (status == -1)
	{
		m_Child.kill();
		return -1;
	}
	return exitCode(status);
}
