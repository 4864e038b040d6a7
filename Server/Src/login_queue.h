// LOGINs whose hash runs on a small pool of worker threads, so that a burst
// of them does not stall the tick. The tests of a LOGIN still run in their
// order on the service thread, under the "clients" lock, once its hash is
// done; until it is answered, the connection's later messages wait.
#ifndef VORLIX_LOGIN_QUEUE_H
#define VORLIX_LOGIN_QUEUE_H

#include "login.h"

#include "nel/misc/time_nl.h"
#include "nel/misc/types_nl.h"
#include "nel/net/callback_net_base.h"
#include "nel/net/message.h"

// The answer to a LOGIN that waited too long for a worker; not counted
// against the peer.
extern const char *const BusyText;  // "Server busy, try again later"
// LOGINs given to the workers, from one address and in all. Past these, a
// LOGIN waits on its connection (later messages held behind it, as for any
// pending LOGIN) until a worker frees, at most LoginWaitLimitMs.
const uint32 MaxQueuedLoginsPerAddress = 8;
const uint32 MaxQueuedLogins = 64;
const NLMISC::TTime LoginWaitLimitMs = 5000;
// Waiting LOGINs in all, one per connection at most; past this, busy at once.
const uint32 MaxWaitingLogins = 1024;
// Messages kept for a connection whose LOGIN is not answered yet; beyond
// them its messages are dropped.
const uint32 MaxHeldMessages = 256;

// Sends the answer to a LOGIN: registers the player when accepted, else
// sends the refusal and counts it when it counts.
void answerLogin(NLNET::TSockId from, const std::string &login, CLoginDecision decision, uint32 totalScore);

// Queues the hash of a prepared LOGIN, or has it wait for a worker; false,
// queueing nothing, when MaxWaitingLogins already wait. The connection's
// messages wait from now on.
bool queueLogin(NLNET::TSockId from, const CLoginWork &work);

// At the start of every handler: true when the message was kept (or dropped)
// because the connection's LOGIN is not answered yet.
bool holdWhileLoginPending(NLNET::CMessage &msgin, NLNET::TSockId from, NLNET::CCallbackNetBase &netbase,
                           NLNET::TMsgCallback callback);

// Service thread, each pass: answers busy the LOGINs that waited too long,
// answers those whose hash is done (then hands their connections' kept
// messages to their handlers in order), and gives waiting LOGINs to the
// workers that freed.
void answerFinishedLogins();
// Waits until every queued LOGIN has been answered (tests, benchmarks).
void answerAllLogins();

// Waits until the workers have hashed every LOGIN given to them, answering
// none (tests, benchmarks).
void waitForLoginHashes();
// LOGINs with the workers, and LOGINs waiting for them.
uint32 loginsWithWorkers();
uint32 loginsWaiting();

// Stops the workers (release); the next queueLogin starts them again.
void stopLoginWorkers();
// Drops every queued LOGIN and restores the bounds (tests).
void resetLoginQueue();
// Other bounds for the tests of the total one (all test connections share
// one address).
void setLoginQueueBounds(uint32 perAddress, uint32 total);

#endif
