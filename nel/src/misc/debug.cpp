#include "nel/misc/debug.h"

#include "nel/misc/displayer.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace NLMISC
{

// Zero before any dynamic initialisation; made by initDebugLogs and never
// destroyed, as other threads may log while the process exits.
CLog *ErrorLog = nullptr;
CLog *WarningLog = nullptr;
CLog *InfoLog = nullptr;
CLog *DebugLog = nullptr;
CLog *AssertLog = nullptr;

void initDebugLogs()
{
	// Static initialisation runs on one thread; later calls find the logs made.
	if (InfoLog != nullptr)
		return;
	ErrorLog = new CLog(CLog::LOG_ERROR);
	WarningLog = new CLog(CLog::LOG_WARNING);
	DebugLog = new CLog(CLog::LOG_DEBUG);
	AssertLog = new CLog(CLog::LOG_ASSERT);
	InfoLog = new CLog(CLog::LOG_INFO);
}

void createDebug(const char *logFile)
{
	static std::mutex mutex;
	static bool done = false;
	std::lock_guard<std::mutex> lock(mutex);
	if (done)
		return;
	done = true;
	IDisplayer *out = new CStdDisplayer("DEFAULT_SD");
	IDisplayer *file = logFile ? new CFileDisplayer(logFile, false, "DEFAULT_FD") : nullptr;
	for (CLog *log : {ErrorLog, WarningLog, InfoLog, DebugLog, AssertLog})
	{
		log->addDisplayer(out);
		if (file)
			log->addDisplayer(file);
	}
}

namespace
{

TFatalErrorHandler FatalErrorHandler = nullptr;

void flushAll()
{
	for (CLog *log : {ErrorLog, WarningLog, InfoLog, DebugLog, AssertLog})
		log->flush();
	std::fflush(nullptr);
}

}  // namespace

void setFatalErrorHandler(TFatalErrorHandler handler)
{
	FatalErrorHandler = handler;
}

void fatalError(const char *file, sint32 line, const char *format, ...)
{
	try
	{
		char buffer[1024];
		va_list args;
		va_start(args, format);
		std::vsnprintf(buffer, sizeof(buffer), format ? format : "", args);
		va_end(args);
		ErrorLog->displayString(buffer, true, file, line);
		std::fprintf(stderr, "FATAL %s:%d : %s\n", file ? file : "?", static_cast<int>(line), buffer);
		flushAll();
		if (FatalErrorHandler)
			FatalErrorHandler(buffer);
	}
	catch (...)
	{
	}
	// Not exit(): static destructors would run under threads still using them.
	std::_Exit(2);
}

void assertFailed(const char *expr, const char *file, sint32 line)
{
	try
	{
		std::string text = std::string("Assertion failed: \"") + (expr ? expr : "") + "\"";
		AssertLog->displayString(text, true, file, line);
		std::fprintf(stderr, "%s:%d : %s\n", file ? file : "?", static_cast<int>(line), text.c_str());
		flushAll();
	}
	catch (...)
	{
	}
	std::abort();
}

}  // namespace NLMISC
