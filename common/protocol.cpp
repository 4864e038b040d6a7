/*
 * Writes and reads the payloads of the network messages, and holds a few fixed text lines. A build
 * function replaces msg with a new message of its type, then serializes the fields; its parse
 * function must read them in the same order and types, since the payload carries no field names.
 * Parse functions do not look at the message type, so the caller picks the right one. They read
 * into locals and touch the caller's variables only after tryRead succeeds, so a failed parse
 * leaves those as they were.
 */
#include "protocol.h"

#include "nel/misc/stream.h"

const char *const WelcomeLine = "Welcome to Vorlix.";

// Plain ASCII ranges, so the result does not depend on the locale; spaces and accented letters are
// refused.
bool isLoginChar(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
	       c == '.';
}

namespace
{

// Runs the reads; a payload that ends early (or holds a string longer than
// what is left) makes the whole parse fail.
template <class F>
bool tryRead(F reads)
{
	try
	{
		reads();
		return true;
	}
	catch (const NLMISC::EStream &)
	{
		// Only stream errors count as a bad payload; other exceptions go on to the caller.
		return false;
	}
}

// Serves both directions: serial writes or reads depending on the message's mode, so this order is
// the layout for builder and parser alike.
void serialEntry(NLNET::CMessage &msg, CUpdateEntry &e)
{
	msg.serial(e.Id);
	msg.serial(e.Pos[0], e.Pos[1], e.Pos[2]);
	msg.serial(e.Quat[0], e.Quat[1], e.Quat[2], e.Quat[3]);
	msg.serial(e.AngVel[0], e.AngVel[1], e.AngVel[2]);
}

void serialEntry(NLNET::CMessage &msg, CScoreEntry &e)
{
	msg.serial(e.Id, e.Score, e.TotalScore);
}

void serial3(NLNET::CMessage &msg, float *v)
{
	msg.serial(v[0], v[1], v[2]);
}

}  // namespace

void buildLoginRequest(NLNET::CMessage &msg, const std::string &login, const std::string &password)
{
	msg = NLNET::CMessage(MsgLogin);
	// serial takes non-const references because the same call can also read, so constant arguments
	// are copied first.
	std::string l = login, p = password;
	msg.serial(l, p);
}

bool parseLoginRequest(NLNET::CMessage &msg, std::string &login, std::string &password)
{
	std::string l, p;
	if (!tryRead([&] { msg.serial(l, p); }))
		return false;
	login.swap(l);
	password.swap(p);
	return true;
}

void buildClientUpdate(NLNET::CMessage &msg, uint8 id, float a, float b, float c)
{
	msg = NLNET::CMessage(MsgUpdate);
	msg.serial(id, a, b, c);
}

// The floats come out as sent, infinities and NaN included; setBallInput relies on its caller to
// have checked them.
bool parseClientUpdate(NLNET::CMessage &msg, uint8 &id, float &a, float &b, float &c)
{
	uint8 i = 0;
	float x = 0, y = 0, z = 0;
	if (!tryRead([&] { msg.serial(i, x, y, z); }))
		return false;
	id = i;
	a = x;
	b = y;
	c = z;
	return true;
}

void buildCommand(NLNET::CMessage &msg, const std::string &commandLine)
{
	msg = NLNET::CMessage(MsgCommand);
	std::string s = commandLine;
	msg.serial(s);
}

bool parseCommand(NLNET::CMessage &msg, std::string &commandLine)
{
	std::string s;
	if (!tryRead([&] { msg.serial(s); }))
		return false;
	commandLine.swap(s);
	return true;
}

void buildChat(NLNET::CMessage &msg, const std::string &text)
{
	msg = NLNET::CMessage(MsgChat);
	std::string s = text;
	msg.serial(s);
}

bool parseChat(NLNET::CMessage &msg, std::string &text)
{
	std::string s;
	if (!tryRead([&] { msg.serial(s); }))
		return false;
	text.swap(s);
	return true;
}

// The type alone is the request; the answer of the same type adds an id.
void buildOpenCloseRequest(NLNET::CMessage &msg)
{
	msg = NLNET::CMessage(MsgOpenClose);
}

void buildPing(NLNET::CMessage &msg)
{
	msg = NLNET::CMessage(MsgPing);
}

void buildLoginSelf(NLNET::CMessage &msg, uint8 id, uint32 totalScore)
{
	msg = NLNET::CMessage(MsgLogin);
	bool self = true;
	msg.serial(self, id, totalScore);
}

void buildLoginOther(NLNET::CMessage &msg, uint8 id, const std::string &name, uint32 totalScore)
{
	msg = NLNET::CMessage(MsgLogin);
	bool self = false;
	std::string n = name;
	msg.serial(self, id, n, totalScore);
}

bool parseLoginAnswer(NLNET::CMessage &msg, CLoginInfo &info)
{
	CLoginInfo in;
	in.Self = false;
	in.Id = 0;
	in.TotalScore = 0;
	if (!tryRead(
	        [&]
	        {
		        msg.serial(in.Self, in.Id);
		        // The name is present only for another player; reading it for self would take the
		        // total score's bytes for a string.
		        if (!in.Self)
			        msg.serial(in.Name);
		        msg.serial(in.TotalScore);
	        }))
		return false;
	info = in;
	return true;
}

void buildLogout(NLNET::CMessage &msg, uint8 id)
{
	msg = NLNET::CMessage(MsgLogout);
	msg.serial(id);
}

bool parseLogout(NLNET::CMessage &msg, uint8 &id)
{
	uint8 i = 0;
	if (!tryRead([&] { msg.serial(i); }))
		return false;
	id = i;
	return true;
}

void buildServerUpdate(NLNET::CMessage &msg, uint16 intervalMs, const std::vector<CUpdateEntry> &entries)
{
	msg = NLNET::CMessage(MsgUpdate);
	// The count travels as one byte, so a message holds at most 255 entries. The loop runs to
	// count, not to entries.size(), which keeps the number written and the entries after it in
	// agreement.
	uint8 count = (uint8)entries.size();
	msg.serial(intervalMs, count);
	for (uint32 i = 0; i < count; ++i)
	{
		CUpdateEntry e = entries[i];
		serialEntry(msg, e);
	}
}

bool parseServerUpdate(NLNET::CMessage &msg, uint16 &intervalMs, std::vector<CUpdateEntry> &entries)
{
	uint16 interval = 0;
	std::vector<CUpdateEntry> list;
	if (!tryRead(
	        [&]
	        {
		        uint8 count = 0;
		        msg.serial(interval, count);
		        // The one-byte count bounds this at 255 entries. If the payload runs short,
		        // serialEntry throws and the partial list is dropped.
		        list.resize(count);
		        for (CUpdateEntry &e : list)
			        serialEntry(msg, e);
	        }))
		return false;
	intervalMs = interval;
	entries.swap(list);
	return true;
}

void buildDebug(NLNET::CMessage &msg, const float pos[3], const float vel[3], const float angVel[3])
{
	msg = NLNET::CMessage(MsgDebug);
	float p[3] = {pos[0], pos[1], pos[2]};
	float v[3] = {vel[0], vel[1], vel[2]};
	float w[3] = {angVel[0], angVel[1], angVel[2]};
	serial3(msg, p);
	serial3(msg, v);
	serial3(msg, w);
}

bool parseDebug(NLNET::CMessage &msg, float pos[3], float vel[3], float angVel[3])
{
	// Left unset, since they are copied out only once all nine floats have been read.
	float p[3], v[3], w[3];
	if (!tryRead(
	        [&]
	        {
		        serial3(msg, p);
		        serial3(msg, v);
		        serial3(msg, w);
	        }))
		return false;
	for (int i = 0; i < 3; ++i)
	{
		pos[i] = p[i];
		vel[i] = v[i];
		angVel[i] = w[i];
	}
	return true;
}

void buildStartSession(NLNET::CMessage &msg, float countdownMs)
{
	msg = NLNET::CMessage(MsgStartSession);
	msg.serial(countdownMs);
}

bool parseStartSession(NLNET::CMessage &msg, float &countdownMs)
{
	float f = 0;
	if (!tryRead([&] { msg.serial(f); }))
		return false;
	countdownMs = f;
	return true;
}

void buildEndSession(NLNET::CMessage &msg, const std::vector<CScoreEntry> &entries)
{
	msg = NLNET::CMessage(MsgEndSession);
	uint8 count = (uint8)entries.size();
	msg.serial(count);
	for (uint32 i = 0; i < count; ++i)
	{
		CScoreEntry e = entries[i];
		serialEntry(msg, e);
	}
}

bool parseEndSession(NLNET::CMessage &msg, std::vector<CScoreEntry> &entries)
{
	std::vector<CScoreEntry> list;
	if (!tryRead(
	        [&]
	        {
		        uint8 count = 0;
		        msg.serial(count);
		        list.resize(count);
		        for (CScoreEntry &e : list)
			        serialEntry(msg, e);
	        }))
		return false;
	// Replaces the caller's list rather than adding to it; a count of 0 leaves it empty.
	entries.swap(list);
	return true;
}

void buildOpenCloseAnswer(NLNET::CMessage &msg, uint8 id)
{
	msg = NLNET::CMessage(MsgOpenClose);
	msg.serial(id);
}

bool parseOpenCloseAnswer(NLNET::CMessage &msg, uint8 &id)
{
	// The payload is one id, as in a logout, so a new layout in parseLogout would change this
	// message too.
	return parseLogout(msg, id);
}

void buildError(NLNET::CMessage &msg, const std::string &reason)
{
	msg = NLNET::CMessage(MsgError);
	std::string s = reason;
	msg.serial(s);
}

bool parseError(NLNET::CMessage &msg, std::string &reason)
{
	// Shares the one-string layout of a chat line, so the two change together.
	return parseChat(msg, reason);
}

std::string joinLine(const std::string &name)
{
	return name + " comes in !";
}

std::string leaveLine(const std::string &name)
{
	return name + " leaves !";
}
