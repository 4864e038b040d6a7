// Internals of the callback server and client: one network thread running
// an asio io_context per callback object, the connections it serves and the
// queue of events handed to update().
#ifndef NL_NET_CORE_H
#define NL_NET_CORE_H

#include "nel/net/callback_net_base.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace NLNET
{
namespace detail
{

struct CNetEvent
{
	enum TType : uint8
	{
		Connection,
		Message,
		Disconnection
	};
	TType Type;
	uint64 Id;
	std::vector<uint8> Data;  // a message's bytes, without the length prefix
};

// Wakes waitNetworkActivity(); cheap when already signalled.
void signalNetworkActivity();

inline TSockId toSockId(uint64 id)
{
	return reinterpret_cast<TSockId>((uintptr_t)id);
}
inline uint64 fromSockId(TSockId s)
{
	return (uint64) reinterpret_cast<uintptr_t>(s);
}

class CNetCore;

class CConnection : public std::enable_shared_from_this<CConnection>
{
public:
	CConnection(CNetCore &core, uint64 id, asio::ip::tcp::socket &&socket, const CInetAddress &peer);

	const uint64 Id;
	const CInetAddress Peer;

	// Network thread.
	void startReading();

	// Any thread. Appends one block (length prefix and message bytes).
	void queue(const CMessage &msg);
	// Any thread: writes what the socket takes now, without blocking.
	void flush();
	// Any thread: closes on the network thread; one disconnection event follows.
	void close(bool byUser);

	// User thread: a received message of that many bytes has been handled.
	void dispatched(size_t bytes);

	bool closed() const { return _Closed.load(std::memory_order_acquire); }
	bool userClosed() const { return _UserClosed.load(std::memory_order_acquire); }

	// Set while the connection waits in the core's list of unflushed output.
	std::atomic<bool> InDirtyList{false};

private:
	enum TWrite
	{
		WriteDone,
		WriteBlocked,
		WriteFailed
	};
	// Blocks at least this large skip the copy into the queue when it is empty.
	static constexpr uint32 WriteThroughSize = 4096;
	TWrite writeSomeLocked();
	void waitWritable();
	void readSome();
	void onRead(const asio::error_code &ec, size_t n);
	bool parseBlocks(std::vector<CNetEvent> &out);
	void closeNow(const char *reason);

	CNetCore &_Core;
	asio::ip::tcp::socket _Socket;
	int _Fd;

	// Network thread only.
	std::vector<uint8> _In;
	size_t _InLen = 0;
	uint32 _ZeroBlocks = 0;
	std::atomic<size_t> _InQueued{0};  // received, not yet handled by update()
	std::atomic<bool> _ReadPaused{false};

	// Guarded by _OutMutex; the descriptor is closed only under it, so no
	// write ever reaches a reused descriptor.
	std::mutex _OutMutex;
	std::vector<uint8> _Out;
	size_t _OutHead = 0;
	bool _WaitingWritable = false;  // the network thread owns the writes
	bool _Dropping = false;         // failed or overflowed: close pending
	std::atomic<bool> _Closed{false};
	std::atomic<bool> _UserClosed{false};
};

class CNetCore
{
public:
	explicit CNetCore(uint32 maxBlockSize);
	~CNetCore();

	const uint32 MaxBlockSize;
	const size_t MaxInputQueue;
	asio::io_context Io;

	// Server side. Throws NLMISC::Exception when the port cannot be bound.
	void listen(uint16 port);
	bool listening() const { return _Listening.load(); }
	uint16 listenPort() const { return _ListenPort; }

	// Client side: blocking connect; returns the new connection's id.
	uint64 connect(const CInetAddress &addr);

	std::shared_ptr<CConnection> find(uint64 id);
	std::vector<std::shared_ptr<CConnection>> all();
	void erase(uint64 id);

	void pushEvents(std::vector<CNetEvent> &events);
	void pushEvent(CNetEvent &&ev);
	// Appends the queued events to out.
	void takeEvents(std::vector<CNetEvent> &out);

	void markDirty(const std::shared_ptr<CConnection> &c);
	void flushDirty();

private:
	void startThread();
	void accept();
	void onAccept(const asio::error_code &ec, asio::ip::tcp::socket socket);
	std::shared_ptr<CConnection> add(asio::ip::tcp::socket &&socket, const CInetAddress &peer);

	asio::executor_work_guard<asio::io_context::executor_type> _Work;
	std::thread _Thread;
	std::unique_ptr<asio::ip::tcp::acceptor> _Acceptor;
	std::unique_ptr<asio::steady_timer> _RetryTimer;
	std::atomic<bool> _Listening{false};
	uint16 _ListenPort = 0;

	std::mutex _ConnMutex;
	std::unordered_map<uint64, std::shared_ptr<CConnection>> _Connections;

	std::mutex _EventMutex;
	std::vector<CNetEvent> _Events;

	std::mutex _DirtyMutex;
	std::vector<std::shared_ptr<CConnection>> _Dirty;
};

}  // namespace detail
}  // namespace NLNET

#endif  // NL_NET_CORE_H
