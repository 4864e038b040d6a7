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
	TTimeSource source = TimeSource.load(std::memory_order_acquire);
	return source ? source() : steadyMilliseconds();
}

uint32 CTime::getSecondsSince1970()
{
	using namespace std::chrono;
	return static_cast<uint32>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

void CTime::setTimeSource(TTimeSource source)
{
	TimeSource.store(source, std::memory_order_release);
}

}  // namespace NLMISC
