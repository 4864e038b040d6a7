// A TCP client exchanging named messages with one server.
#ifndef NL_CALLBACK_CLIENT_H
#define NL_CALLBACK_CLIENT_H

#include "nel/net/callback_net_base.h"

namespace NLNET
{

class CCallbackClient : public CCallbackNetBase
{
public:
	// maxBlockSize: a larger block from the server drops the connection.
	explicit CCallbackClient(uint32 maxBlockSize = DefaultMaxBlockSize);
	~CCallbackClient() override;

	// Blocks until connected; throws NLMISC::Exception on failure. A client
	// already connected is disconnected first.
	void connect(const CInetAddress &addr);

	// hostid is ignored: there is one connection.
	void send(const CMessage &buffer, TSockId hostid = InvalidSockId, bool log = true) override;
	void flush(TSockId hostid = InvalidSockId) override;
	bool connected() const override;
	// Closes the connection; the disconnection callback follows in update().
	// Nothing sent afterwards goes out.
	void disconnect(TSockId hostid = InvalidSockId) override;
	// The server's address.
	CInetAddress hostAddress(TSockId hostid = InvalidSockId) override;

private:
	uint64 _ConnId = 0;
};

}  // namespace NLNET

#endif  // NL_CALLBACK_CLIENT_H
