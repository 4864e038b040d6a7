/*
 * Keeps the connected spectators in one file-local vector, in order of arrival, and finds them by
 * connection with a linear walk. addSpectator stores the entry, then replays the present state to
 * the newcomer through one reused message. No lock guards the vector, so two threads must not call
 * in here at once.
 */
#include "spectators.h"

#include "log_escape.h"
#include "protocol.h"
#include "registry.h"
#include "server_net.h"

#include "nel/misc/common.h"
#include "nel/misc/debug.h"

#include <vector>

namespace
{

std::vector<CSpectator> Spectators;

}  // namespace

bool addSpectator(const std::string &name, NLNET::TSockId from, uint32 totalScore)
{
	// Tested before the push: with 31 present one more gets in, with 32 the newcomer is refused.
	if (from == NLNET::InvalidSockId || Spectators.size() >= MaxSpectators)
		return false;
	nlwarning("*** New spectator '%s' connected from '%s'", escapeForLog(name).c_str(), peerAddressText(from).c_str());
	Spectators.push_back(CSpectator{from, name});

	// The players present, as a newcomer learns them; the lock keeps the
	// list from changing under the walk.
	TClientsAccess clients(&Clients);
	NLNET::CMessage msg;
	buildLoginSelf(msg, SpectatorPlayerId, totalScore);
	sendMessage(msg, from);
	buildChat(msg, WelcomeLine);
	sendMessage(msg, from);
	for (Client *c : clients.value())
	{
		buildLoginOther(msg, c->Id, c->Name, c->TotalScore);
		sendMessage(msg, from);
	}
	return true;
}

void removeSpectator(NLNET::TSockId from)
{
	for (auto it = Spectators.begin(); it != Spectators.end(); ++it)
	{
		if (it->From == from)
		{
			nlwarning("*** Spectator '%s' disconnected", escapeForLog(it->Name).c_str());
			// Erasing invalidates the iterator, so the walk must end here.
			Spectators.erase(it);
			return;
		}
	}
}

// The pointer leads into the vector: do not keep it across an add or a remove.
const CSpectator *findSpectator(NLNET::TSockId from)
{
	for (const CSpectator &s : Spectators)
		if (s.From == from)
			return &s;
	return nullptr;
}

uint32 spectatorCount()
{
	return (uint32)Spectators.size();
}

void sendToSpectators(NLNET::CMessage &msg, bool flush)
{
	for (const CSpectator &s : Spectators)
		sendMessage(msg, s.From, flush);
}

void clearSpectators()
{
	Spectators.clear();
}

std::string spectatorsFullText()
{
	return "Server full, " + NLMISC::toString(MaxSpectators) + " spectators connected";
}
