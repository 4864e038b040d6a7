/*
 * Formats messages, filters them and passes them to the displayers attached to a CLog. The
 * printf-like calls go through displayAtV and ready text through displayString; both end in send,
 * which does the filtering and the output. A global registry of logs lets a displayer be detached
 * from all of them. Locks are taken in the order registry, log, displayer, and code called under
 * them must keep to it. Since send holds the log's mutex, a displayer must not write to that same
 * log from doDisplay.
 */
#include "nel/misc/log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "vformat.h"

namespace NLMISC
{

namespace
{

// Every live log, so a dying displayer can be detached from all of them.
// Never destroyed: threads may still log while the process exits.
struct CLogRegistry
{
	std::mutex Mutex;
	std::vector<CLog *> Logs;
};

CLogRegistry &registry()
{
	// Made on first use, so logs that are static objects in other files can register whatever the
	// order of initialisation.
	static CLogRegistry *r = new CLogRegistry;
	return *r;
}

}  // namespace

CLog::CLog(TLogType logType) : _LogType(logType)
{
	CLogRegistry &r = registry();
	std::lock_guard<std::mutex> lock(r.Mutex);
	r.Logs.push_back(this);
}

CLog::~CLog()
{
	CLogRegistry &r = registry();
	// Waits for a running detachEverywhere, which would otherwise call into a log that is being
	// destroyed.
	std::lock_guard<std::mutex> lock(r.Mutex);
	r.Logs.erase(std::remove(r.Logs.begin(), r.Logs.end(), this), r.Logs.end());
}

void CLog::addDisplayer(IDisplayer *displayer)
{
	if (displayer == nullptr)
		return;
	std::lock_guard<std::mutex> lock(_Mutex);
	// A displayer attached twice would show each line twice. The log keeps just the pointer and
	// does not delete it.
	if (std::find(_Displayers.begin(), _Displayers.end(), displayer) == _Displayers.end())
		_Displayers.push_back(displayer);
}

void CLog::removeDisplayer(IDisplayer *displayer)
{
	std::lock_guard<std::mutex> lock(_Mutex);
	_Displayers.erase(std::remove(_Displayers.begin(), _Displayers.end(), displayer), _Displayers.end());
}

void CLog::removeDisplayer(const char *displayerName)
{
	// An empty name removes nothing, so displayers without a name can only be removed by pointer.
	if (displayerName == nullptr || *displayerName == '\0')
		return;
	std::lock_guard<std::mutex> lock(_Mutex);
	_Displayers.erase(std::remove_if(_Displayers.begin(), _Displayers.end(),
	                                 [&](IDisplayer *d) { return d->DisplayerName == displayerName; }),
	                  _Displayers.end());
}

bool CLog::attached(IDisplayer *displayer)
{
	std::lock_guard<std::mutex> lock(_Mutex);
	return std::find(_Displayers.begin(), _Displayers.end(), displayer) != _Displayers.end();
}

bool CLog::noDisplayer()
{
	std::lock_guard<std::mutex> lock(_Mutex);
	return _Displayers.empty();
}

void CLog::addNegativeFilter(const char *filter)
{
	if (filter == nullptr)
		return;
	std::lock_guard<std::mutex> lock(_Mutex);
	_NegativeFilters.push_back(filter);
}

void CLog::removeFilter(const char *filter)
{
	std::lock_guard<std::mutex> lock(_Mutex);
	// Null removes all filters; otherwise only filters equal to the whole string go, not those
	// that merely contain it.
	if (filter == nullptr)
		_NegativeFilters.clear();
	else
		_NegativeFilters.erase(std::remove(_NegativeFilters.begin(), _NegativeFilters.end(), std::string(filter)),
		                       _NegativeFilters.end());
}

void CLog::display(const char *format, ...)
{
	va_list args;
	va_start(args, format);
	// A null file makes header leave out the position, so the -1 is not shown.
	displayAtV(nullptr, -1, false, false, format, args);
	va_end(args);
}

void CLog::displayNL(const char *format, ...)
{
	va_list args;
	va_start(args, format);
	displayAtV(nullptr, -1, true, false, format, args);
	va_end(args);
}

void CLog::displayRaw(const char *format, ...)
{
	va_list args;
	va_start(args, format);
	displayAtV(nullptr, -1, false, true, format, args);
	va_end(args);
}

void CLog::displayNLAt(const char *file, sint32 line, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	displayAtV(file, line, true, false, format, args);
	va_end(args);
}

void CLog::displayAtV(const char *file, sint32 line, bool newLine, bool raw, const char *format, va_list args)
{
	send(vformat(format, args), newLine, raw, file, line);
}

void CLog::displayString(const std::string &text, bool newLine, const char *file, sint32 line)
{
	// The text does not pass through vformat, so a '%' in it is kept as it is.
	send(text, newLine, false, file, line);
}

void CLog::send(const std::string &message, bool newLine, bool raw, const char *file, sint32 line)
{
	TDisplayInfo info;
	info.Date = std::time(nullptr);
	info.LogType = _LogType;
	info.FileName = file;
	info.Line = line;
	info.Raw = raw;

	std::string text = message;
	if (newLine)
		text += '\n';

	// Held while displaying so lines from several threads never interleave.
	std::lock_guard<std::mutex> lock(_Mutex);
	// Filters are case-sensitive substrings of the message alone; the header and the added line
	// end cannot match. One hit drops the line for all displayers.
	for (const std::string &f : _NegativeFilters)
		if (message.find(f) != std::string::npos)
			return;
	for (IDisplayer *d : _Displayers)
		d->display(info, text.c_str());
}

void CLog::flush()
{
	std::lock_guard<std::mutex> lock(_Mutex);
	for (IDisplayer *d : _Displayers)
		d->flush();
}

void CLog::detachEverywhere(IDisplayer *displayer)
{
	CLogRegistry &r = registry();
	// Held for the whole walk so that no log can register or disappear meanwhile.
	std::lock_guard<std::mutex> lock(r.Mutex);
	for (CLog *log : r.Logs)
		log->removeDisplayer(displayer);
}

IDisplayer::IDisplayer(const char *displayerName) : DisplayerName(displayerName ? displayerName : "") {}

IDisplayer::~IDisplayer()
{
	// The derived part is already gone here, so a class whose doDisplay uses its own members has
	// to detach in its own destructor, as CFileDisplayer does.
	CLog::detachEverywhere(this);
}

void IDisplayer::display(const CLog::TDisplayInfo &args, const char *message)
{
	// The mutex of a log does not protect a displayer shared by several logs; this one keeps their
	// lines apart.
	std::lock_guard<std::mutex> lock(_Mutex);
	doDisplay(args, message);
}

const char *IDisplayer::logTypeToString(CLog::TLogType logType)
{
	switch (logType)
	{
		case CLog::LOG_ERROR:
			return "ERR";
		case CLog::LOG_WARNING:
			return "WRN";
		case CLog::LOG_INFO:
			return "INF";
		case CLog::LOG_DEBUG:
			return "DBG";
		case CLog::LOG_STAT:
			return "STT";
		case CLog::LOG_ASSERT:
			return "AST";
		default:
			return "";
	}
}

std::string IDisplayer::header(const CLog::TDisplayInfo &args)
{
	if (args.Raw)
		return std::string();
	std::string h;
	if (args.Date != 0)
	{
		struct tm tmv;
		// Fills a local struct, as localtime would share one buffer between threads writing to
		// different displayers.
		localtime_r(&args.Date, &tmv);
		char buf[32];
		std::strftime(buf, sizeof(buf), "%Y/%m/%d %H:%M:%S ", &tmv);
		h += buf;
	}
	const char *type = logTypeToString(args.LogType);
	if (*type)
	{
		h += type;
		h += ' ';
	}
	if (args.FileName != nullptr)
	{
		// Keeps what follows the last '/', or the whole name if there is none.
		const char *base = std::strrchr(args.FileName, '/');
		h += base ? base + 1 : args.FileName;
		h += ':';
		h += std::to_string(args.Line);
		h += ' ';
	}
	// With no part present the message gets no lone separator.
	if (!h.empty())
		h += ": ";
	return h;
}

}  // namespace NLMISC
