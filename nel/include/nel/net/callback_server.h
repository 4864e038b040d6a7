// A TCP server exchanging named messages with its clients.
#ifndef NL_CALLBACK_SERVER_H
#define NL_CALLBACK_SERVER_H

#include "nel/net/callback_net_base.h"

namespace NLNET
{

class CCallbackServer : public CCallbackNetBase
{
public:
	// maxBlockSize: a client sending a larger block is disconnected.
	explicit CCallbackServer(uint32 maxBlockSize = DefaultMaxBlockSize);
	~CCallbackServer() override;

	// Listens on every interface (0 picks a free port). Throws
	// NLMISC::Exception when the port cannot be bound.
	void init(uint16 port);

	void setConnectionCallback(TNetCallback cb, void *arg);

	// InvalidSockId sends to every connection.
	void send(const CMessage &buffer, TSockId hostid, bool log = true) override;
	// InvalidSockId flushes every connection.
	void flush(TSockId hostid = InvalidSockId) override;
	// True while listening.
	bool connected() const override;
	// Closes one connection (InvalidSockId: all); its disconnection callback
	// follows in update(), and nothing more is received from it or sent to it.
	void disconnect(TSockId hostid) override;
	CInetAddress hostAddress(TSockId hostid) override;

	// Where the server listens ("0.0.0.0:port").
	CInetAddress listenAddress() const;
};

}  // namespace NLNET

#endif  // NL_CALLBACK_SERVER_H
