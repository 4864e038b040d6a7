// Every message between the server and the client, built and parsed here.
// Builders replace msg with a new output message of their name; parsers read
// an input message positioned after its header into their out-parameters and
// return false, leaving them untouched, when the payload is short or
// malformed.
#ifndef VORLIX_PROTOCOL_H
#define VORLIX_PROTOCOL_H

#include "nel/misc/types_nl.h"
#include "nel/net/callback_net_base.h"
#include "nel/net/callback_server.h"
#include "nel/net/message.h"

#include <string>
#include <vector>

const uint16 GamePort = 51574;

// The game's callback server, created by init; lives until the process ends.
extern NLNET::CCallbackServer *Server;

// Message names.
extern const char *const MsgLogin;
extern const char *const MsgLogout;
extern const char *const MsgUpdate;
extern const char *const MsgChat;
extern const char *const MsgOpenClose;
extern const char *const MsgStartSession;
extern const char *const MsgEndSession;
extern const char *const MsgPing;
extern const char *const MsgCommand;
extern const char *const MsgError;
extern const char *const MsgDebug;

// One player's state inside the server's UPDATE (41 bytes).
struct CUpdateEntry
{
	uint8 Id;
	float Pos[3];
	float Quat[4];  // w, x, y, z
	float AngVel[3];
};

// One player's result inside END_SESSION (9 bytes).
struct CScoreEntry
{
	uint8 Id;
	uint32 Score;
	uint32 TotalScore;
};

// What the server's LOGIN carries; Name is empty for the self form.
struct CLoginInfo
{
	bool Self;
	uint8 Id;
	std::string Name;
	uint32 TotalScore;
};

// Client to server.
void buildLoginRequest(NLNET::CMessage &msg, const std::string &login, const std::string &password);
bool parseLoginRequest(NLNET::CMessage &msg, std::string &login, std::string &password);
void buildClientUpdate(NLNET::CMessage &msg, uint8 id, float a, float b, float c);
bool parseClientUpdate(NLNET::CMessage &msg, uint8 &id, float &a, float &b, float &c);
void buildCommand(NLNET::CMessage &msg, const std::string &commandLine);
bool parseCommand(NLNET::CMessage &msg, std::string &commandLine);
// CHAT (either way), OPEN_CLOSE request and PING (either way).
void buildChat(NLNET::CMessage &msg, const std::string &text);
bool parseChat(NLNET::CMessage &msg, std::string &text);
void buildOpenCloseRequest(NLNET::CMessage &msg);
void buildPing(NLNET::CMessage &msg);

// Server to client.
void buildLoginSelf(NLNET::CMessage &msg, uint8 id, uint32 totalScore);
void buildLoginOther(NLNET::CMessage &msg, uint8 id, const std::string &name, uint32 totalScore);
bool parseLoginAnswer(NLNET::CMessage &msg, CLoginInfo &info);
void buildLogout(NLNET::CMessage &msg, uint8 id);
bool parseLogout(NLNET::CMessage &msg, uint8 &id);
// The count field is 8 bits; the server never has more than 255 players.
void buildServerUpdate(NLNET::CMessage &msg, uint16 intervalMs, const std::vector<CUpdateEntry> &entries);
bool parseServerUpdate(NLNET::CMessage &msg, uint16 &intervalMs, std::vector<CUpdateEntry> &entries);
void buildDebug(NLNET::CMessage &msg, const float pos[3], const float vel[3], const float angVel[3]);
bool parseDebug(NLNET::CMessage &msg, float pos[3], float vel[3], float angVel[3]);
void buildStartSession(NLNET::CMessage &msg, float countdownMs);
bool parseStartSession(NLNET::CMessage &msg, float &countdownMs);
void buildEndSession(NLNET::CMessage &msg, const std::vector<CScoreEntry> &entries);
bool parseEndSession(NLNET::CMessage &msg, std::vector<CScoreEntry> &entries);
void buildOpenCloseAnswer(NLNET::CMessage &msg, uint8 id);
bool parseOpenCloseAnswer(NLNET::CMessage &msg, uint8 &id);
void buildError(NLNET::CMessage &msg, const std::string &reason);
bool parseError(NLNET::CMessage &msg, std::string &reason);

// The texts of the join and leave lines.
std::string joinLine(const std::string &name);   // name + " comes in !"
std::string leaveLine(const std::string &name);  // name + " leaves !"
extern const char *const WelcomeLine;            // "Welcome to Vorlix."

// Every message the server sends leaves through sendMessage: on the callback
// server `Server` with its log flag on, flushed at once when asked. Sending
// to a null connection does nothing (a null id would address everyone).
void sendMessage(NLNET::CMessage &msg, NLNET::TSockId to, bool flush = false);

// Tests capture the server's output instead; null restores the callback server.
typedef void (*TMessageSink)(NLNET::CMessage &msg, NLNET::TSockId to, bool flush);
void setMessageSink(TMessageSink sink);

// The peer's "ip:port", or "NULL" for a null connection.
std::string peerAddressText(NLNET::TSockId from);

// Text for a log line from an outside string (a name, a chat line): control
// bytes, bytes above 0x7E and the backslash as \xHH.
std::string escapeForLog(const std::string &text);

#endif
