/*
 * Copies each message handed to the sink into a global list, in order.
 */
#include "sent_messages.h"

std::vector<CSent> SentMessages;

void captureSent(NLNET::CMessage &msg, NLNET::TSockId to, bool flush)
{
	CSent s;
	s.To = to;
	s.Name = msg.getName();
	s.Bytes.assign(msg.buffer(), msg.buffer() + msg.length());
	s.Flushed = flush;
	SentMessages.push_back(s);
}
