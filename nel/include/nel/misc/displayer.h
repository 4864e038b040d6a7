// Displayers: standard output, a file, and memory (for tests).
#ifndef NL_DISPLAYER_H
#define NL_DISPLAYER_H

#include "nel/misc/log.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace NLMISC
{

// Writes to stdout, flushed after every line.
class CStdDisplayer : public IDisplayer
{
public:
	explicit CStdDisplayer(const char *displayerName = "") : IDisplayer(displayerName) {}
	~CStdDisplayer() override { CLog::detachEverywhere(this); }
	void flush() override;

protected:
	void doDisplay(const CLog::TDisplayInfo &args, const char *message) override;
};

// Appends to a file, flushed after every line so a crash loses nothing written.
class CFileDisplayer : public IDisplayer
{
public:
	CFileDisplayer();
	explicit CFileDisplayer(const std::string &filename, bool eraseLastLog = false, const char *displayerName = "");
	~CFileDisplayer() override;

	// Opens another file (closing the current one).
	void setParam(const std::string &filename, bool eraseLastLog = false);
	const std::string &fileName() const { return _FileName; }
	void flush() override;

protected:
	void doDisplay(const CLog::TDisplayInfo &args, const char *message) override;

private:
	// Guards the file: flush() comes through any log, outside the display lock.
	std::mutex _FileMutex;
	std::string _FileName;
	std::FILE *_File = nullptr;
	bool _NeedOpen = false;
	bool _OpenFailed = false;
	bool _Erase = false;
};

// Keeps every line in memory.
class CMemDisplayer : public IDisplayer
{
public:
	explicit CMemDisplayer(const char *displayerName = "") : IDisplayer(displayerName) {}
	// Detached before its data goes, so a log never writes into a dead displayer.
	~CMemDisplayer() override { CLog::detachEverywhere(this); }

	// Full lines (header and message, without the final newline).
	std::vector<std::string> lines();
	// Message texts only, without the final newline.
	std::vector<std::string> messages();
	// True when some message contains text.
	bool contains(const std::string &text);
	void clear();

protected:
	void doDisplay(const CLog::TDisplayInfo &args, const char *message) override;

private:
	std::mutex _DataMutex;
	std::vector<std::string> _Lines;
	std::vector<std::string> _Messages;
};

}  // namespace NLMISC

#endif  // NL_DISPLAYER_H
