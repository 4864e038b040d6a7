#include "pass_clock.h"

#include <cerrno>
#include <ctime>

namespace
{

const TNanos NanosPerSecond = 1000000000;

timespec toTimespec(TNanos t)
{
	timespec ts;
	ts.tv_sec = (time_t)(t / NanosPerSecond);
	ts.tv_nsec = (long)(t % NanosPerSecond);
	return ts;
}

}  // namespace

TNanos monotonicNanos()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (TNanos)ts.tv_sec * NanosPerSecond + ts.tv_nsec;
}

void CPassGrid::advance(TNanos now)
{
	m_Slot += m_Period;
	if (now >= m_Slot + m_Period)
		m_Slot += (now - m_Slot) / m_Period * m_Period;
}

bool sleepUntil(TNanos deadline, const std::atomic<bool> &stop)
{
	const TNanos wake = deadline - SpinLead;
	for (;;)
	{
		if (stop.load())
			return false;
		TNanos now = monotonicNanos();
		if (now >= wake)
			break;
		TNanos until = now + MaxNap < wake ? now + MaxNap : wake;
		timespec ts = toTimespec(until);
		// An interrupted sleep just goes round again.
		while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR)
		{
		}
	}
	// No yield here: on a busy machine a yield hands the core to another
	// thread for a whole time slice, far past the deadline.
	while (monotonicNanos() < deadline)
		if (stop.load())
			return false;
	return true;
}
