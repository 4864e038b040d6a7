// Every message between the server and the client, built and parsed here;
// the server and the client share this one definition.
// Builders replace msg with a new output message of their name; parsers read
// an input message positioned after its header into their out-parameters and
// return false, leaving them untouched, when the payload is short or
// malformed.
#ifndef VORLIX_PROTOCOL_H
#define VORLIX_PROTOCOL_H

#include "nel/misc/types_nl.h"
#include "nel/net/message.h"

#include <string>
#include <vector>

const uint16 GamePort = 51574;

// The bytes a LOGIN's login may hold: ASCII letters, digits, '_', '-' and
// '.'. The server refuses any other, and the client's login screen takes no
// other. Logins are written into a configuration file whose strings have no
// escapes.
bool isLoginChar(char c);

// Message names.
inline constexpr const char *MsgLogin = "LOGIN";
inline constexpr const char *MsgLogout = "LOGOUT";
inline constexpr const char *MsgUpdate = "UPDATE";
inline constexpr const char *MsgChat = "CHAT";
inline constexpr const char *MsgOpenClose = "OPEN_CLOSE";
inline constexpr const char *MsgStartSession = "START_SESSION";
inline constexpr const char *MsgEndSession = "END_SESSION";
inline constexpr const char *MsgPing = "PING";
inline constexpr const char *MsgCommand = "COMMAND";
inline constexpr const char *MsgError = "ERROR";
inline constexpr const char *MsgDebug = "DEBUG";

// The id of the self LOGIN a spectator gets: no player ever holds it.
const uint8 SpectatorPlayerId = 0;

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

#endif
