/*
 * Carries each LOGIN from its arrival to its answer while the hash runs on worker threads.
 * queueLogin makes a job that goes to the pool if the bounds allow, else joins Waiting; a worker
 * hashes it, and answerFinishedLogins takes it back on the service thread, through finishJob to
 * answerLogin. The ticket in PendingLogin ties a job to its connection: while it is nonzero, later
 * messages are held, and a job whose ticket no longer matches gets no answer. The pool's lists are
 * guarded by m_Mutex, while the counts and Waiting belong to the service thread and take no lock.
 */
#include "login_queue.h"

#include "account_saves.h"
#include "connections.h"
#include "log_escape.h"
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
	// When it began to wait for a worker.
	NLMISC::TTime WaitingSince = 0;
};
typedef std::shared_ptr<CLoginJob> TLoginJob;

// A few threads: each hash takes about 12 ms and 12 MiB.
uint32 workerCount()
{
	// hardware_concurrency may return 0 when the count is unknown, hence the lower limit: 0 or 1
	// gives one worker, 6 gives three, and 16 gives 8, cut to four.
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
		// Threads start with the first job, and again after stop(), which leaves m_Threads empty.
		if (m_Threads.empty())
			for (uint32 i = 0; i < workerCount(); ++i)
				m_Threads.emplace_back([this] { run(); });
		m_Todo.push_back(job);
		m_WorkReady.notify_one();
	}

	// Never blocks for work: the list is empty when nothing has finished. Jobs come in the order
	// their hashes ended, which may differ from the order they were submitted in.
	std::vector<TLoginJob> takeDone()
	{
		std::vector<TLoginJob> done;
		std::lock_guard<std::mutex> lock(m_Mutex);
		done.swap(m_Done);
		return done;
	}

	// Needs a job queued, running or uncollected; otherwise it sleeps until someone submits one.
	// answerAllLogins ensures this by testing QueuedTotal first.
	void waitForDone()
	{
		std::unique_lock<std::mutex> lock(m_Mutex);
		m_DoneReady.wait(lock, [this] { return !m_Done.empty(); });
	}

	// Until no job is queued or running.
	void waitIdle()
	{
		std::unique_lock<std::mutex> lock(m_Mutex);
		// A running job is in neither list, so m_Todo alone would look idle too early; m_Busy
		// covers that gap.
		m_DoneReady.wait(lock, [this] { return m_Todo.empty() && m_Busy == 0; });
	}

	// Queued work that has not started is dropped.
	void stop()
	{
		// The threads are moved out and joined without the lock: a worker needs m_Mutex to store
		// its result and to see m_Stopping, so joining under it would deadlock. A hash already
		// running is finished first.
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
		// Reset only after the joins, so that every old worker has seen it; a later submit can
		// then start new ones.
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
			++m_Busy;
			// Hashing outside the lock lets the other workers and the service thread go on. The
			// job is in no pool list meanwhile, so this worker alone uses its Work.
			lock.unlock();
			doLoginWork(job->Work);
			lock.lock();
			--m_Busy;
			m_Done.push_back(job);
			// Wakes all, since waitForDone and waitIdle share this condition with different tests.
			m_DoneReady.notify_all();
		}
	}

	std::mutex m_Mutex;
	std::condition_variable m_WorkReady;
	std::condition_variable m_DoneReady;
	std::deque<TLoginJob> m_Todo;
	std::vector<TLoginJob> m_Done;
	std::vector<std::thread> m_Threads;
	uint32 m_Busy = 0;
	bool m_Stopping = false;
};

CLoginPool Pool;

// Service thread only. A job counts from its queueing until it is answered.
uint32 PerAddressBound = MaxQueuedLoginsPerAddress;
uint32 TotalBound = MaxQueuedLogins;
std::map<std::string, uint32> QueuedPerAddress;
uint32 QueuedTotal = 0;
// Starts at 1 because a PendingLogin of 0 means that no LOGIN is pending.
uint64 NextTicket = 1;
// LOGINs past the bounds, oldest first.
std::deque<TLoginJob> Waiting;

void countQueued(const std::string &host)
{
	++QueuedPerAddress[host];
	++QueuedTotal;
}

void uncountQueued(const std::string &host)
{
	// An address leaves the map when its count reaches 0, so the map holds just those with jobs in
	// the pool.
	auto it = QueuedPerAddress.find(host);
	if (it != QueuedPerAddress.end() && --it->second == 0)
		QueuedPerAddress.erase(it);
	if (QueuedTotal > 0)
		--QueuedTotal;
}

bool fitsBounds(const std::string &host)
{
	// With the default bounds of 8 and 64, an address with 7 jobs fits and one with 8 does not; at
	// 64 jobs in all, none fits.
	auto it = QueuedPerAddress.find(host);
	uint32 fromHost = it == QueuedPerAddress.end() ? 0 : it->second;
	return fromHost < PerAddressBound && QueuedTotal < TotalBound;
}

bool waitingFrom(const std::string &host)
{
	for (const TLoginJob &job : Waiting)
		if (job->Host == host)
			return true;
	return false;
}

void submitJob(const TLoginJob &job)
{
	countQueued(job->Host);
	Pool.submit(job);
}

// The job is still what its connection waits for.
bool jobWanted(const TLoginJob &job)
{
	CConnection *c = findConnection(job->From);
	return c && !c->Closed && c->PendingLogin == job->Ticket;
}

// Hands the kept messages to their handlers until none is left or one of
// them (another LOGIN) is pending again.
void replayHeld(NLNET::TSockId from)
{
	for (;;)
	{
		// Looked up anew each round, since the handler just called may have closed or removed the
		// connection, or queued another LOGIN.
		CConnection *c = findConnection(from);
		if (!c || c->PendingLogin != 0 || c->Closed || c->Held.empty())
			return;
		CHeldMessage held = std::move(c->Held.front());
		c->Held.pop_front();
		NLNET::CMessage msg(std::move(held.Bytes));
		held.Callback(msg, from, *held.Net);
	}
}

// Busy for the LOGINs that waited past the limit, then the waiting ones that
// fit the bounds go to the workers, oldest first.
void serveWaiting()
{
	NLMISC::TTime now = NLMISC::CTime::getLocalTime();
	for (auto it = Waiting.begin(); it != Waiting.end();)
	{
		TLoginJob job = *it;
		if (!jobWanted(job))
			it = Waiting.erase(it);
		else if (now - job->WaitingSince > LoginWaitLimitMs)
		{
			it = Waiting.erase(it);
			// Cleared before the replay, or replayHeld would return at once. jobWanted has just
			// shown that the connection exists.
			findConnection(job->From)->PendingLogin = 0;
			answerLogin(job->From, job->Work.Login, CLoginDecision{BusyText, false}, 0);
			replayHeld(job->From);
			// Replaying may have changed the list: start again.
			it = Waiting.begin();
		}
		else
			++it;
	}
	for (auto it = Waiting.begin(); it != Waiting.end() && QueuedTotal < TotalBound;)
	{
		// A job whose address is at its bound is passed over, so it does not hold up those of
		// other addresses behind it.
		if (fitsBounds((*it)->Host))
		{
			TLoginJob job = *it;
			it = Waiting.erase(it);
			submitJob(job);
		}
		else
			++it;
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
		// prepareLogin fills Work again but is not given the peer's address, so that is kept aside
		// and put back.
		std::string address = job->Work.PeerAddress;
		decision = prepareLogin(login, password, job->Work);
		job->Work.PeerAddress = address;
		if (decision.Refusal.empty())
		{
			// answerFinishedLogins has already uncounted this job, so it is counted again. It
			// skips the bounds test, and its ticket stays pending, so the connection's messages
			// are still held.
			countQueued(job->Host);
			Pool.submit(job);
			return;
		}
	}
	if (decision.AwaitSave)
	{
		// Welcomed once its account is on disk; its messages still wait.
		whenAccountsSaved(decision.AwaitSave,
		                  [job](bool saved)
		                  {
			                  // Settled before the connection is looked at: the account must be
			                  // kept or dropped even if the player has left.
			                  CLoginDecision d = settleNewAccount(job->Work, saved);
			                  if (!jobWanted(job))
				                  return;
			                  findConnection(job->From)->PendingLogin = 0;
			                  answerLogin(job->From, job->Work.Login, d, 0);
			                  replayHeld(job->From);
		                  });
		return;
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
		// The login was accepted but no place was left, so the acceptance turns into a refusal
		// that is not held against the peer.
		decision.Refusal = spectator ? spectatorsFullText() : serverFullText();
		decision.CountsAgainstPeer = false;
	}
	std::string counts;
	if (decision.CountsAgainstPeer)
		counts = noteLoginRefused(from);
	// The login and the reason, never the password.
	nlinfo("Login of '%s' from %s refused: %s%s", escapeForLog(login).c_str(), peerAddressText(from).c_str(),
	       escapeForLog(decision.Refusal).c_str(), counts.c_str());
	NLNET::CMessage answer;
	buildError(answer, decision.Refusal);
	sendMessage(answer, from);
}

bool queueLogin(NLNET::TSockId from, const CLoginWork &work)
{
	std::string host = peerHostText(from);
	// Behind the ones of its address that already wait, in turn.
	bool waits = !fitsBounds(host) || waitingFrom(host);
	// Tested before a ticket is given, so on false the connection has nothing pending and the
	// caller can answer it.
	if (waits && Waiting.size() >= MaxWaitingLogins)
	{
		nlinfo("LOGIN from %s refused: %u LOGINs already wait", peerAddressText(from).c_str(), (uint32)Waiting.size());
		return false;
	}
	TLoginJob job = std::make_shared<CLoginJob>();
	job->Ticket = NextTicket++;
	job->From = from;
	job->Host = host;
	job->Work = work;
	connectionOf(from).PendingLogin = job->Ticket;
	if (waits)
	{
		job->WaitingSince = NLMISC::CTime::getLocalTime();
		Waiting.push_back(job);
	}
	else
		submitJob(job);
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
		// True although nothing was kept: false would let the handler run this message ahead of
		// those already held.
		return true;
	}
	CHeldMessage held;
	// The bytes are copied because the message belongs to the caller; Net stays a plain pointer,
	// so netbase must outlive the held messages.
	held.Bytes.assign(msgin.buffer(), msgin.buffer() + msgin.length());
	held.Callback = callback;
	held.Net = &netbase;
	c->Held.push_back(std::move(held));
	return true;
}

void answerFinishedLogins()
{
	serviceAccountsSaves();
	serveWaiting();
	std::vector<TLoginJob> done = Pool.takeDone();
	for (const TLoginJob &job : done)
	{
		// Uncounted first, whatever becomes of the job: finishJob may return early or count it
		// again for a second hash.
		uncountQueued(job->Host);
		finishJob(job);
	}
	// The finished jobs made room, so waiting ones can start now rather than at the next pass.
	if (!done.empty())
		serveWaiting();
}

void answerAllLogins()
{
	answerFinishedLogins();
	while (QueuedTotal > 0 || !Waiting.empty() || accountsSavesPending())
	{
		// Blocks on the pool only when it has a job to give back; otherwise the saves are what is
		// left to push on.
		if (QueuedTotal > 0)
			Pool.waitForDone();
		else
			flushAccountsSaves();
		answerFinishedLogins();
	}
}

void waitForLoginHashes()
{
	Pool.waitIdle();
}

uint32 loginsWithWorkers()
{
	return QueuedTotal;
}

uint32 loginsWaiting()
{
	return (uint32)Waiting.size();
}

void stopLoginWorkers()
{
	Pool.stop();
	// What was asked for is written: new accounts and the last totals.
	flushAccountsSaves();
	// Jobs dropped by the pool never come back through takeDone, so their counts are cleared here.
	QueuedPerAddress.clear();
	QueuedTotal = 0;
	Waiting.clear();
}

void resetLoginQueue()
{
	stopLoginWorkers();
	PerAddressBound = MaxQueuedLoginsPerAddress;
	TotalBound = MaxQueuedLogins;
}

void setLoginQueueBounds(uint32 perAddress, uint32 total)
{
	// Applies to later tests of the bounds; jobs already with the workers stay there.
	PerAddressBound = perAddress;
	TotalBound = total;
}
