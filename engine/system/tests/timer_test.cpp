/*
 * Drives CTimer from a counter that the tests advance by hand, so the expected totals and deltas
 * are exact numbers. A fake has to be installed before a timer is constructed or initialised,
 * because that is when the timer reads the frequency. The fixture puts the default counter back
 * after a test, and the last test checks that default against the real clock.
 */
#include "system/timer.h"

#include <gtest/gtest.h>

#include <memory>

#include <string>
#include <vector>

namespace
{

// Time stands still until a test changes now; the frequency is fixed for the life of the object.
class CFakeCounter : public ITimerCounter
{
public:
    explicit CFakeCounter(int64_t frequency) : m_frequency(frequency) {}
    int64_t counter() override { return now; }
    int64_t frequency() override { return m_frequency; }
    int64_t now = 1000000; // not zero, so a timer that forgets its reference shows
private:
    int64_t m_frequency;
};

// Installs a fake counter for one test.
class TimerTest : public ::testing::Test
{
protected:
    void install(int64_t frequency)
    {
        // Destroys any earlier fake, so the new one must be installed before a timer reads the
        // counter again. Its now starts over at 1000000.
        m_fake = std::make_unique<CFakeCounter>(frequency);
        setTimerCounter(m_fake.get());
    }
    // Runs before the fixture's members are destroyed, so the global pointer is reset while the
    // fake still exists.
    void TearDown() override { setTimerCounter(nullptr); }
    CFakeCounter& counter() { return *m_fake; }

    std::unique_ptr<CFakeCounter> m_fake;
};

} // namespace

TEST_F(TimerTest, StateSequences)
{
    // Counter and units both at 1000 per second: one tick is one unit.
    // Steps: s start, x stop, p pause, r resume, R restart, +n advance the
    // counter, u update and compare "total/delta".
    struct Case
    {
        const char* what;
        std::vector<std::string> steps;
    };
    // In the paused-interval case, the pause banks 100 ticks, the next 500 are ignored, and the
    // update reports 100/0 because a timer that is not running has no delta. Resume takes a new
    // reference, so 30 more ticks give 130/30. In the case after it, the 5 ticks banked by the
    // pause reach the total (15) but no delta, so deltas need not add up to the total.
    const Case cases[] = {
        {"stopped timer reports nothing", {"u 0/0", "+100", "u 0/0", "u 0/0"}},
        {"running accumulates", {"s", "+100", "u 100/100", "+50", "u 150/50", "u 150/0"}},
        {"pause excludes the paused interval",
         {"s", "+100", "p", "+500", "u 100/0", "r", "+30", "u 130/30"}},
        {"pause between updates",
         {"s", "+10", "u 10/10", "+5", "p", "+99", "u 15/0", "r", "+1", "u 16/1"}},
        {"stop then start begins from zero",
         {"s", "+100", "u 100/100", "x", "u 0/0", "+40", "s", "+20", "u 20/20"}},
        {"start while running changes nothing", {"s", "+100", "s", "+10", "u 110/110"}},
        {"resume while running changes nothing", {"s", "+10", "r", "+10", "u 20/20"}},
        {"restart zeroes and keeps running", {"s", "+100", "u 100/100", "+3", "R", "+7", "u 7/7"}},
        {"restart while stopped stays stopped", {"R", "+5", "u 0/0"}},
        {"pause while stopped changes nothing", {"p", "r", "+5", "u 5/5"}},
        {"stop after pause keeps the paused total", {"s", "+10", "p", "x", "r", "+5", "u 15/5"}},
    };
    for (const Case& c : cases)
    {
        // A new counter and timer for each case, so no state carries over.
        install(1000);
        CTimer t(1000, 1.0f);
        for (const std::string& step : c.steps)
        {
            switch (step[0])
            {
                case 's':
                    t.start();
                    break;
                case 'x':
                    t.stop();
                    break;
                case 'p':
                    t.pause();
                    break;
                case 'r':
                    t.resume();
                    break;
                case 'R':
                    t.restart();
                    break;
                case '+':
                    counter().now += std::stoll(step.substr(1));
                    break;
                case 'u':
                {
                    t.update();
                    // For "u 150/50" the slash is at index 5, so three characters from index 2
                    // give the total 150 and the rest gives the delta 50.
                    const size_t slash = step.find('/');
                    const int64_t total = std::stoll(step.substr(2, slash - 2));
                    const int64_t delta = std::stoll(step.substr(slash + 1));
                    EXPECT_EQ(t.getTotalUnits64(), total) << c.what << " at " << step;
                    EXPECT_EQ(t.getDeltaUnits64(), delta) << c.what << " at " << step;
                    EXPECT_DOUBLE_EQ(t.getTime(), total / 1000.0) << c.what << " at " << step;
                    EXPECT_DOUBLE_EQ(t.getDeltaTime(), delta / 1000.0) << c.what << " at " << step;
                    break;
                }
            }
        }
    }
}

TEST_F(TimerTest, ScaleAppliesToSecondsOnly)
{
    install(1000000);
    CTimer t(1000, 2.0f);
    t.start();
    // One second at this frequency: 1000 units whatever the scale, but 2.0 scaled seconds.
    counter().now += 1000000;
    t.update();
    EXPECT_EQ(t.getTotalUnits(), 1000u);
    EXPECT_EQ(t.getDeltaUnits(), 1000u);
    EXPECT_DOUBLE_EQ(t.getTime(), 2.0);
    EXPECT_DOUBLE_EQ(t.getTimeF(), 2.0);
    EXPECT_DOUBLE_EQ(t.getDeltaTime(), 2.0);
    EXPECT_DOUBLE_EQ(t.getDeltaTimeF(), 2.0);
}

TEST_F(TimerTest, TotalsDoNotDriftFromTheCounter)
{
    // Each frame is one tick short of 2 ms: its delta truncates to 1 unit,
    // but the total follows the accumulated ticks.
    install(1000000000);
    CTimer t(1000, 1.0f);
    t.start();
    int64_t deltas = 0;
    for (int k = 0; k < 10000; ++k)
    {
        counter().now += 1999999;
        t.update();
        deltas += t.getDeltaUnits64();
    }
    // The ticks add up to 19999990000, which is 19999.99 units and truncates to 19999, while the
    // truncated deltas reach just 10000.
    EXPECT_EQ(deltas, 10000);
    EXPECT_EQ(t.getTotalUnits64(), 19999);
    EXPECT_NEAR(t.getTime(), 19.99999, 1e-9);
}

TEST_F(TimerTest, ExactTotalsAfter300Days)
{
    install(1000000000);
    CTimer t(1000000, 1.0f);
    t.start();
    const int64_t day = 86400LL * 1000000000LL;
    for (int d = 0; d < 300; ++d)
    {
        // One day is 8.64e13 ticks; times a million units that is 8.64e19, beyond the 64-bit limit
        // of about 9.22e18, so even a single delta needs the wide product.
        counter().now += day;
        t.update();
        EXPECT_EQ(t.getDeltaUnits64(), 86400LL * 1000000) << d;
    }
    // Adds 123456 whole units; the remaining 789 ticks are truncated from the units but still
    // count in the seconds.
    counter().now += 123456789;
    t.update();
    const int64_t expected = 300LL * 86400 * 1000000 + 123456;
    EXPECT_EQ(t.getTotalUnits64(), expected);
    // The total no longer fits 32 bits, so the short getter returns its low 32 bits.
    EXPECT_EQ(t.getTotalUnits(), uint32_t(uint64_t(expected)));
    EXPECT_DOUBLE_EQ(t.getTime(), 300.0 * 86400 + 0.123456789);

    // Setting the same total back goes through the same 128-bit conversion.
    t.pause();
    t.setTime64(300LL * 86400 * 1000000);
    t.update();
    EXPECT_EQ(t.getTotalUnits64(), 300LL * 86400 * 1000000);
    EXPECT_DOUBLE_EQ(t.getTime(), 300.0 * 86400);
}

TEST_F(TimerTest, SetTimeTakesEffectAtTheNextUpdate)
{
    install(1000);
    CTimer t(1000, 1.0f);
    t.start();
    counter().now += 10;
    t.update();
    t.setTime(5000);
    // setTime changes the tick total alone; the reported values wait for update.
    EXPECT_EQ(t.getTotalUnits(), 10u);
    counter().now += 1;
    t.update();
    // The reference was not moved by setTime, so the tick since the last update is added to the
    // 5000.
    EXPECT_EQ(t.getTotalUnits(), 5001u);
}

TEST_F(TimerTest, InitReturnsToAStoppedZeroTimer)
{
    install(1000);
    CTimer t(1000, 1.0f);
    t.start();
    counter().now += 300;
    t.update();
    install(2000); // init reads the frequency again
    t.init(100, 1.0f);
    EXPECT_FALSE(t.isRunning());
    counter().now += 5000;
    // The timer is stopped after init, so the 5000 ticks that passed are not counted.
    t.update();
    EXPECT_EQ(t.getTotalUnits64(), 0);
    t.start();
    counter().now += 2000;
    t.update();
    // 2000 ticks at the new frequency of 2000 are one second, or 100 units; the old frequency
    // would have given 200.
    EXPECT_EQ(t.getTotalUnits64(), 100);
    EXPECT_DOUBLE_EQ(t.getTime(), 1.0);
}

TEST_F(TimerTest, ZeroUnitsOrFrequencyDoNotDivideByZero)
{
    install(1000);
    CTimer noUnits(0, 1.0f);
    noUnits.start();
    // Returns early, as zero units per second cannot be turned into ticks; the seconds below
    // therefore come from the 1000 counted ticks alone.
    noUnits.setTime(5);
    counter().now += 1000;
    noUnits.update();
    EXPECT_EQ(noUnits.getTotalUnits64(), 0);
    EXPECT_DOUBLE_EQ(noUnits.getTime(), 1.0);

    // With a zero frequency both conversions return zero, whatever ticks have been counted.
    install(0);
    CTimer noFrequency(1000, 1.0f);
    noFrequency.start();
    counter().now += 1000;
    noFrequency.update();
    EXPECT_EQ(noFrequency.getTotalUnits64(), 0);
    EXPECT_EQ(noFrequency.getTime(), 0.0);
}

TEST(TimerCounter, DefaultIsMonotonicNanoseconds)
{
    setTimerCounter(nullptr);
    ITimerCounter& c = timerCounter();
    EXPECT_EQ(c.frequency(), 1000000000);
    const int64_t a = c.counter();
    const int64_t b = c.counter();
    EXPECT_GT(a, 0);
    // Two quick reads may return the same value, so equality is allowed.
    EXPECT_GE(b, a);
}
