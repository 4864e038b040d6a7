// The session cycle: waiting, countdown, play, end test, score table.
// Written only on the service thread.
#ifndef VORLIX_SESSION_H
#define VORLIX_SESSION_H

#include "nel/misc/time_nl.h"
#include "nel/misc/types_nl.h"

#include <string>

// Display text of the current state; the machine never reads it.
extern std::string SessionState;
// When play begins; 0 while no session is started.
extern NLMISC::TTime StartTime;
// When the last session ended; 0 while none is pending.
extern NLMISC::TTime EndTime;
// Ends the session at the next end test even if balls still move.
extern bool ForceEnd;
// Length of the last UPDATE built, header included.
extern uint32 UpdatePacketSize;

// The part of the service's update after the network: keeps its own 100 ms
// grid and runs a tick (UPDATE, DEBUG, state step) when the clock passes it.
void sessionTick();

// Forgets the tick grid: the next sessionTick starts it again from the clock.
void restartTickClock();

// True while a session is in play (handlers accept inputs only then).
bool sessionRunning();

#endif
