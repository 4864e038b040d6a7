// The server's output captured instead of sent, for the in-process tests.
#ifndef VORLIX_SENT_MESSAGES_H
#define VORLIX_SENT_MESSAGES_H

#include "nel/misc/types_nl.h"
#include "nel/net/callback_net_base.h"
#include "nel/net/message.h"

#include <cstdint>
#include <string>
#include <vector>

// A message as a player received it.
struct CSent
{
	NLNET::TSockId To;
	std::string Name;
	std::vector<uint8> Bytes;  // the whole message, for parsing again
	bool Flushed;

	// An input message positioned after its header.
	NLNET::CMessage input() const { return NLNET::CMessage(Bytes); }
};

extern std::vector<CSent> SentMessages;

// A message sink that appends to SentMessages.
void captureSent(NLNET::CMessage &msg, NLNET::TSockId to, bool flush);

// Connection ids are opaque and never dereferenced; tests make their own.
inline NLNET::TSockId fakeSock(uintptr_t n)
{
	return reinterpret_cast<NLNET::TSockId>(n * 16);
}

#endif
