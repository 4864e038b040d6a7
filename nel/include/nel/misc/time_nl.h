// Monotonic clock in milliseconds, replaceable by tests.
#ifndef NL_TIME_NL_H
#define NL_TIME_NL_H

#include "nel/misc/types_nl.h"

namespace NLMISC
{

class CTime
{
public:
	typedef TTime (*TTimeSource)();

	// Monotonic milliseconds (never goes back; unrelated to the wall clock).
	static TTime getLocalTime();

	// Substitutes the clock read by getLocalTime(); a null source restores the real one.
	static void setTimeSource(TTimeSource source);
};

}  // namespace NLMISC

#endif  // NL_TIME_NL_H
