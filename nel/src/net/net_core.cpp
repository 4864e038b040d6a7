/*
 * Moves length-prefixed messages over TCP between calling threads and one network thread per core.
 * The network thread accepts, reads and closes; it cuts the received bytes into blocks and queues
 * them as events, which the caller collects with takeEvents(). Outgoing messages gather in a
 * buffer per connection, which flushDirty() writes from the caller's thread; if the socket stops
 * taking data, the network thread finishes the job. Output buffers, events, connections and the
 * dirty list each have their own mutex, and an eventfd shared by all cores wakes a caller in
 * waitNetworkActivity().
 */
#include "net_core.h"

#include "nel/misc/debug.h"

#include <asio/post.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace NLNET
{

namespace
{

// Stays -1 until activityFd() has run, so wakeUpNetworkWaiters() can test for the descriptor
// without creating it.
std::atomic<int> ActivityFd{-1};
std::atomic<bool> ActivityPending{false};
// Shared by all cores in the process and starting at 1, so 0 is not handed out as an id.
std::atomic<uint64> NextConnectionId{1};

int activityFd()
{
	// A static initializer runs once even when several threads arrive together.
	static const int fd = []
	{
		int f = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
		ActivityFd.store(f);
		return f;
	}();
	return fd;
}

const size_t ReadChunk = 64 * 1024;
const size_t MinReadRoom = 4096;
// A peer sending many zero-length blocks gets this many warnings, then silence.
const uint32 MaxZeroBlockWarnings = 10;
// Received bytes that may wait for update() before a connection stops reading.
const size_t MinInputQueue = 8 * 1024 * 1024;

uint32 getBE32(const uint8 *p)
{
	return ((uint32)p[0] << 24) | ((uint32)p[1] << 16) | ((uint32)p[2] << 8) | (uint32)p[3];
}

}  // namespace

bool waitNetworkActivity(uint32 maxMs)
{
	int fd = activityFd();
	if (fd < 0)
	{
		NLMISC::nlSleep(maxMs);
		return false;
	}
	pollfd p;
	p.fd = fd;
	p.events = POLLIN;
	p.revents = 0;
	int r = ::poll(&p, 1, (int)maxMs);
	bool woke = r > 0;
	if (woke)
	{
		uint64 v;
		// One read resets the counter to zero, so any number of earlier wake-ups ends a single
		// wait.
		ssize_t n = ::read(fd, &v, sizeof(v));
		(void)n;
	}
	// Events queued after this point signal again; those queued before are
	// handled by the update that follows the wait.
	ActivityPending.store(false, std::memory_order_release);
	return woke;
}

void wakeUpNetworkWaiters()
{
	int fd = ActivityFd.load();
	if (fd < 0)
		return;  // nobody has waited yet
	// Written without asking ActivityPending, so a signal already noted there cannot suppress this
	// wake-up.
	uint64 one = 1;
	ssize_t n = ::write(fd, &one, sizeof(one));
	(void)n;
}

namespace detail
{

void signalNetworkActivity()
{
	// Only the call that turns the flag from false to true writes: a thousand events between two
	// waits cost one system call.
	if (!ActivityPending.exchange(true, std::memory_order_acq_rel))
	{
		uint64 one = 1;
		ssize_t n = ::write(activityFd(), &one, sizeof(one));
		(void)n;
	}
}

// ---------------------------------------------------------------- connection

CConnection::CConnection(CNetCore &core, uint64 id, asio::ip::tcp::socket &&socket, const CInetAddress &peer)
    : Id(id), Peer(peer), _Core(core), _Socket(std::move(socket)), _Fd(_Socket.native_handle())
{
}

// Puts the message behind a four-byte big-endian length, or drops the connection if its backlog
// would pass the bound. The verdict is reached under _OutMutex and carried out after it is
// released.
void CConnection::queue(const CMessage &msg)
{
	const uint32 len = msg.length();
	enum
	{
		Queued,
		Overflow,
		Failed
	} outcome = Queued;
	size_t pending = 0;
	{
		std::lock_guard<std::mutex> lock(_OutMutex);
		// After disconnect() the close is only posted: a flush could still
		// carry this out before it.
		if (_Closed.load() || _Dropping || userClosed())
			return;
		// Bytes before _OutHead are already sent but not yet erased, so they do not count as
		// waiting.
		pending = _Out.size() - _OutHead;
		// A burst over the bound is not yet a stalled peer: give the socket
		// what it takes now before judging.
		if (pending > 0 && pending + 4 + len > MaxOutputQueueSize && !_WaitingWritable)
		{
			if (writeSomeLocked() == WriteFailed)
				outcome = Failed;
			pending = _Out.size() - _OutHead;
		}
		// A message larger than the bound still goes out on an empty queue.
		if (outcome == Queued && pending > 0 && pending + 4 + len > MaxOutputQueueSize)
			outcome = Overflow;
		// Makes later queue() and flush() calls return at once while the posted close is still on
		// its way.
		if (outcome != Queued)
			_Dropping = true;
		else if (pending == 0 && !_WaitingWritable && len >= WriteThroughSize)
		{
			// A large block on an empty queue goes out from the message's own
			// bytes; only what the socket does not take now is copied.
			uint8 prefix[4] = {(uint8)(len >> 24), (uint8)(len >> 16), (uint8)(len >> 8), (uint8)len};
			// Prefix and body leave in one call without being joined first. The const_cast is
			// needed because iovec has no const pointer; sendmsg only reads.
			iovec iov[2] = {{prefix, 4}, {const_cast<uint8 *>(msg.buffer()), len}};
			msghdr mh{};
			mh.msg_iov = iov;
			mh.msg_iovlen = 2;
			// MSG_DONTWAIT keeps the caller from blocking with the mutex held, and MSG_NOSIGNAL
			// turns a broken pipe into an error instead of a signal that would end the process.
			ssize_t n;
			do
				n = ::sendmsg(_Fd, &mh, MSG_DONTWAIT | MSG_NOSIGNAL);
			while (n < 0 && errno == EINTR);
			if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
			{
				_Dropping = true;
				outcome = Failed;
			}
			else
			{
				// With sent = 2, the last two prefix bytes and the whole body are kept; with sent
				// = 1004, the body from byte 1000 on.
				size_t sent = n < 0 ? 0 : (size_t)n;
				if (sent == 4 + (size_t)len)
					return;
				_Out.clear();
				_OutHead = 0;
				if (sent < 4)
					_Out.insert(_Out.end(), prefix + sent, prefix + 4);
				size_t from = sent < 4 ? 0 : sent - 4;
				_Out.insert(_Out.end(), msg.buffer() + from, msg.buffer() + len);
			}
		}
		else
		{
			// Sent bytes are erased only when nothing waits or they fill at least half the buffer,
			// so little data is moved per byte sent: with 600 of 1000 sent, 400 move; with 100
			// sent, nothing does.
			if (_OutHead > 0 && (pending == 0 || _OutHead >= _Out.size() / 2))
			{
				_Out.erase(_Out.begin(), _Out.begin() + (ptrdiff_t)_OutHead);
				_OutHead = 0;
			}
			uint8 prefix[4] = {(uint8)(len >> 24), (uint8)(len >> 16), (uint8)(len >> 8), (uint8)len};
			_Out.insert(_Out.end(), prefix, prefix + 4);
			_Out.insert(_Out.end(), msg.buffer(), msg.buffer() + len);
		}
	}
	if (outcome == Overflow)
		nlwarning("LNET: %s does not read its messages (%u bytes waiting), disconnecting it", Peer.asString().c_str(),
		          (uint)pending);
	if (outcome != Queued)
	{
		close(false);
		return;
	}
	// The flag keeps a connection in the dirty list once, however many messages are queued before
	// the next flush.
	if (!InDirtyList.exchange(true))
		_Core.markDirty(shared_from_this());
}

// Needs _OutMutex held. _OutHead advances by what the socket took, so after a partial write the
// next call resumes at the first unsent byte.
CConnection::TWrite CConnection::writeSomeLocked()
{
	while (_OutHead < _Out.size())
	{
		ssize_t n = ::send(_Fd, _Out.data() + _OutHead, _Out.size() - _OutHead, MSG_DONTWAIT | MSG_NOSIGNAL);
		if (n > 0)
		{
			_OutHead += (size_t)n;
			continue;
		}
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
			return WriteBlocked;
		return WriteFailed;
	}
	_Out.clear();
	_OutHead = 0;
	return WriteDone;
}

void CConnection::flush()
{
	TWrite r;
	{
		std::lock_guard<std::mutex> lock(_OutMutex);
		// While _WaitingWritable is set the network thread does the writing, and it also drains
		// whatever is queued meanwhile.
		if (_Closed.load() || _Dropping || _WaitingWritable)
			return;
		r = writeSomeLocked();
		if (r == WriteBlocked)
			_WaitingWritable = true;
		else if (r == WriteFailed)
			_Dropping = true;
	}
	if (r == WriteBlocked)
	{
		// The wait is armed on the network thread, which runs the socket's other asio operations.
		auto self = shared_from_this();
		asio::post(_Core.Io, [self] { self->waitWritable(); });
	}
	else if (r == WriteFailed)
		close(false);
}

void CConnection::waitWritable()
{
	if (closed())
		return;
	// The handler's copy keeps the connection alive while the wait is pending, even if the core
	// has erased it.
	auto self = shared_from_this();
	_Socket.async_wait(asio::socket_base::wait_write,
	                   [self](const asio::error_code &ec)
	                   {
		                   if (ec || self->closed())
			                   return;
		                   TWrite r;
		                   {
			                   // The flag falls under the same lock that found the buffer empty,
			                   // so a message queued next is sure to be flushed the normal way.
			                   std::lock_guard<std::mutex> lock(self->_OutMutex);
			                   r = self->writeSomeLocked();
			                   if (r == WriteDone)
				                   self->_WaitingWritable = false;
			                   else if (r == WriteFailed)
				                   self->_Dropping = true;
		                   }
		                   if (r == WriteBlocked)
			                   self->waitWritable();
		                   else if (r == WriteFailed)
			                   self->closeNow("write failed");
	                   });
}

void CConnection::close(bool byUser)
{
	// Takes effect at once, ahead of the posted close, so connected() turns false and dispatch()
	// delivers no more messages.
	if (byUser)
		_UserClosed.store(true, std::memory_order_release);
	auto self = shared_from_this();
	asio::post(_Core.Io, [self] { self->closeNow(nullptr); });
}

void CConnection::closeNow(const char *reason)
{
	{
		// flush() and queue() write to the raw descriptor under this lock; closing without it
		// could let them write to a descriptor already reused. The check makes a second close do
		// nothing, so there is one Disconnection event per connection.
		std::lock_guard<std::mutex> lock(_OutMutex);
		if (_Closed.load())
			return;
		_Closed.store(true, std::memory_order_release);
		asio::error_code ec;
		_Socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
		_Socket.close(ec);
	}
	if (reason)
		nlinfo("LNET: connection %s closed: %s", Peer.asString().c_str(), reason);
	else
		nlinfo("LNET: connection %s closed", Peer.asString().c_str());
	_Core.pushEvent(CNetEvent{CNetEvent::Disconnection, Id, {}});
}

void CConnection::startReading()
{
	_In.resize(ReadChunk);
	readSome();
}

void CConnection::readSome()
{
	// Keeps at least 4096 bytes free for a read: with 62000 of 65536 filled, 3536 are left and the
	// buffer grows to 127536. Resizing may move the buffer, which is allowed only because no read
	// is pending here.
	if (_In.size() - _InLen < MinReadRoom)
		_In.resize(_InLen + ReadChunk);
	auto self = shared_from_this();
	_Socket.async_read_some(asio::buffer(_In.data() + _InLen, _In.size() - _InLen),
	                        [self](const asio::error_code &ec, size_t n) { self->onRead(ec, n); });
}

void CConnection::onRead(const asio::error_code &ec, size_t n)
{
	if (closed())
		return;
	if (ec)
	{
		closeNow(ec == asio::error::eof ? "closed by the peer" : ec.message().c_str());
		return;
	}
	_InLen += n;
	std::vector<CNetEvent> events;
	bool ok = parseBlocks(events);
	size_t bytes = 0;
	for (const CNetEvent &e : events)
		bytes += e.Data.size();
	// Counted before the events are published; otherwise dispatched() could subtract first and
	// wrap the unsigned count.
	_InQueued.fetch_add(bytes);
	if (!events.empty())
		_Core.pushEvents(events);
	// Blocks that came before the oversized one are already queued, so they are still delivered
	// ahead of the disconnection.
	if (!ok)
	{
		closeNow("block over the size limit");
		return;
	}
	// While update() lags this far behind, stop reading: the peer waits in
	// TCP instead of filling memory here.
	if (_InQueued.load() > _Core.MaxInputQueue)
	{
		_ReadPaused.store(true);
		if (_InQueued.load() > _Core.MaxInputQueue)
			return;  // dispatched() resumes
		// Whoever clears the flag issues the next read: dispatched() may have
		// cleared it (and posted a read) since it was set, and two reads at
		// once would interleave the stream.
		if (!_ReadPaused.exchange(false))
			return;
	}
	readSome();
}

void CConnection::dispatched(size_t bytes)
{
	// fetch_sub returns the old value, hence the second subtraction. Reading resumes only at half
	// the limit, so it does not stop and start around each message.
	size_t left = _InQueued.fetch_sub(bytes) - bytes;
	if (left <= _Core.MaxInputQueue / 2 && _ReadPaused.exchange(false))
	{
		auto self = shared_from_this();
		asio::post(_Core.Io,
		           [self]
		           {
			           if (!self->closed())
				           self->readSome();
		           });
	}
}

// Cuts complete blocks out of _In and leaves an incomplete one for the next read: 0 0 0 3 a b c 0
// 0 yields one three-byte event and keeps two bytes. Returns false only for a block over the
// limit.
bool CConnection::parseBlocks(std::vector<CNetEvent> &out)
{
	size_t pos = 0;
	bool ok = true;
	size_t need = 0;
	while (_InLen - pos >= 4)
	{
		uint32 len = getBE32(_In.data() + pos);
		if (len == 0)
		{
			if (_ZeroBlocks < MaxZeroBlockWarnings)
				nlwarning("LNET: zero-length block from %s skipped", Peer.asString().c_str());
			else if (_ZeroBlocks == MaxZeroBlockWarnings)
				nlwarning("LNET: more zero-length blocks from %s, skipped silently", Peer.asString().c_str());
			++_ZeroBlocks;
			pos += 4;
			continue;
		}
		// Judged by the length alone, before the buffer grows to hold the block.
		if (len > _Core.MaxBlockSize)
		{
			nlwarning("LNET: block of %u bytes from %s is over the limit of %u bytes, dropping the connection", len,
			          Peer.asString().c_str(), _Core.MaxBlockSize);
			ok = false;
			break;
		}
		if (_InLen - pos - 4 < len)
		{
			need = 4 + (size_t)len;
			break;
		}
		const uint8 *p = _In.data() + pos + 4;
		out.push_back(CNetEvent{CNetEvent::Message, Id, std::vector<uint8>(p, p + len)});
		pos += 4 + (size_t)len;
	}
	if (pos > 0)
	{
		std::memmove(_In.data(), _In.data() + pos, _InLen - pos);
		_InLen -= pos;
	}
	// Done after the move has put the incomplete block at offset 0, so one resize makes room for
	// all of it.
	if (need > _In.size())
		_In.resize(need);
	return ok;
}

// ---------------------------------------------------------------------- core

CNetCore::CNetCore(uint32 maxBlockSize)
    : MaxBlockSize(maxBlockSize), MaxInputQueue(std::max<size_t>(MinInputQueue, 2 * (size_t)maxBlockSize)),
      _Work(asio::make_work_guard(Io))
{
	activityFd();
}

CNetCore::~CNetCore()
{
	// Run through Io so that closing does not race with handlers on the network thread. Each
	// close() posts a further handler, which still runs before Io is out of work.
	asio::post(Io,
	           [this]
	           {
		           asio::error_code ec;
		           if (_Acceptor)
			           _Acceptor->close(ec);
		           if (_RetryTimer)
			           _RetryTimer->cancel();
		           for (auto &c : all())
			           c->close(false);
	           });
	// Without the guard, run() returns once the last handler is done. A core that never started
	// its thread runs the posted handlers right here instead.
	_Work.reset();
	if (_Thread.joinable())
		_Thread.join();
	else
		Io.run();
	std::lock_guard<std::mutex> lock(_ConnMutex);
	// Sockets, acceptor and timer refer to Io, so they are released while it still exists.
	_Connections.clear();
	_Dirty.clear();
	_Acceptor.reset();
	_RetryTimer.reset();
}

void CNetCore::startThread()
{
	// Both listen() and connect() call this; the second call finds the thread running.
	if (_Thread.joinable())
		return;
	_Thread = std::thread(
	    [this]
	    {
		    for (;;)
		    {
			    try
			    {
				    // Returns normally only after the work guard is gone. An exception from a
				    // handler leaves run(), and the loop enters it again for the remaining
				    // handlers.
				    Io.run();
				    return;
			    }
			    catch (const std::exception &e)
			    {
				    nlwarning("LNET: network thread: %s", e.what());
			    }
		    }
	    });
}

void CNetCore::listen(uint16 port)
{
	if (_Acceptor)
		throw NLMISC::Exception("Socket error: the server already listens on port %u", (uint)_ListenPort);
	asio::ip::tcp::endpoint ep(asio::ip::address_v4::any(), port);
	// Stays local until every step has succeeded, so a failed listen() leaves the core as it was
	// and may be tried again.
	auto acc = std::make_unique<asio::ip::tcp::acceptor>(Io);
	asio::error_code ec;
	acc->open(ep.protocol(), ec);
	if (!ec)
		acc->set_option(asio::socket_base::reuse_address(true), ec);
	if (!ec)
		acc->bind(ep, ec);
	if (!ec)
		acc->listen(asio::socket_base::max_listen_connections, ec);
	if (ec)
		throw NLMISC::Exception("Socket error: Unable to listen on port %u (%s)", (uint)port, ec.message().c_str());
	// Read back from the socket, because for port 0 the system picks one.
	_ListenPort = acc->local_endpoint(ec).port();
	_Acceptor = std::move(acc);
	_RetryTimer = std::make_unique<asio::steady_timer>(Io);
	_Listening.store(true);
	// Posted only after the acceptor and timer are in place, since accept() and its error path use
	// them.
	asio::post(Io, [this] { accept(); });
	startThread();
	nlinfo("LNET: server listening on port %u", (uint)_ListenPort);
}

void CNetCore::accept()
{
	_Acceptor->async_accept([this](const asio::error_code &ec, asio::ip::tcp::socket socket)
	                        { onAccept(ec, std::move(socket)); });
}

void CNetCore::onAccept(const asio::error_code &ec, asio::ip::tcp::socket socket)
{
	// The acceptor was closed by the destructor; not accepting again lets Io run out of work.
	if (ec == asio::error::operation_aborted || !_Acceptor->is_open())
		return;
	if (ec)
	{
		// Out of descriptors, typically: try again shortly instead of spinning.
		nlwarning("LNET: accept failed: %s", ec.message().c_str());
		_RetryTimer->expires_after(std::chrono::milliseconds(100));
		_RetryTimer->async_wait(
		    [this](const asio::error_code &e)
		    {
			    if (!e)
				    accept();
		    });
		return;
	}
	asio::error_code e2;
	asio::ip::tcp::endpoint remote = socket.remote_endpoint(e2);
	// A peer that has already gone has no remote endpoint; it is skipped without an event and
	// accepting goes on.
	if (!e2)
	{
		socket.set_option(asio::ip::tcp::no_delay(true), e2);
		CInetAddress peer = CInetAddress::fromIPv4(remote.address().to_v4().to_uint(), remote.port());
		auto c = add(std::move(socket), peer);
		// Pushed before reading starts, so the connection event precedes the first message of the
		// same id.
		pushEvent(CNetEvent{CNetEvent::Connection, c->Id, {}});
		nlinfo("LNET: new connection from %s", peer.asString().c_str());
		c->startReading();
	}
	accept();
}

// Blocks until the connection stands or throws. No Connection event is pushed; the returned id is
// the caller's only notice.
uint64 CNetCore::connect(const CInetAddress &addr)
{
	if (!addr.isValid())
		throw NLMISC::Exception("Socket error: Connection to an invalid address failed");
	asio::ip::tcp::socket s(Io);
	asio::ip::tcp::endpoint ep(asio::ip::address_v4(addr.internalIPAddress()), addr.port());
	asio::error_code ec;
	s.connect(ep, ec);
	if (ec)
		throw NLMISC::Exception("Socket error: Connection to " + addr.asString() + " failed (" + ec.message() + ")");
	s.set_option(asio::ip::tcp::no_delay(true), ec);
	auto c = add(std::move(s), addr);
	startThread();
	asio::post(Io, [c] { c->startReading(); });
	nlinfo("LNET: connected to %s", addr.asString().c_str());
	return c->Id;
}

std::shared_ptr<CConnection> CNetCore::add(asio::ip::tcp::socket &&socket, const CInetAddress &peer)
{
	uint64 id = NextConnectionId.fetch_add(1);
	auto c = std::make_shared<CConnection>(*this, id, std::move(socket), peer);
	std::lock_guard<std::mutex> lock(_ConnMutex);
	_Connections.emplace(id, c);
	return c;
}

std::shared_ptr<CConnection> CNetCore::find(uint64 id)
{
	std::lock_guard<std::mutex> lock(_ConnMutex);
	auto it = _Connections.find(id);
	return it == _Connections.end() ? nullptr : it->second;
}

// Returns a copy, so callers can flush or close without holding _ConnMutex, and each pointer keeps
// its connection alive meanwhile.
std::vector<std::shared_ptr<CConnection>> CNetCore::all()
{
	std::lock_guard<std::mutex> lock(_ConnMutex);
	std::vector<std::shared_ptr<CConnection>> r;
	r.reserve(_Connections.size());
	for (auto &kv : _Connections)
		r.push_back(kv.second);
	return r;
}

void CNetCore::erase(uint64 id)
{
	// Has to be declared before the lock, as locals are destroyed in reverse order.
	std::shared_ptr<CConnection> keep;  // released outside the lock
	std::lock_guard<std::mutex> lock(_ConnMutex);
	auto it = _Connections.find(id);
	if (it != _Connections.end())
	{
		keep = std::move(it->second);
		_Connections.erase(it);
	}
}

void CNetCore::pushEvents(std::vector<CNetEvent> &events)
{
	{
		std::lock_guard<std::mutex> lock(_EventMutex);
		if (_Events.empty())
			_Events.swap(events);
		else
			for (auto &e : events)
				_Events.push_back(std::move(e));
	}
	// Signalled once the events are in the queue, so a woken caller finds them.
	signalNetworkActivity();
}

void CNetCore::pushEvent(CNetEvent &&ev)
{
	{
		std::lock_guard<std::mutex> lock(_EventMutex);
		_Events.push_back(std::move(ev));
	}
	signalNetworkActivity();
}

void CNetCore::takeEvents(std::vector<CNetEvent> &out)
{
	std::lock_guard<std::mutex> lock(_EventMutex);
	// Swapping avoids moving events one by one; when out still holds earlier events, the new ones
	// go behind them to keep the order.
	if (out.empty())
		out.swap(_Events);
	else
	{
		for (auto &e : _Events)
			out.push_back(std::move(e));
		_Events.clear();
	}
}

void CNetCore::markDirty(const std::shared_ptr<CConnection> &c)
{
	std::lock_guard<std::mutex> lock(_DirtyMutex);
	_Dirty.push_back(c);
}

void CNetCore::flushDirty()
{
	std::vector<std::shared_ptr<CConnection>> dirty;
	{
		std::lock_guard<std::mutex> lock(_DirtyMutex);
		if (_Dirty.empty())
			return;
		// Taken out in one step, so flush() runs without _DirtyMutex and other threads can go on
		// marking connections.
		dirty.swap(_Dirty);
	}
	for (auto &c : dirty)
	{
		// Cleared before the flush: a message queued meanwhile lists the connection again. The
		// other way round, it could stay in the buffer with nobody to flush it.
		c->InDirtyList.store(false);
		c->flush();
	}
}

}  // namespace detail
}  // namespace NLNET
