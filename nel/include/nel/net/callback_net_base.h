// What the callback server and the callback client have in common: message
// callbacks by name, the disconnection callback, update, send and flush.
//
// Network threads only move bytes and queue what they received; every
// callback runs inside update(), on the thread that calls it, in arrival
// order per connection: connection, messages, disconnection.
#ifndef NL_CALLBACK_NET_BASE_H
#define NL_CALLBACK_NET_BASE_H

#include "nel/misc/types_nl.h"
#include "nel/net/inet_address.h"
#include "nel/net/message.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace NLNET
{

// Opaque connection id: never dereferenced, never reused for another
// connection, valid through its disconnection callback.
struct CSockIdOpaque;
typedef CSockIdOpaque *TSockId;
const TSockId InvalidSockId = nullptr;

class CCallbackNetBase;

typedef void (*TMsgCallback)(CMessage &msgin, TSockId from, CCallbackNetBase &netbase);
typedef void (*TNetCallback)(TSockId from, void *arg);

struct TCallbackItem
{
	const char *Key;
	TMsgCallback Callback;
};

// Largest block accepted from a peer unless told otherwise.
const uint32 DefaultMaxBlockSize = 1024 * 1024;
// Bytes that may wait for a peer, beyond what its socket already holds;
// a peer that leaves more unread is dropped rather than stalling the sender.
const uint32 MaxOutputQueueSize = 4 * 1024 * 1024;

// Waits at most maxMs for network activity anywhere in the process (a
// connection, a message, a disconnection queued for update) or for
// wakeUpNetworkWaiters(). True when woken before the time-out.
bool waitNetworkActivity(uint32 maxMs);
// Ends a waitNetworkActivity() at once. Safe in a signal handler.
void wakeUpNetworkWaiters();

namespace detail
{
class CNetCore;
struct CNetEvent;
}  // namespace detail

class CCallbackNetBase
{
public:
	virtual ~CCallbackNetBase();
	CCallbackNetBase(const CCallbackNetBase &) = delete;
	CCallbackNetBase &operator=(const CCallbackNetBase &) = delete;

	// Names match exactly; the first registered match wins.
	void addCallbackArray(const TCallbackItem *callbackArray, sint arraySize);

	void setDisconnectionCallback(TNetCallback cb, void *arg);

	// Runs the callbacks of everything received so far and sends what is
	// queued. With a positive time-out it goes on handling what arrives
	// until that many milliseconds have passed. An exception thrown by a
	// callback leaves update; the events not yet handled stay queued.
	void update(sint32 timeout = 0);

	// Queues a message; never blocks and never runs a callback. Sending to a
	// closed or unknown connection does nothing. The log flag has no effect.
	virtual void send(const CMessage &buffer, TSockId hostid = InvalidSockId, bool log = true) = 0;
	// Writes the queued output now, as far as the socket takes it without blocking.
	virtual void flush(TSockId hostid = InvalidSockId) = 0;
	virtual bool connected() const = 0;
	virtual void disconnect(TSockId hostid = InvalidSockId) = 0;
	// Peer address; invalid for an unknown connection.
	virtual CInetAddress hostAddress(TSockId hostid = InvalidSockId) = 0;

protected:
	explicit CCallbackNetBase(uint32 maxBlockSize);

	void processEvents();
	void dispatch(detail::CNetEvent &ev);

	std::unique_ptr<detail::CNetCore> _Core;

	TNetCallback _ConnectionCallback = nullptr;
	void *_ConnectionCbArg = nullptr;

private:
	std::unordered_map<std::string, TMsgCallback> _Callbacks;
	TNetCallback _DisconnectionCallback = nullptr;
	void *_DisconnectionCbArg = nullptr;
	// Taken from the network threads, not yet handled.
	std::vector<detail::CNetEvent> _Pending;
	size_t _PendingHead = 0;
};

}  // namespace NLNET

#endif  // NL_CALLBACK_NET_BASE_H
