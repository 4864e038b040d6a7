// A log sends each line to its displayers, unless a negative filter drops it.
// Safe to use from several threads.
#ifndef NL_LOG_H
#define NL_LOG_H

#include "nel/misc/common.h"

#include <cstdarg>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace NLMISC
{

class IDisplayer;

class CLog
{
public:
	enum TLogType
	{
		LOG_NO = 0,
		LOG_ERROR,
		LOG_WARNING,
		LOG_INFO,
		LOG_DEBUG,
		LOG_STAT,
		LOG_ASSERT,
		LOG_UNKNOWN
	};

	struct TDisplayInfo
	{
		time_t Date = 0;
		TLogType LogType = LOG_NO;
		const char *FileName = nullptr;  // null when the line has no source position
		sint32 Line = -1;
		bool Raw = false;  // displayRaw*: no header wanted
	};

	explicit CLog(TLogType logType = LOG_NO);
	~CLog();
	CLog(const CLog &) = delete;
	CLog &operator=(const CLog &) = delete;

	// Not owned. A displayer is attached once, however often it is added.
	void addDisplayer(IDisplayer *displayer);
	void removeDisplayer(IDisplayer *displayer);
	void removeDisplayer(const char *displayerName);
	bool attached(IDisplayer *displayer);
	bool noDisplayer();

	// A line whose message text contains filter (case-sensitive) is dropped.
	void addNegativeFilter(const char *filter);
	// Removes one filter, or all of them when filter is null.
	void removeFilter(const char *filter = nullptr);
	void resetFilters() { removeFilter(nullptr); }

	void display(const char *format, ...) NL_PRINTF_FORMAT(2, 3);
	void displayNL(const char *format, ...) NL_PRINTF_FORMAT(2, 3);
	void displayRaw(const char *format, ...) NL_PRINTF_FORMAT(2, 3);

	// Used by the nlinfo-style macros: the line carries its source position.
	void displayNLAt(const char *file, sint32 line, const char *format, ...) NL_PRINTF_FORMAT(4, 5);
	void displayAtV(const char *file, sint32 line, bool newLine, bool raw, const char *format, va_list args);

	// Sends an already formatted text (no printf processing).
	void displayString(const std::string &text, bool newLine = true, const char *file = nullptr, sint32 line = -1);

	void flush();

	TLogType logType() const { return _LogType; }

	// Called when a displayer dies so no log keeps a dangling pointer.
	static void detachEverywhere(IDisplayer *displayer);

private:
	void send(const std::string &message, bool newLine, bool raw, const char *file, sint32 line);

	TLogType _LogType;
	std::mutex _Mutex;
	std::vector<IDisplayer *> _Displayers;
	std::vector<std::string> _NegativeFilters;
};

class IDisplayer
{
public:
	explicit IDisplayer(const char *displayerName = "");
	virtual ~IDisplayer();
	IDisplayer(const IDisplayer &) = delete;
	IDisplayer &operator=(const IDisplayer &) = delete;

	// message ends with '\n' when the line was sent with a newline.
	void display(const CLog::TDisplayInfo &args, const char *message);
	virtual void flush() {}

	const std::string &name() const { return DisplayerName; }

	static const char *logTypeToString(CLog::TLogType logType);
	// "YYYY/MM/DD HH:MM:SS TYP file:line : " (the file without its folders).
	static std::string header(const CLog::TDisplayInfo &args);

	std::string DisplayerName;

protected:
	virtual void doDisplay(const CLog::TDisplayInfo &args, const char *message) = 0;

private:
	std::mutex _Mutex;
};

}  // namespace NLMISC

#endif  // NL_LOG_H
