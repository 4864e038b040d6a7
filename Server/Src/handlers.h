// The server's message handlers and its connection callbacks.
#ifndef VORLIX_HANDLERS_H
#define VORLIX_HANDLERS_H

#include "nel/misc/types_nl.h"
#include "nel/net/callback_net_base.h"

// PING, LOGIN, UPDATE, CHAT, COMMAND and OPEN_CLOSE, for addCallbackArray.
extern NLNET::TCallbackItem CallbackArray[];
extern const uint32 CallbackArraySize;

void cbPing(NLNET::CMessage &msgin, NLNET::TSockId from, NLNET::CCallbackNetBase &netbase);
void cbLogin(NLNET::CMessage &msgin, NLNET::TSockId from, NLNET::CCallbackNetBase &netbase);
void cbUpdate(NLNET::CMessage &msgin, NLNET::TSockId from, NLNET::CCallbackNetBase &netbase);
void cbChat(NLNET::CMessage &msgin, NLNET::TSockId from, NLNET::CCallbackNetBase &netbase);
void cbCommand(NLNET::CMessage &msgin, NLNET::TSockId from, NLNET::CCallbackNetBase &netbase);
void cbOpenClose(NLNET::CMessage &msgin, NLNET::TSockId from, NLNET::CCallbackNetBase &netbase);

// Connection callback: the connection stays unregistered until LOGIN.
void cbConnect(NLNET::TSockId from, void *arg);
// Disconnection callback: removes the player of that connection, if any.
void cbDisconnect(NLNET::TSockId from, void *arg);

#endif
