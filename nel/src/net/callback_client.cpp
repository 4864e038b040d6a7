/*
 * Drives a single connection, known only by its id in the core and looked up afresh on each call,
 * so send and flush do nothing once the core has erased it.
 */
#include "nel/net/callback_client.h"

#include "net_core.h"

#include "nel/misc/debug.h"

namespace NLNET
{

CCallbackClient::CCallbackClient(uint32 maxBlockSize) : CCallbackNetBase(maxBlockSize) {}

CCallbackClient::~CCallbackClient() = default;

void CCallbackClient::connect(const CInetAddress &addr)
{
	if (connected())
		disconnect();
	_ConnId = _Core->connect(addr);
}

void CCallbackClient::send(const CMessage &buffer, TSockId /* hostid */, bool /* log */)
{
	if (buffer.getName().empty())
	{
		nlwarning("LNET: a message without a name is not sent");
		return;
	}
	if (auto c = _Core->find(_ConnId))
		c->queue(buffer);
}

void CCallbackClient::flush(TSockId /* hostid */)
{
	if (auto c = _Core->find(_ConnId))
		c->flush();
}

bool CCallbackClient::connected() const
{
	// A closed connection stays in the core until its disconnection event is dispatched, so
	// finding it does not mean it is open.
	auto c = _Core->find(_ConnId);
	return c && !c->closed() && !c->userClosed();
}

void CCallbackClient::disconnect(TSockId /* hostid */)
{
	auto c = _Core->find(_ConnId);
	if (!c || c->userClosed() || c->closed())
		return;
	// Must precede close(): afterwards the socket goes away, and bytes it has not taken may be
	// lost.
	c->flush();
	c->close(true);
}

CInetAddress CCallbackClient::hostAddress(TSockId /* hostid */)
{
	auto c = _Core->find(_ConnId);
	return c ? c->Peer : CInetAddress();
}

}  // namespace NLNET
