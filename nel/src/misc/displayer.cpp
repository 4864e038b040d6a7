/*
 * Writes log lines to stdout, to a file or into memory. IDisplayer::display calls doDisplay, which
 * puts the result of header before the message. The file and memory displayers add a mutex of
 * their own, because calls such as setParam, flush and lines do not pass through display.
 */
#include "nel/misc/displayer.h"

#include <cerrno>
#include <cstring>

namespace NLMISC
{

void CStdDisplayer::doDisplay(const CLog::TDisplayInfo &args, const char *message)
{
	std::string line = header(args);
	line += message;
	std::fwrite(line.data(), 1, line.size(), stdout);
	std::fflush(stdout);
}

void CStdDisplayer::flush()
{
	std::fflush(stdout);
}

CFileDisplayer::CFileDisplayer() : IDisplayer("") {}

CFileDisplayer::CFileDisplayer(const std::string &filename, bool eraseLastLog, const char *displayerName)
    : IDisplayer(displayerName)
{
	setParam(filename, eraseLastLog);
}

CFileDisplayer::~CFileDisplayer()
{
	// Detach first so no log writes to a closed file.
	CLog::detachEverywhere(this);
	// Locked only after the detach: a log holds its own mutex while doDisplay waits for this one,
	// so detaching under this lock could deadlock.
	std::lock_guard<std::mutex> lock(_FileMutex);
	if (_File)
		std::fclose(_File);
}

void CFileDisplayer::setParam(const std::string &filename, bool eraseLastLog)
{
	std::lock_guard<std::mutex> lock(_FileMutex);
	if (_File)
	{
		std::fclose(_File);
		_File = nullptr;
	}
	_FileName = filename;
	_Erase = eraseLastLog;
	// An empty name closes the old file and opens no new one, so later lines are dropped.
	_NeedOpen = !filename.empty();
	_OpenFailed = false;
}

void CFileDisplayer::doDisplay(const CLog::TDisplayInfo &args, const char *message)
{
	std::lock_guard<std::mutex> lock(_FileMutex);
	// Opened on the first line, so an unused displayer creates no file.
	if (_NeedOpen)
	{
		// Cleared before the attempt, so a failed open is reported once and not tried again until
		// setParam is called.
		_NeedOpen = false;
		_File = std::fopen(_FileName.c_str(), _Erase ? "w" : "a");
		if (_File == nullptr && !_OpenFailed)
		{
			_OpenFailed = true;
			std::fprintf(stderr, "Can't open log file '%s': %s\n", _FileName.c_str(), std::strerror(errno));
		}
	}
	if (_File == nullptr)
		return;
	std::string line = header(args);
	line += message;
	std::fwrite(line.data(), 1, line.size(), _File);
	std::fflush(_File);
}

void CFileDisplayer::flush()
{
	std::lock_guard<std::mutex> lock(_FileMutex);
	if (_File)
		std::fflush(_File);
}

void CMemDisplayer::doDisplay(const CLog::TDisplayInfo &args, const char *message)
{
	std::string msg(message);
	// One line end is removed, so stored entries compare equal to the bare text.
	if (!msg.empty() && msg.back() == '\n')
		msg.pop_back();
	std::lock_guard<std::mutex> lock(_DataMutex);
	_Lines.push_back(header(args) + msg);
	_Messages.push_back(msg);
}

std::vector<std::string> CMemDisplayer::lines()
{
	// The copy is made under the lock, as other threads may be adding lines.
	std::lock_guard<std::mutex> lock(_DataMutex);
	return _Lines;
}

std::vector<std::string> CMemDisplayer::messages()
{
	std::lock_guard<std::mutex> lock(_DataMutex);
	return _Messages;
}

bool CMemDisplayer::contains(const std::string &text)
{
	std::lock_guard<std::mutex> lock(_DataMutex);
	// Headers are not searched, so a log type or file name cannot give a match.
	for (const std::string &m : _Messages)
		if (m.find(text) != std::string::npos)
			return true;
	return false;
}

void CMemDisplayer::clear()
{
	std::lock_guard<std::mutex> lock(_DataMutex);
	_Lines.clear();
	_Messages.clear();
}

}  // namespace NLMISC
