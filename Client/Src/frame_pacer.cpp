/*
 * Holds frames to a set rate by sleeping at the end of each until a deadline that moves on by a
 * fixed period.
 */
#include "frame_pacer.h"

#include "platform/win32.h"

namespace
{

sint64 performanceNanoseconds()
{
	LARGE_INTEGER count, frequency;
	QueryPerformanceCounter(&count);
	QueryPerformanceFrequency(&frequency);
	// The product needs 128 bits: with a 10 MHz counter, 64 bits would overflow after about 15
	// minutes.
	return sint64((__int128)count.QuadPart * 1000000000 / frequency.QuadPart);
}

void sleepMilliseconds(uint32 ms)
{
	Sleep(ms);
}

}  // namespace

CFramePacer::CFramePacer() : m_Clock(performanceNanoseconds), m_Sleep(sleepMilliseconds) {}

CFramePacer::CFramePacer(TClock clock, TSleep sleep) : m_Clock(clock), m_Sleep(sleep) {}

void CFramePacer::setRate(int framesPerSecond)
{
	m_Rate = framesPerSecond > 0 ? framesPerSecond : 0;
	m_Started = false;
}

void CFramePacer::endFrame()
{
	if (m_Rate <= 0)
		return;
	const sint64 period = 1000000000 / m_Rate;
	sint64 now = m_Clock();
	// At 60 frames per second the period is 16666666 ns. A frame 5 ms late skips the sleep and
	// later ones catch up; one more than a period late restarts the schedule.
	if (!m_Started || now - m_Next > period)
	{
		m_Started = true;
		m_Next = now + period;
		return;
	}
	// Whole milliseconds, rounded down: waking early is made up by the
	// schedule, which does not move.
	if (now < m_Next)
		m_Sleep(uint32((m_Next - now) / 1000000));
	m_Next += period;
}

CFramePacer &gamePacer()
{
	static CFramePacer pacer;
	return pacer;
}

CFramePacer &screenPacer()
{
	static CFramePacer pacer;
	return pacer;
}

void setFramePacing(int cap)
{
	gamePacer().setRate(cap);
	screenPacer().setRate(cap < ScreenFrameRate ? cap : ScreenFrameRate);
}
