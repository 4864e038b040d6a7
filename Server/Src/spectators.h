// Spectators: logins listed in the configuration's `Spectators`, joined
// without a ball. They receive what every player with a connection receives
// but their own ball's DEBUG, are in no UPDATE, no END_SESSION and no
// session count, and the players are not told of them. Their own LOGIN
// carries SpectatorPlayerId, which no player holds. Service thread only.
#ifndef VORLIX_SPECTATORS_H
#define VORLIX_SPECTATORS_H

#include "nel/misc/types_nl.h"
#include "nel/net/callback_net_base.h"
#include "nel/net/message.h"

#include <string>

struct CSpectator
{
	NLNET::TSockId From;
	std::string Name;
};

// Spectators do not take start points; this keeps their number bounded.
const uint32 MaxSpectators = 32;

// Registers the connection as a spectator and sends it the self LOGIN with
// SpectatorPlayerId and its total, the welcome line and one LOGIN per
// registered player. False, sending nothing, when MaxSpectators are in.
bool addSpectator(const std::string &name, NLNET::TSockId from, uint32 totalScore);
// Nothing when the connection is no spectator's.
void removeSpectator(NLNET::TSockId from);
const CSpectator *findSpectator(NLNET::TSockId from);
uint32 spectatorCount();
// To every spectator, in the order they came.
void sendToSpectators(NLNET::CMessage &msg, bool flush = false);
// Drops every spectator without a word (tests).
void clearSpectators();

// "Server full, N spectators connected".
std::string spectatorsFullText();

#endif
