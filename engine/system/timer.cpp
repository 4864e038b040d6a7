/*
 * Accumulates elapsed counter ticks and converts them to units and scaled seconds in update, so
 * rounding does not build up in the totals. While a timer runs, m_reference is the reading up to
 * which ticks have been counted. Pause banks the ticks since then, and resume takes a new
 * reference. All timers read the one installed counter.
 */
#include "system/timer.h"

#include <time.h>

namespace
{

class CMonotonicCounter : public ITimerCounter
{
public:
    int64_t counter() override
    {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
    int64_t frequency() override { return 1000000000; }
};

CMonotonicCounter g_monotonic;
ITimerCounter* g_counter = &g_monotonic;

int64_t now()
{
    return g_counter->counter();
}

} // namespace

void setTimerCounter(ITimerCounter* counter)
{
    g_counter = counter ? counter : &g_monotonic;
}

ITimerCounter& timerCounter()
{
    return *g_counter;
}

CTimer::CTimer(uint32_t unitsPerSecond, float scale)
{
    // During construction this virtual call runs CTimer's own init, not an override in a derived
    // class.
    init(unitsPerSecond, scale);
}

void CTimer::init(uint32_t unitsPerSecond, float scale)
{
    m_unitsPerSecond = unitsPerSecond;
    m_scale = scale;
    m_running = false;
    m_reference = 0;
    m_totalTicks = 0;
    // Kept from here on, so installing a counter with another frequency calls for a new init.
    m_frequency = g_counter->frequency();
    m_totalUnits = 0;
    m_deltaUnits = 0;
    m_totalTime = 0.0;
    m_deltaTime = 0.0;
}

// 128-bit product: a 64-bit one overflows within hours at a 1 GHz counter
// and a million units per second.
int64_t CTimer::ticksToUnits(int64_t ticks) const
{
    if (m_frequency <= 0)
        return 0;
    return int64_t(__int128(ticks) * m_unitsPerSecond / m_frequency);
}

double CTimer::ticksToTime(int64_t ticks) const
{
    if (m_frequency <= 0)
        return 0.0;
    return double(ticks) * m_scale / double(m_frequency);
}

void CTimer::start()
{
    if (m_running)
        return;
    m_totalTicks = 0;
    m_running = true;
    m_reference = now();
}

void CTimer::stop()
{
    // A paused timer also counts as not running, so stopping it leaves its total in place.
    if (!m_running)
        return;
    m_totalTicks = 0;
    m_running = false;
}

void CTimer::restart()
{
    // The run state is left alone: a stopped timer stays stopped.
    m_reference = now();
    m_totalTicks = 0;
}

void CTimer::pause()
{
    if (!m_running)
        return;
    m_running = false;
    m_totalTicks += now() - m_reference;
}

void CTimer::resume()
{
    if (m_running)
        return;
    m_running = true;
    m_reference = now();
}

void CTimer::update()
{
    if (m_running)
    {
        const int64_t t = now();
        const int64_t delta = t - m_reference;
        // Without this the next update would count the same ticks again.
        m_reference = t;
        m_totalTicks += delta;
        m_deltaUnits = ticksToUnits(delta);
        m_deltaTime = ticksToTime(delta);
    }
    else
    {
        m_deltaUnits = 0;
        m_deltaTime = 0.0;
    }
    m_totalUnits = ticksToUnits(m_totalTicks);
    m_totalTime = ticksToTime(m_totalTicks);
}

void CTimer::setTime64(int64_t units)
{
    // Without units there is no tick count to set.
    if (m_unitsPerSecond <= 0)
        return;
    // The inverse of ticksToUnits: 5000 units at 1000 per second and a 1 GHz counter become
    // 5000000000 ticks.
    m_totalTicks = int64_t(__int128(units) * m_frequency / m_unitsPerSecond);
}

void CTimer::setTime(uint32_t units)
{
    setTime64(int64_t(units));
}
