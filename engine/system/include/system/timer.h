// Elapsed time from a high-resolution counter, reported as integer units
// and as scaled seconds. Values change only at update().
#pragma once

#include <cstdint>

// Source of the counter the timers read. The default is the monotonic clock
// in nanoseconds; a platform layer or a test may install its own.
class ITimerCounter
{
public:
    virtual ~ITimerCounter() = default;
    virtual int64_t counter() = 0;
    virtual int64_t frequency() = 0; // ticks per second
};

// Installs the counter for all timers (null restores the default); the
// caller keeps it alive while installed. Timers read the frequency at
// construction and at init.
void setTimerCounter(ITimerCounter* counter);
ITimerCounter& timerCounter();

class CTimer
{
public:
    CTimer(uint32_t unitsPerSecond, float scale);
    virtual ~CTimer() = default;

    virtual void init(uint32_t unitsPerSecond, float scale);
    virtual void start();
    virtual void stop();
    virtual void restart();
    virtual void pause();
    virtual void resume();
    virtual void update();
    virtual void setTime64(int64_t units);
    virtual void setTime(uint32_t units);
    virtual uint32_t getTotalUnits() const { return uint32_t(uint64_t(m_totalUnits)); }
    virtual int64_t getTotalUnits64() const { return m_totalUnits; }
    virtual double getTime() const { return m_totalTime; }
    virtual double getTimeF() const { return m_totalTime; }
    virtual uint32_t getDeltaUnits() const { return uint32_t(uint64_t(m_deltaUnits)); }
    virtual int64_t getDeltaUnits64() const { return m_deltaUnits; }
    virtual double getDeltaTime() const { return m_deltaTime; }
    virtual double getDeltaTimeF() const { return m_deltaTime; }

    bool isRunning() const { return m_running; }

private:
    int64_t ticksToUnits(int64_t ticks) const;
    double ticksToTime(int64_t ticks) const;

    bool m_running = false;
    int64_t m_reference = 0;
    int64_t m_totalTicks = 0;
    int64_t m_unitsPerSecond = 0;
    double m_scale = 1.0;
    int64_t m_frequency = 0;
    int64_t m_totalUnits = 0;
    int64_t m_deltaUnits = 0;
    double m_totalTime = 0.0;
    double m_deltaTime = 0.0;
};
