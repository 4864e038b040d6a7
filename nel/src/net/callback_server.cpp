/*
 * Serves many connections through one listening core. A socket id picks one connection, while
 * InvalidSockId makes send, flush and disconnect act on all the core holds; an unknown id is
 * ignored. The broadcast loops walk a snapshot of shared pointers, so connections may come and go
 * meanwhile.
 */
#include "nel/net/callback_server.h"

#include "net_core.h"

#include "nel/misc/debug.h"

namespace NLNET
{

using detail::fromSockId;

CCallbackServer::CCallbackServer(uint32 maxBlockSize) : CCallbackNetBase(maxBlockSize) {}

CCallbackServer::~CCallbackServer() = default;

void CCallbackServer::init(uint16 port)
{
	_Core->listen(port);
}

void CCallbackServer::setConnectionCallback(TNetCallback cb, void *arg)
{
	_ConnectionCallback = cb;
	_ConnectionCbArg = arg;
}

void CCallbackServer::send(const CMessage &buffer, TSockId hostid, bool /* log */)
{
	if (buffer.getName().empty())
	{
		nlwarning("LNET: a message without a name is not sent");
		return;
	}
	if (hostid == InvalidSockId)
	{
		for (auto &c : _Core->all())
			c->queue(buffer);
	}
	else if (auto c = _Core->find(fromSockId(hostid)))
		c->queue(buffer);
}

void CCallbackServer::flush(TSockId hostid)
{
	if (hostid == InvalidSockId)
	{
		for (auto &c : _Core->all())
			c->flush();
	}
	else if (auto c = _Core->find(fromSockId(hostid)))
		c->flush();
}

bool CCallbackServer::connected() const
{
	// Tells whether the server listens, not whether a client is there.
	return _Core->listening();
}

void CCallbackServer::disconnect(TSockId hostid)
{
	auto closeOne = [](const std::shared_ptr<detail::CConnection> &c)
	{
		if (c->userClosed() || c->closed())
			return;
		// Hands the socket what is still queued, since the close that follows does not wait for
		// it.
		c->flush();
		c->close(true);
	};
	if (hostid == InvalidSockId)
	{
		for (auto &c : _Core->all())
			closeOne(c);
	}
	else if (auto c = _Core->find(fromSockId(hostid)))
		closeOne(c);
}

CInetAddress CCallbackServer::hostAddress(TSockId hostid)
{
	auto c = _Core->find(fromSockId(hostid));
	return c ? c->Peer : CInetAddress();
}

CInetAddress CCallbackServer::listenAddress() const
{
	// The port is the one really bound, which matters when init() was given 0 and the system
	// chose.
	return CInetAddress::fromIPv4(0, _Core->listenPort());
}

}  // namespace NLNET
