/*
 * Writes received messages to a recording file, timed by a clock that frame() advances. Records
 * wait in memory until the own player's login completes the header; header and waiting records
 * then go out in one write, and later records follow one by one. start() takes over an open file,
 * and stop() closes it, whether called directly, after a failed write or by the destructor.
 */
#include "demo_recorder.h"

#include "config.h"
#include "protocol.h"
#include "text_escape.h"

#include "nel/misc/debug.h"
#include "nel/misc/stream.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char *const DemoFolder = "demos";

namespace
{

// Messages kept while the own player is not known yet: only the join line
// comes before it, so this bound is never reached by a real server.
const size_t MaxWaitingRecords = 4096;

FILE *RecordFile = nullptr;
std::string RecordPath;

uint64 toMicroseconds(double seconds)
{
	// The negated test also turns NaN into 0, which `seconds <= 0` would let through.
	if (!(seconds > 0))
		return 0;
	double us = std::floor(seconds * 1e6 + 0.5);
	return us >= (double)MaxDemoTimeUs ? MaxDemoTimeUs : (uint64)us;
}

CDemoHeader headerNow()
{
	CDemoHeader h;
	const CClientConfig &config = clientConfig();
	h.LevelName = config.PhysicLevel;
	if (!levelFingerprint(config.PhysicLevel, h.LevelCrc, h.LevelSize))
		nlwarning("Recording: the level file %s cannot be read, the recording names no checksum",
		          escapeForLog(config.PhysicLevel).c_str());
	h.OwnName = config.Login;
	h.StartTime = (uint64)std::time(nullptr);
	return h;
}

// A new file that never replaces another: O_EXCL, and the next free name.
FILE *createDemoFile(std::string &path)
{
	if (mkdir(DemoFolder, 0755) != 0 && errno != EEXIST)
	{
		nlwarning("Recording: can't make the folder %s: %s", DemoFolder, std::strerror(errno));
		return nullptr;
	}
	time_t now = std::time(nullptr);
	// The time is read once, so the attempts differ only in n: if 18-30-05 is taken, the next try
	// is 18-30-05_2.
	for (int n = 1; n < 1000; ++n)
	{
		path = demoFileName(now, n);
		int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
		if (fd >= 0)
		{
			FILE *f = fdopen(fd, "wb");
			if (!f)
				close(fd);
			return f;
		}
		if (errno != EEXIST)
		{
			nlwarning("Recording: can't create %s: %s", path.c_str(), std::strerror(errno));
			return nullptr;
		}
	}
	return nullptr;
}

}  // namespace

CDemoRecorder::~CDemoRecorder()
{
	stop();
}

void CDemoRecorder::start(FILE *file, const std::string &path, const CDemoHeader &header)
{
	stop();
	m_File = file;
	m_Path = path;
	m_Header = header;
	m_HeaderWritten = false;
	m_Waiting.clear();
	m_Clock = 0;
	m_LastStep = 0;
	m_Failed = false;
	nlinfo("Recording to %s", escapeForLog(path).c_str());
}

void CDemoRecorder::frame(double dt)
{
	if (!m_File)
		return;
	// A negative, NaN or infinite step counts as 0, so the clock never runs backwards.
	m_LastStep = dt > 0 && std::isfinite(dt) ? dt : 0;
	m_Clock += m_LastStep;
}

void CDemoRecorder::message(const NLNET::CMessage &msg)
{
	if (!m_File)
		return;
	uint64 time = toMicroseconds(m_Clock);
	uint64 step = toMicroseconds(m_LastStep);
	// A step longer than the arrival time would start the frame before 0, which parseDemo refuses.
	if (step > time)
		step = time;
	// The record holds the step in 32 bits, about 4295 s at most.
	if (step > 0xffffffffu)
		step = 0xffffffffu;
	std::vector<uint8> record = encodeDemoRecord(time, (uint32)step, msg.buffer(), msg.length());
	if (m_HeaderWritten)
	{
		write(record);
		return;
	}
	if (m_Waiting.size() >= MaxWaitingRecords)
	{
		nlwarning("Recording to %s stopped: the server never named the own player", escapeForLog(m_Path).c_str());
		stop();
		return;
	}
	m_Waiting.push_back(std::move(record));

	CLoginInfo info;
	try
	{
		// The login is parsed from a second message over the same bytes, because msg still has to
		// go to its handler. An answer without Self keeps the recorder waiting.
		NLNET::CMessage in(msg.buffer(), msg.length());
		if (in.getName() != MsgLogin || !parseLoginAnswer(in, info) || !info.Self)
			return;
	}
	catch (const NLMISC::EStream &)
	{
		return;
	}
	m_Header.OwnId = info.Id;
	m_HeaderWritten = true;
	// The login's own record is already in m_Waiting, so it goes out with those before it.
	std::vector<uint8> lead = encodeDemoHeader(m_Header);
	for (const std::vector<uint8> &r : m_Waiting)
		lead.insert(lead.end(), r.begin(), r.end());
	m_Waiting.clear();
	write(lead);
}

bool CDemoRecorder::write(const std::vector<uint8> &bytes)
{
	if (!m_File)
		return false;
	bool ok = std::fwrite(bytes.data(), 1, bytes.size(), m_File) == bytes.size();
	// The flush stands first in the expression so that it runs even after a short fwrite.
	ok = std::fflush(m_File) == 0 && ok;
	if (ok)
		return true;
	// Going on after a short write would put whole records after a broken
	// one; stopping leaves a file that is only cut short.
	nlwarning("Recording to %s stopped: %s", escapeForLog(m_Path).c_str(), std::strerror(errno));
	// stop() leaves this flag set and only start() clears it, so failed() still answers once the
	// file is closed.
	m_Failed = true;
	stop();
	return false;
}

void CDemoRecorder::stop()
{
	if (!m_File)
		return;
	std::fclose(m_File);
	m_File = nullptr;
	m_Waiting.clear();
}

CDemoRecorder &demoRecorder()
{
	static CDemoRecorder recorder;
	return recorder;
}

bool openRecordFile(const std::string &path, std::string &error)
{
	// Unlike the files under demos/, an existing file is truncated here.
	FILE *f = std::fopen(path.c_str(), "wb");
	if (!f)
	{
		error = "Can't record to " + path + ": " + std::strerror(errno);
		return false;
	}
	if (RecordFile)
		std::fclose(RecordFile);
	RecordFile = f;
	RecordPath = path;
	return true;
}

void startRecordingIfAsked()
{
	if (demoRecorder().active())
		return;
	if (RecordFile)
	{
		demoRecorder().start(RecordFile, RecordPath, headerNow());
		// The recorder now owns the file and closes it. A later connection must not reuse the
		// pointer, and falls through to RecordDemos instead.
		RecordFile = nullptr;
		return;
	}
	if (clientConfig().RecordDemos != 1)
		return;
	std::string path;
	FILE *f = createDemoFile(path);
	if (f)
		demoRecorder().start(f, path, headerNow());
}

std::string demoFileName(time_t when, int n)
{
	struct tm local;
	localtime_r(&when, &local);
	char name[64];
	std::strftime(name, sizeof name, "%Y-%m-%d_%H-%M-%S", &local);
	std::string path = std::string(DemoFolder) + "/" + name;
	if (n > 1)
		path += "_" + std::to_string(n);
	return path + ".vxd";
}
