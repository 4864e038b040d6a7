/*
 * Serves the local time from a replaceable source function, or from the steady clock while none is
 * set.
 */
#include "nel/misc/time_nl.h"

#include <atomic>
#include <chrono>

namespace NLMISC
{

namespace
{

TTime steadyMilliseconds()
{
	using namespace std::chrono;
	return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::atomic<CTime::TTimeSource> TimeSource{nullptr};

}  // namespace

TTime CTime::getLocalTime()
{
	// Loaded once, so the pointer tested is the pointer called even if setTimeSource() runs in
	// between.
	TTimeSource source = TimeSource.load(std::memory_order_acquire);
	return source ? source() : steadyMilliseconds();
}

void CTime::setTimeSource(TTimeSource source)
{
	TimeSource.store(source, std::memory_order_release);
}

}  // namespace NLMISC
