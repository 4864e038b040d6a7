// When the physics passes start: slots of a fixed length on the monotonic
// clock, one pass per slot, and a sleep until a slot comes.
#ifndef VORLIX_PASS_CLOCK_H
#define VORLIX_PASS_CLOCK_H

#include "nel/misc/types_nl.h"

#include <atomic>

// Nanoseconds of the monotonic clock.
typedef sint64 TNanos;
TNanos monotonicNanos();

// The slots lie on a grid from the first one: a late pass does not move the
// later slots, so the passes keep their rate however their starts jitter.
class CPassGrid
{
public:
	CPassGrid(TNanos first, TNanos period) : m_Slot(first), m_Period(period) {}

	// Where the coming pass's slot starts.
	TNanos slot() const { return m_Slot; }

	// After a pass that ended at now: the next slot. Whole slots already over
	// are dropped, not made up in a burst, so the pass that follows starts
	// at most one slot late.
	void advance(TNanos now);

private:
	TNanos m_Slot;
	TNanos m_Period;
};

// Sleeps until deadline on the monotonic clock, through absolute-time sleeps
// of at most MaxNap each so that stop is seen promptly; the last SpinLead
// before the deadline is spent spinning, since on a busy machine a sleeper
// is woken some tens of microseconds late. False when stop was set.
const TNanos MaxNap = 2000000;
const TNanos SpinLead = 100000;
bool sleepUntil(TNanos deadline, const std::atomic<bool> &stop);

#endif
