// The global logs and the logging macros.
#ifndef NL_DEBUG_H
#define NL_DEBUG_H

#include "nel/misc/log.h"

namespace NLMISC
{

// Never null: they exist from the start, with no displayer until createDebug()
// (or a service) attaches some.
extern CLog *ErrorLog;
extern CLog *WarningLog;
extern CLog *InfoLog;
extern CLog *DebugLog;
extern CLog *AssertLog;

// Makes the global logs if they do not exist yet. Every file that includes
// this header calls it during its static initialisation, so the logs exist
// before any static object of that file is built.
void initDebugLogs();

namespace
{
struct CDebugLogsInit
{
	CDebugLogsInit() { initDebugLogs(); }
};
static CDebugLogsInit DebugLogsInit;
}  // namespace

// Attaches a standard output displayer to every global log, and a file
// displayer on logFile unless it is null. Only the first call has an effect.
void createDebug(const char *logFile = "log.log");

// Writes the text to ErrorLog and stderr, flushes everything, hands the text
// to the fatal error handler if one is set, and ends the process with status
// 2. Never returns, never throws.
[[noreturn]] void fatalError(const char *file, sint32 line, const char *format, ...) NL_PRINTF_FORMAT(3, 4);

// What a program shows its user on a fatal error (an error box); called once
// the text is logged. Null (the default) shows nothing more.
typedef void (*TFatalErrorHandler)(const char *text);
void setFatalErrorHandler(TFatalErrorHandler handler);

// Logs the failed expression with its position to AssertLog and stderr, flushes, and aborts.
[[noreturn]] void assertFailed(const char *expr, const char *file, sint32 line);

}  // namespace NLMISC

#define nlinfo(...) NLMISC::InfoLog->displayNLAt(__FILE__, __LINE__, __VA_ARGS__)
#define nlwarning(...) NLMISC::WarningLog->displayNLAt(__FILE__, __LINE__, __VA_ARGS__)
#define nldebug(...) NLMISC::DebugLog->displayNLAt(__FILE__, __LINE__, __VA_ARGS__)
#define nlerror(...) NLMISC::fatalError(__FILE__, __LINE__, __VA_ARGS__)

// Checked in every build type: the server relies on them.
#define nlassert(exp)                                                                                                  \
	do                                                                                                                 \
	{                                                                                                                  \
		if (!(exp))                                                                                                    \
			NLMISC::assertFailed(#exp, __FILE__, __LINE__);                                                            \
	} while (0)
// Like nlassert; the expression is always evaluated.
#define nlverify(exp) nlassert(exp)

#endif  // NL_DEBUG_H
