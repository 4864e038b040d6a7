#include "login_queue.h"

#include "connections.h"
#include "protocol.h"
#include "registry.h"
#include "server_net.h"
#include "spectators.h"

#include "nel/misc/debug.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

const char *const BusyText = "Server busy, try again later";

namespace
{

struct CLoginJob
{
	uint64 Ticket = 0;
	NLNET::TSockId From = NLNET::InvalidSockId;
	std::string Host;
	CLoginWork Work;
};
typedef std::shared_ptr<CLoginJob> TLoginJob;

// A few threads: each hash takes about 12 ms and 12 MiB.
uint32 workerCount()
{
	uint32 n = std::thread::hardware_concurrency() / 2;
	return std::max(1u, std::min(4u, n));
}

class CLoginPool
{
public:
	~CLoginPool() { stop(); }

	void submit(const TLoginJob &job)
	{
		std::lock_guard<std::mutex> lock(m_Mutex);
		if (m_Threads.empty())
			for (uint32 i = 0; i < workerCount(); ++i)
				m_Threads.emplace_back([this] { run(); });
		m_Todo.push_back(job);
		m_WorkReady.notify_one();
	}

	std::vector<TLoginJob> takeDone()
	{
		std::vector<TLoginJob> done;
		std::lock_guard<std::mutex> lock(m_Mutex);
		done.swap(m_Done);
		return done;
	}

	void waitForDone()
	{
		std::unique_lock<std::mutex> lock(m_Mutex);
		m_DoneReady.wait(lock, [this] { return !m_Done.empty(); });
	}

	// Queued work that has not started is dropped.
	void stop()
	{
		std::vector<std::thread> threads;
		{
			std::lock_guard<std::mutex> lock(m_Mutex);
			m_Stopping = true;
			m_Todo.clear();
			threads.swap(m_Threads);
		}
		m_WorkReady.notify_all();
		for (std::thread &t : threads)
			t.join();
		std::lock_guard<std::mutex> lock(m_Mutex);
		m_Stopping = false;
		m_Done.clear();
	}

private:
	void run()
	{
		std::unique_lock<std::mutex> lock(m_Mutex);
		for (;;)
		{
			m_WorkReady.wait(lock, [this] { return m_Stopping || !m_Todo.empty(); });
			if (m_Stopping)
				return;
			TLoginJob job = m_Todo.front();
			m_Todo.pop_front();
			lock.unlock();
			doLoginWork(job->Work);
			lock.lock();
			m_Done.push_back(job);
			m_DoneReady.notify_all();
		}
	}

	std::mutex m_Mutex;
	std::condition_variable m_WorkReady;
	std::condition_variable m_DoneReady;
	std::deque<TLoginJob> m_Todo;
	std::vector<TLoginJob> m_Done;
	std::vector<std::thread> m_Threads;
	bool m_Stopping = false;
};

CLoginPool Pool;

// Service thread only. A job counts from its queueing until it is answered.
uint32 PerAddressBound = MaxQueuedLoginsPerAddress;
uint32 TotalBound = MaxQueuedLogins;
std::map<std::string, uint32> QueuedPerAddress;
uint32 QueuedTotal = 0;
uint64 NextTicket = 1;

void countQueued(const std::string &host)
{
	++QueuedPerAddress[host];
	++QueuedTotal;
}

void uncountQueued(const std::string &host)
{
	auto it = QueuedPerAddress.find(host);
	if (it != QueuedPerAddress.end() && --it->second == 0)
		QueuedPerAddress.erase(it);
	if (QueuedTotal > 0)
		--QueuedTotal;
}

// Hands the kept messages to their handlers until none is left or one of
// them (another LOGIN) is pending again.
void replayHeld(NLNET::TSockId from)
{
	for (;;)
	{
		CConnection *c = findConnection(from);
		if (!c || c->PendingLogin != 0 || c->Closed || c->Held.empty())
			return;
		CHeldMessage held = std::move(c->Held.front());
		c->Held.pop_front();
		NLNET::CMessage msg(std::move(held.Bytes));
		held.Callback(msg, from, *held.Net);
	}
}

void finishJob(const TLoginJob &job)
{
	CConnection *c = findConnection(job->From);
	// The connection went while the hash ran.
	if (!c || c->PendingLogin != job->Ticket)
		return;
	const std::string login = job->Work.Login;
	uint32 total = 0;
	bool redo = false;
	CLoginDecision decision = finishLogin(job->Work, total, redo);
	if (redo)
	{
		// The stored entry changed meanwhile: hashed again against the new one.
		std::string password = job->Work.Password;
		decision = prepareLogin(login, password, job->Work);
		if (decision.Refusal.empty())
		{
			countQueued(job->Host);
			Pool.submit(job);
			return;
		}
	}
	c->PendingLogin = 0;
	answerLogin(job->From, login, decision, total);
	replayHeld(job->From);
}

}  // namespace

void answerLogin(NLNET::TSockId from, const std::string &login, CLoginDecision decision, uint32 totalScore)
{
	if (decision.Refusal.empty())
	{
		bool spectator = isSpectatorLogin(login);
		if (spectator ? addSpectator(login, from, totalScore) : addClient(login, from, totalScore))
			return;
		decision.Refusal = spectator ? spectatorsFullText() : serverFullText();
		decision.CountsAgainstPeer = false;
	}
	if (decision.CountsAgainstPeer)
		noteLoginRefused(from);
	NLNET::CMessage answer;
	buildError(answer, decision.Refusal);
	sendMessage(answer, from);
}

bool queueLogin(NLNET::TSockId from, const CLoginWork &work)
{
	std::string host = peerHostText(from);
	auto it = QueuedPerAddress.find(host);
	uint32 fromHost = it == QueuedPerAddress.end() ? 0 : it->second;
	if (fromHost >= PerAddressBound || QueuedTotal >= TotalBound)
	{
		nlinfo("LOGIN from %s refused: %u queued from it, %u in all", peerAddressText(from).c_str(), fromHost,
		       QueuedTotal);
		return false;
	}
	TLoginJob job = std::make_shared<CLoginJob>();
	job->Ticket = NextTicket++;
	job->From = from;
	job->Host = host;
	job->Work = work;
	connectionOf(from).PendingLogin = job->Ticket;
	countQueued(host);
	Pool.submit(job);
	return true;
}

bool holdWhileLoginPending(NLNET::CMessage &msgin, NLNET::TSockId from, NLNET::CCallbackNetBase &netbase,
                           NLNET::TMsgCallback callback)
{
	CConnection *c = findConnection(from);
	if (!c || c->PendingLogin == 0)
		return false;
	if (c->Held.size() >= MaxHeldMessages)
	{
		if (!c->HeldOverflowWarned)
			nlwarning("Too many messages from %s before its LOGIN was answered, dropped",
			          peerAddressText(from).c_str());
		c->HeldOverflowWarned = true;
		return true;
	}
	CHeldMessage held;
	held.Bytes.assign(msgin.buffer(), msgin.buffer() + msgin.length());
	held.Callback = callback;
	held.Net = &netbase;
	c->Held.push_back(std::move(held));
	return true;
}

void answerFinishedLogins()
{
	for (const TLoginJob &job : Pool.takeDone())
	{
		uncountQueued(job->Host);
		finishJob(job);
	}
}

void answerAllLogins()
{
	answerFinishedLogins();
	while (QueuedTotal > 0)
	{
		Pool.waitForDone();
		answerFinishedLogins();
	}
}

void stopLoginWorkers()
{
	Pool.stop();
	QueuedPerAddress.clear();
	QueuedTotal = 0;
}

void resetLoginQueue()
{
	stopLoginWorkers();
	PerAddressBound = MaxQueuedLoginsPerAddress;
	TotalBound = MaxQueuedLogins;
}

void setLoginQueueBounds(uint32 perAddress, uint32 total)
{
	PerAddressBound = perAddress;
	TotalBound = total;
}
