/*
 * Runs the game's cycle on a 100 ms grid: each due tick sends the state of every ball and then
 * steps the session. The real state is the pair StartTime and EndTime: both 0 means waiting,
 * StartTime alone means countdown or play, and a set EndTime means the pause after a session.
 * runTick holds the "clients" lock for the whole tick, and the helpers below it rely on that. When
 * a session changes account totals, the score table is sent from a save callback, and the pause
 * cannot end before it has run.
 */
#include "session.h"

#include "account_saves.h"
#include "level_scene.h"
#include "log_escape.h"
#include "login.h"
#include "physics.h"
#include "protocol.h"
#include "registry.h"
#include "server_net.h"
#include "settings.h"
#include "spectators.h"

#include "nel/misc/common.h"
#include "nel/misc/debug.h"

#include <cmath>
#include <vector>

std::string SessionState = "WaitingPlayers";
NLMISC::TTime StartTime = 0;
NLMISC::TTime EndTime = 0;
bool ForceEnd = false;
uint32 UpdatePacketSize = 0;

namespace
{

const NLMISC::TTime TickMs = 100;

bool TickStarted = false;
// The END_SESSION waits for the save of the totals.
bool EndSessionPending = false;
// The last tick's real time gives the interval sent in UPDATE; the next grid point decides when a
// tick is due.
NLMISC::TTime LastTickTime = 0;
NLMISC::TTime NextTickTime = 0;

// A setting in milliseconds, truncated, kept inside a range where the
// arithmetic on the clock cannot overflow.
NLMISC::TTime settingMs(float v)
{
	double d = std::trunc((double)v);
	const double limit = 1e12;
	// Negated so that NaN, which fails every comparison, also becomes -limit instead of reaching
	// the cast.
	if (!(d > -limit))
		d = -limit;
	if (d > limit)
		d = limit;
	return (NLMISC::TTime)d;
}

uint32 addSaturated(uint32 a, uint32 b)
{
	// Compares by subtraction, which cannot wrap: for a = 4294967290 and b = 10 the bound is
	// 4294967285, so the result is 4294967295.
	return a > 0xffffffffu - b ? 0xffffffffu : a + b;
}

void sendToConnected(TClientList &list, NLNET::CMessage &msg)
{
	for (Client *c : list)
		if (c->From != NLNET::InvalidSockId)
			sendMessage(msg, c->From);
	sendToSpectators(msg);
}

// "alice, bob", names escaped.
std::string playerNames(const TClientList &list)
{
	std::string names;
	for (const Client *c : list)
		names += (names.empty() ? "" : ", ") + escapeForLog(c->Name);
	return names;
}

void startSession(TClientList &list, NLMISC::TTime now)
{
	nlinfo("Session starts with %u player(s): %s", (uint32)list.size(), playerNames(list).c_str());
	NLNET::CMessage msg;
	buildStartSession(msg, TimeBeforeStart.get());
	sendToConnected(list, msg);

	size_t i = 0;
	for (Client *c : list)
	{
		// Holds because clientCapacity() never lets the list outgrow the start points.
		nlassert(i < StartPointList.size());
		const CStartPoint &sp = StartPointList[i];
		dBodySetPosition(c->Body, sp.x, sp.y, sp.z);
		dGeomSetPosition(c->Geom, sp.x, sp.y, sp.z);
		dBodySetLinearVel(c->Body, 0, 0, 0);
		dBodySetAngularVel(c->Body, 0, 0, 0);
		c->Input[0] = c->Input[1] = c->Input[2] = 0;
		c->Open = false;
		c->Frozen = false;
		c->NbOpenClose = 0;
		c->Playing = true;
		// Emptied so that motion from the previous session does not count in the end test.
		for (float &s : c->SpeedHistory)
			s = 0;
		c->SpeedHistoryCount = 0;
		++i;
	}
	ForceEnd = false;
	// Without gravity the resting balls hang at their start points during the countdown;
	// stepSession turns it on again after StartTime.
	dWorldSetGravity(World, 0, 0, 0);
	SessionState = "WaitStarting";
	StartTime = now + settingMs(TimeBeforeStart.get());
}

void endSession(TClientList &list, NLMISC::TTime now)
{
	// Copied by value, since the save callback may run after players have left.
	std::vector<CScoreEntry> scores;
	scores.reserve(list.size());
	bool anyAccount = false;
	for (Client *c : list)
	{
		c->TotalScore = addSaturated(c->TotalScore, c->Score);
		// Only players who logged in through an account own one: a dummy
		// named like an account holder must not overwrite that total.
		if (c->From != NLNET::InvalidSockId && writeAccountTotal(c->Name, c->TotalScore))
			anyAccount = true;
		CScoreEntry e;
		e.Id = c->Id;
		e.Score = c->Score;
		e.TotalScore = c->TotalScore;
		scores.push_back(e);
		dBodySetLinearVel(c->Body, 0, 0, 0);
		dBodySetAngularVel(c->Body, 0, 0, 0);
		c->Input[0] = c->Input[1] = c->Input[2] = 0;
	}

	std::string results;
	for (const Client *c : list)
		results += (results.empty() ? "" : ", ") + escapeForLog(c->Name) + " " + NLMISC::toString(c->Score) +
		           " (total " + NLMISC::toString(c->TotalScore) + ")";
	nlinfo("Session ended, %u player(s): %s", (uint32)list.size(), results.c_str());

	if (!anyAccount)
	{
		NLNET::CMessage msg;
		buildEndSession(msg, scores);
		sendToConnected(list, msg);
	}
	else
	{
		// The totals are shown once they are on disk, as a new account is
		// welcomed once it is.
		std::vector<NLNET::TSockId> to;
		// Sockets are kept, not Client pointers, because a player may be deleted before the save
		// completes.
		for (const Client *c : list)
			if (c->From != NLNET::InvalidSockId)
				to.push_back(c->From);
		// Set before whenAccountsSaved: if the callback ran inside that call, setting the flag
		// afterwards would leave it true and the pause would never end.
		EndSessionPending = true;
		whenAccountsSaved(askAccountsSave(),
		                  [to, scores](bool saved)
		                  {
			                  // A failed save only adds a warning; the players still get their
			                  // table.
			                  if (!saved)
				                  nlwarning("The session's totals could not be saved");
			                  NLNET::CMessage msg;
			                  buildEndSession(msg, scores);
			                  for (NLNET::TSockId s : to)
				                  sendMessage(msg, s);
			                  sendToSpectators(msg);
			                  EndSessionPending = false;
		                  });
	}

	SessionState = "Finished";
	EndTime = now;
	ForceEnd = false;
}

// True when the session goes on; samples are taken as the walk goes.
bool endTestKeepsPlaying(TClientList &list)
{
	float limit = MinVelBeforeEnd.get();
	for (Client *c : list)
	{
		const dReal *v = dBodyGetLinearVel(c->Body);
		// The sum of the absolute components, not the length of the vector: (3, -4, 0) gives 7.
		float sample = (float)(std::fabs(v[0]) + std::fabs(v[1]) + std::fabs(v[2]));
		// A ring of the last ten samples: when the count is 12, slot 2 is overwritten.
		c->SpeedHistory[c->SpeedHistoryCount % 10] = sample;
		++c->SpeedHistoryCount;
		if (!c->Playing)
			continue;
		// The limit applies to the sum of the ten samples, not their average: ten samples of 0.5
		// count as 5.
		float sum = 0;
		for (float s : c->SpeedHistory)
			sum += s;
		// The first playing ball above the limit decides, so balls after it in the list get no
		// sample this tick.
		if (sum > limit)
			return !ForceEnd;
	}
	// Reached when no playing ball exceeds the limit, and also for an empty list, so a session
	// whose players have all left ends.
	return false;
}

void stepSession(TClientList &list, NLMISC::TTime now)
{
	// Tested first because StartTime stays set during the pause and would otherwise look like a
	// session in play.
	if (EndTime != 0)
	{
		// Not before the END_SESSION has gone.
		if (!EndSessionPending && (double)now > (double)EndTime + (double)TimeBeforeRestart.get())
		{
			SessionState = "WaitingPlayer";
			StartTime = 0;
			EndTime = 0;
		}
		return;
	}

	if (StartTime == 0)
	{
		// Compared as doubles, so a setting of 2.5 waits for three players, and 0 or less starts a
		// session even with nobody registered.
		if ((double)list.size() < (double)NbWaitingPlayers.get())
			return;
		startSession(list, now);
		return;
	}

	if (now > StartTime)
	{
		dVector3 g;
		dWorldGetGravity(World, g);
		// The zero left by startSession marks gravity as still off, so it is normally set once per
		// session.
		if (g[2] == 0)
			dWorldSetGravity(World, 0, 0, Gravity.get());
	}

	if (now > StartTime + settingMs(TimeBeforeCheck.get()))
		SessionState = "RunAndTest";
	else if (now > StartTime)
		SessionState = "Run";

	if ((double)now > (double)StartTime + (double)TimeBeforeCheck.get())
	{
		if (!endTestKeepsPlaying(list))
			endSession(list, now);
	}
}

void runTick(NLMISC::TTime interval)
{
	TClientsAccess clients(&Clients);
	TClientList &list = clients.value();

	std::vector<CUpdateEntry> entries;
	entries.reserve(list.size());
	// Also refreshes Pos of each player, dummies included.
	for (Client *c : list)
		entries.push_back(makeUpdateEntry(*c));
	NLNET::CMessage update;
	buildServerUpdate(update, (uint16)interval, entries);
	UpdatePacketSize = update.length();

	for (Client *c : list)
		if (c->From != NLNET::InvalidSockId)
			sendMessage(update, c->From, true);
	sendToSpectators(update, true);

	NLNET::CMessage debug;
	for (Client *c : list)
	{
		if (c->From == NLNET::InvalidSockId)
			continue;
		buildDebugFor(debug, *c);
		sendMessage(debug, c->From);
	}

	// Stepped last, so balls put back on their start points now appear there in the next tick's
	// UPDATE. The clock is read again because the sends above took time.
	stepSession(list, NLMISC::CTime::getLocalTime());
}

}  // namespace

void sessionTick()
{
	NLMISC::TTime now = NLMISC::CTime::getLocalTime();
	// The first call only sets the grid; the earliest tick comes more than 100 ms later.
	if (!TickStarted)
	{
		TickStarted = true;
		LastTickTime = now;
		NextTickTime = now + TickMs;
	}
	if (now <= NextTickTime)
		return;

	NLMISC::TTime interval = now - LastTickTime;
	// The grid then moves in whole steps to the first point not before now: from 1000 with now at
	// 1250, (250 + 99) / 100 = 3 steps lead to 1300.
	LastTickTime = now;
	// Missed ticks are skipped, not made up.
	if (NextTickTime < now)
		NextTickTime += ((now - NextTickTime + TickMs - 1) / TickMs) * TickMs;
	runTick(interval);
}

void restartTickClock()
{
	TickStarted = false;
}

bool sessionRunning()
{
	// EndTime is checked because StartTime keeps its value during the pause. Reading the clock
	// makes this true as soon as the countdown is over, without waiting for a tick.
	return EndTime == 0 && StartTime != 0 && NLMISC::CTime::getLocalTime() >= StartTime;
}
