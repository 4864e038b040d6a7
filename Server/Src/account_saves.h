// Saves of the accounts' configuration file, written on a thread of their
// own so that the service thread never waits for the disk. Saves run one at
// a time and in order; each writes the file as it was when it began, so
// every change asked for while one runs goes into the next one together.
#ifndef VORLIX_ACCOUNT_SAVES_H
#define VORLIX_ACCOUNT_SAVES_H

#include "nel/misc/types_nl.h"

#include <functional>

namespace NLMISC
{
class CConfigFile;
}

// The file the saves write; saves of a former file are finished first.
void setAccountsSaveFile(NLMISC::CConfigFile *cfg);

// Service thread. The ticket of the save that will hold the file as it is
// now; one starts at once when none runs.
uint64 askAccountsSave();

// Runs done(saved) on the service thread once the save holding ticket has
// finished (within serviceAccountsSaves or flushAccountsSaves).
typedef std::function<void(bool saved)> TSavedCallback;
void whenAccountsSaved(uint64 ticket, const TSavedCallback &done);

// Service thread, each pass: the callbacks of finished saves, then the next
// save if one was asked for.
void serviceAccountsSaves();
// True while a save is asked for, running, or has callbacks to run.
bool accountsSavesPending();
// Saves begun so far (tests, benchmarks).
uint64 accountsSavesStarted();
// Waits until every save asked for is on disk (or failed) and its callbacks
// have run: the service's release, and the tests.
void flushAccountsSaves();

#endif
