// The client's connection to the server: connect and log in, the per-frame
// delivery of received messages, the four senders and the ten handlers.
// Everything runs on the window thread.
#ifndef VORLIX_CLIENT_NETWORK_H
#define VORLIX_CLIENT_NETWORK_H

#include "player.h"

#include "nel/misc/types_nl.h"
#include "nel/net/callback_client.h"

#include <string>

// Null until a connection is made, and again after a failed attempt.
extern NLNET::CCallbackClient *vxClient;

const sint vxCallbackCount = 10;
extern const NLNET::TCallbackItem vxCallbackArray[vxCallbackCount];

// Connects to ServerHost and sends LOGIN with Login and Password as the
// configuration holds them now. False with the reason in error.
bool vxConnect(std::string &error);
// Runs the handlers of what arrived since the last call; a lost connection
// ends the program.
void vxUpdate();
// Registers the handlers of vxCallbackArray on the client, each behind the
// recorder, which sees every message first.
void vxAddCallbacks(NLNET::CCallbackClient &client);
// Hands a received message to the handler vxCallbackArray names for it;
// false when none has its name.
bool vxDispatch(NLNET::CMessage &msgin, NLNET::TSockId from, NLNET::CCallbackNetBase &netbase);
// Disconnects and deletes the client, so that the program can end cleanly.
void vxRelease();

// In a replay nothing is sent; a spectator sends no UPDATE and no OPEN_CLOSE.
void vxSendUpdate(uint8 id, float a, float b, float c);
void vxSendCommand(const std::string &commandLine);
void vxSendOpenClose();
// A PING, whose answer measures the round trip; false when not connected.
bool vxSendPing();
// "/x" goes as the command x, anything else as a chat line.
void vxSendChat(const std::string &line);

// A new player's colour, by the two low bits of its id.
Color playerColor(uint8 id);

// The handlers throw NLMISC::EStream on a payload they cannot read.
void onUpdate(NLNET::CMessage &msgin, NLNET::TSockId from, NLNET::CCallbackNetBase &netbase);
void onLogin(NLNET::CMessage &msgin, NLNET::TSockId from, NLNET::CCallbackNetBase &netbase);
void onLogout(NLNET::CMessage &msgin, NLNET::TSockId from, NLNET::CCallbackNetBase &netbase);
void onError(NLNET::CMessage &msgin, NLNET::TSockId from, NLNET::CCallbackNetBase &netbase);
void onOpenClose(NLNET::CMessage &msgin, NLNET::TSockId from, NLNET::CCallbackNetBase &netbase);
void onStartSession(NLNET::CMessage &msgin, NLNET::TSockId from, NLNET::CCallbackNetBase &netbase);
void onEndSession(NLNET::CMessage &msgin, NLNET::TSockId from, NLNET::CCallbackNetBase &netbase);
void onDebug(NLNET::CMessage &msgin, NLNET::TSockId from, NLNET::CCallbackNetBase &netbase);
void onPing(NLNET::CMessage &msgin, NLNET::TSockId from, NLNET::CCallbackNetBase &netbase);
void onChat(NLNET::CMessage &msgin, NLNET::TSockId from, NLNET::CCallbackNetBase &netbase);

#endif
