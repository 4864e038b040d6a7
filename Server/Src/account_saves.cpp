#include "account_saves.h"

#include "nel/misc/config_file.h"
#include "nel/misc/debug.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace
{

// The writer thread: one snapshot at a time.
class CSaveWriter
{
public:
	~CSaveWriter() { stop(); }

	void start(NLMISC::CConfigFile::CSnapshot &&snapshot)
	{
		std::lock_guard<std::mutex> lock(m_Mutex);
		if (!m_Thread.joinable())
			m_Thread = std::thread([this] { run(); });
		m_Todo = std::move(snapshot);
		m_HasTodo = true;
		m_Done = false;
		m_Ready.notify_all();
	}

	// True once the save started last has finished, with its result.
	bool finished(bool &written)
	{
		std::lock_guard<std::mutex> lock(m_Mutex);
		written = m_Written;
		return m_Done;
	}

	void waitFinished()
	{
		std::unique_lock<std::mutex> lock(m_Mutex);
		m_Ready.wait(lock, [this] { return m_Done; });
	}

	void stop()
	{
		{
			std::lock_guard<std::mutex> lock(m_Mutex);
			m_Stopping = true;
			m_Ready.notify_all();
		}
		if (m_Thread.joinable())
			m_Thread.join();
		m_Stopping = false;
	}

private:
	void run()
	{
		std::unique_lock<std::mutex> lock(m_Mutex);
		for (;;)
		{
			m_Ready.wait(lock, [this] { return m_Stopping || m_HasTodo; });
			if (m_HasTodo)
			{
				NLMISC::CConfigFile::CSnapshot todo = std::move(m_Todo);
				m_HasTodo = false;
				lock.unlock();
				bool written = NLMISC::CConfigFile::write(todo);
				// The snapshot's memory goes outside the lock.
				todo = NLMISC::CConfigFile::CSnapshot();
				lock.lock();
				m_Written = written;
				m_Done = true;
				m_Ready.notify_all();
				continue;
			}
			return;
		}
	}

	std::mutex m_Mutex;
	std::condition_variable m_Ready;
	std::thread m_Thread;
	NLMISC::CConfigFile::CSnapshot m_Todo;
	bool m_HasTodo = false;
	bool m_Done = true;
	bool m_Written = false;
	bool m_Stopping = false;
};

CSaveWriter Writer;

// Service thread only.
NLMISC::CConfigFile *SaveFile = nullptr;
uint64 Asked = 0;
// The tickets held by the save running (up to Running) and by the saves done.
uint64 Running = 0;
uint64 Done = 0;
bool Writing = false;
bool LastWritten = true;
uint64 Started = 0;
std::multimap<uint64, TSavedCallback> Waiting;

void startNext()
{
	if (Writing || Asked <= Done || !SaveFile)
		return;
	Running = Asked;
	Writing = true;
	++Started;
	Writer.start(SaveFile->snapshot());
}

// A finished save: its tickets are done, their callbacks run.
void finish(bool written)
{
	Writing = false;
	if (SaveFile)
		SaveFile->endSave(written);
	if (!written)
		nlwarning("The accounts file could not be saved; the changes since the last save wait for the next one");
	Done = Running;
	LastWritten = written;
	while (!Waiting.empty() && Waiting.begin()->first <= Done)
	{
		TSavedCallback done = std::move(Waiting.begin()->second);
		Waiting.erase(Waiting.begin());
		done(written);
	}
}

}  // namespace

void setAccountsSaveFile(NLMISC::CConfigFile *cfg)
{
	if (cfg == SaveFile)
		return;
	flushAccountsSaves();
	SaveFile = cfg;
}

uint64 askAccountsSave()
{
	++Asked;
	startNext();
	return Asked;
}

void whenAccountsSaved(uint64 ticket, const TSavedCallback &done)
{
	if (ticket <= Done)
		done(LastWritten);
	else
		Waiting.emplace(ticket, done);
}

void serviceAccountsSaves()
{
	bool written = false;
	if (Writing && Writer.finished(written))
		finish(written);
	startNext();
}

uint64 accountsSavesStarted()
{
	return Started;
}

bool accountsSavesPending()
{
	return Writing || Asked > Done || !Waiting.empty();
}

void flushAccountsSaves()
{
	for (;;)
	{
		serviceAccountsSaves();
		if (Writing)
		{
			Writer.waitFinished();
			continue;
		}
		// Asked for without a file to write: nothing can hold them.
		if (Asked > Done)
		{
			Running = Asked;
			finish(false);
		}
		return;
	}
}
