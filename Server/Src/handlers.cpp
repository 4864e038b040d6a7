/*
 * Turns incoming messages into changes of the game or answers. Each message handler first offers
 * its message to holdWhileLoginPending, passing itself as the callback, and stops if the message
 * was held. What can't be parsed goes to badMessage, which counts on the connection's record and
 * closes the connection at the limit. A LOGIN passes loginGate and prepareLogin before its hash is
 * queued; the other handlers that touch players do so under the "clients" lock.
 */
#include "handlers.h"

#include "commands.h"
#include "connections.h"
#include "log_escape.h"
#include "login.h"
#include "login_queue.h"
#include "protocol.h"
#include "registry.h"
#include "server_net.h"
#include "session.h"
#include "settings.h"
#include "spectators.h"

#include "nel/misc/debug.h"
#include "nel/misc/time_nl.h"
#include "nel/net/callback_server.h"

#include <cmath>
#include <string>

namespace
{

// A peer that keeps sending malformed messages is dropped.
const uint32 MaxBadMessages = 5;

// Longest chat line.
const size_t MaxChatLength = 200;

// The count lasts as long as the connection's record and good messages don't lower it: four
// malformed messages are only logged, the fifth closes the connection.
void badMessage(NLNET::TSockId from, const char *what)
{
	uint32 &n = connectionOf(from).BadMessages;
	++n;
	// Never the payload: LOGIN carries a password.
	nlwarning("Malformed %s from %s dropped (%u so far)", what, peerAddressText(from).c_str(), n);
	if (n >= MaxBadMessages && Server)
	{
		// Marked before the disconnect, since connectionOf would make a new record if the old one
		// had been erased by then.
		connectionOf(from).Closed = true;
		nlwarning("Too many malformed messages from %s, closing its connection", peerAddressText(from).c_str());
		Server->disconnect(from);
	}
}

bool chatAllowed(NLNET::TSockId from)
{
	NLMISC::TTime now = NLMISC::CTime::getLocalTime();
	CConnection &b = connectionOf(from);
	if (b.ChatLast != 0)
	{
		b.ChatTokens += (double)(now - b.ChatLast) * ChatLinesPerSecond / 1000.0;
		if (b.ChatTokens > ChatBurst)
			b.ChatTokens = ChatBurst;
	}
	b.ChatLast = now;
	if (b.ChatTokens < 1)
		return false;
	b.ChatTokens -= 1;
	return true;
}

// The player's or the spectator's name; false for a connection with neither.
// The caller holds the "clients" lock.
bool senderName(NLNET::TSockId from, std::string &name)
{
	if (Client *c = findClientBySocket(from))
		name = c->Name;
	else if (const CSpectator *s = findSpectator(from))
		name = s->Name;
	else
		return false;
	return true;
}

// Names the state it is given: a refused toggle passes the opposite of Open, a toggle that was
// done passes Open as it is afterwards.
const char *toggleWord(bool open)
{
	return open ? "open" : "close";
}

}  // namespace

void cbPing(NLNET::CMessage &msgin, NLNET::TSockId from, NLNET::CCallbackNetBase &netbase)
{
	if (holdWhileLoginPending(msgin, from, netbase, cbPing))
		return;
	NLNET::CMessage msg;
	buildPing(msg);
	sendMessage(msg, from, true);
}

void cbLogin(NLNET::CMessage &msgin, NLNET::TSockId from, NLNET::CCallbackNetBase &netbase)
{
	if (holdWhileLoginPending(msgin, from, netbase, cbLogin))
		return;
	std::string login, password;
	if (!parseLoginRequest(msgin, login, password))
	{
		badMessage(from, MsgLogin);
		return;
	}
	{
		// The block ends the lock after this lookup; prepareLogin takes it again by itself.
		TClientsAccess clients(&Clients);
		if (Client *c = findClientBySocket(from))
		{
			nlwarning("Second LOGIN on the connection of player %s ignored", escapeForLog(c->Name).c_str());
			return;
		}
	}
	if (const CSpectator *s = findSpectator(from))
	{
		nlwarning("Second LOGIN on the connection of spectator %s ignored", escapeForLog(s->Name).c_str());
		return;
	}

	switch (loginGate(from))
	{
		case LoginIgnored:
			// Past the connection's limit of refusals the peer gets no answer at all.
			return;
		case LoginThrottled:
			// The false marks an answer that does not count as a refusal, so trying again too
			// early is not held against the peer.
			answerLogin(from, login, CLoginDecision{ThrottledText, false}, 0);
			return;
		case LoginAllowed:
			break;
	}

	// The tests that need no hash answer at once; the hash runs on a worker
	// and the LOGIN is answered when it is done.
	CLoginWork work;
	CLoginDecision decision = prepareLogin(login, password, work);
	// Set after prepareLogin, which begins by resetting work. A new account keeps this address
	// while its save runs, to name the first peer if the same login comes again.
	work.PeerAddress = peerAddressText(from);
	if (!decision.Refusal.empty())
		answerLogin(from, login, decision, 0);
	else if (!queueLogin(from, work))
		answerLogin(from, login, CLoginDecision{BusyText, false}, 0);
}

void cbUpdate(NLNET::CMessage &msgin, NLNET::TSockId from, NLNET::CCallbackNetBase &netbase)
{
	if (holdWhileLoginPending(msgin, from, netbase, cbUpdate))
		return;
	// Tested before parsing, so without a session even a malformed UPDATE is dropped without being
	// counted.
	if (!sessionRunning())
		return;

	uint8 id;
	float in[3];
	if (!parseClientUpdate(msgin, id, in[0], in[1], in[2]))
	{
		badMessage(from, MsgUpdate);
		return;
	}
	// A NaN or an infinity would abort the physics. Well-formed, so not
	// held against the connection; said once.
	if (!std::isfinite(in[0]) || !std::isfinite(in[1]) || !std::isfinite(in[2]))
	{
		bool &warned = connectionOf(from).NonFiniteWarned;
		if (!warned)
			nlwarning("UPDATE with a value that is not a finite number from %s ignored", peerAddressText(from).c_str());
		warned = true;
		return;
	}

	TClientsAccess clients(&Clients);
	Client *c = findClientById(id);
	// The id comes from the message, so it must belong to this connection; otherwise one client
	// could steer another's ball.
	if (!c || c->From != from)
		return;
	// Read once, so that the test and the input use the same settings.
	CBallSettings settings = currentBallSettings();
	if (!ballTakesInput(*c, settings))
		return;
	setBallInput(*c, in[0], in[1], in[2], settings);
}

void cbChat(NLNET::CMessage &msgin, NLNET::TSockId from, NLNET::CCallbackNetBase &netbase)
{
	if (holdWhileLoginPending(msgin, from, netbase, cbChat))
		return;
	std::string text;
	if (!parseChat(msgin, text))
	{
		badMessage(from, MsgChat);
		return;
	}

	TClientsAccess clients(&Clients);
	std::string name;
	if (!senderName(from, name))
		return;
	// Counts the bytes of the text without the name: 200 pass, 201 are dropped. Tested before
	// chatAllowed, so a line that is too long costs no token.
	if (text.size() > MaxChatLength)
	{
		nlinfo("Chat line of %u bytes from player %s dropped", (uint32)text.size(), escapeForLog(name).c_str());
		return;
	}
	if (!chatAllowed(from))
		return;
	NLNET::CMessage msg;
	buildChat(msg, name + "> " + text);
	sendToAllClients(msg);
}

void cbCommand(NLNET::CMessage &msgin, NLNET::TSockId from, NLNET::CCallbackNetBase &netbase)
{
	if (holdWhileLoginPending(msgin, from, netbase, cbCommand))
		return;
	TClientsAccess clients(&Clients);
	std::string name;
	// Checked before parsing, unlike in cbChat: a malformed COMMAND counts only against an admin.
	// The name may be a spectator's, so a spectator listed as admin can run commands too.
	if (!senderName(from, name) || !isAdminLogin(name))
		return;
	std::string line;
	if (!parseCommand(msgin, line))
	{
		badMessage(from, MsgCommand);
		return;
	}
	// Runs with the lock held; the command may remove this very player, so
	// nothing of its record is used after it.
	runConsoleLine(line);
}

void cbOpenClose(NLNET::CMessage &msgin, NLNET::TSockId from, NLNET::CCallbackNetBase &netbase)
{
	if (holdWhileLoginPending(msgin, from, netbase, cbOpenClose))
		return;
	if (!sessionRunning())
	{
		nlinfo("can't open close, no session");
		return;
	}

	TClientsAccess clients(&Clients);
	Client *c = findClientBySocket(from);
	if (!c)
		return;
	std::string name = escapeForLog(c->Name);
	if (c->Frozen)
	{
		nlinfo("player %s try to %s but is frozzen", name.c_str(), toggleWord(!c->Open));
		return;
	}
	// With a limit of 3, a count of 2 passes and 3 is refused. The negated form also refuses when
	// the limit is NaN, where a plain >= would let the toggle through.
	if (!((float)c->NbOpenClose < MaxOpenClose.get()))
	{
		nlinfo("player %s try to %s but can't", name.c_str(), toggleWord(!c->Open));
		return;
	}

	toggleBall(*c, currentBallSettings());
	nlinfo("player %s %s", name.c_str(), toggleWord(c->Open));

	NLNET::CMessage msg;
	buildOpenCloseAnswer(msg, c->Id);
	sendToAllClients(msg);
}

NLNET::TCallbackItem CallbackArray[] = {
    {MsgPing, cbPing}, {MsgLogin, cbLogin},     {MsgUpdate, cbUpdate},
    {MsgChat, cbChat}, {MsgCommand, cbCommand}, {MsgOpenClose, cbOpenClose},
};
// Follows the table by itself when an entry is added. The extern declaration in the header gives
// this const its external linkage.
const uint32 CallbackArraySize = sizeof(CallbackArray) / sizeof(CallbackArray[0]);

void cbConnect(NLNET::TSockId from, void * /*arg*/)
{
	nlinfo("cbConnect from: %s", peerAddressText(from).c_str());
}

void cbDisconnect(NLNET::TSockId from, void * /*arg*/)
{
	forgetConnection(from);
}
