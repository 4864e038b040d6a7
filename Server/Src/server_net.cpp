/*
 * Hands each outgoing message to the test sink if one is set, otherwise to the callback server,
 * and turns connections into address text.
 */
#include "server_net.h"

NLNET::CCallbackServer *Server = nullptr;

namespace
{

TMessageSink Sink = nullptr;

}  // namespace

void sendMessage(NLNET::CMessage &msg, NLNET::TSockId to, bool flush)
{
	if (to == NLNET::InvalidSockId)
		return;
	if (Sink)
	{
		Sink(msg, to, flush);
		return;
	}
	if (!Server)
		return;
	Server->send(msg, to, true);
	if (flush)
		Server->flush(to);
}

void setMessageSink(TMessageSink sink)
{
	Sink = sink;
}

std::string peerAddressText(NLNET::TSockId from)
{
	if (from == NLNET::InvalidSockId)
		return "NULL";
	if (!Server)
		return "unknown";
	NLNET::CInetAddress addr = Server->hostAddress(from);
	return addr.isValid() ? addr.asString() : std::string("unknown");
}

std::string peerHostText(NLNET::TSockId from)
{
	std::string addr = peerAddressText(from);
	// Cuts at the last colon: "host:4000" gives "host", while "NULL" and "unknown" have no colon
	// and come back whole.
	std::string::size_type colon = addr.rfind(':');
	return colon == std::string::npos ? addr : addr.substr(0, colon);
}
