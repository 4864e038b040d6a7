// The frame pacer on a clock the test turns: frames' ends over a run of
// frames of given lengths, and what it sleeps.
#include "frame_pacer.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{

sint64 Now = 0;
std::vector<uint32> Slept;

sint64 testClock()
{
	return Now;
}

void testSleep(uint32 ms)
{
	Slept.push_back(ms);
	Now += sint64(ms) * 1000000;
}

const sint64 Ms = 1000000;

struct CRun
{
	std::vector<sint64> Ends;  // each frame's end, after the pacer
	std::vector<uint32> Sleeps;
};

// frames frames of work(i) nanoseconds each at the rate.
CRun run(int rate, int frames, const std::function<sint64(int)> &work)
{
	Now = 1000 * Ms;
	Slept.clear();
	CFramePacer pacer(testClock, testSleep);
	pacer.setRate(rate);
	CRun r;
	for (int i = 0; i < frames; ++i)
	{
		Now += work(i);
		size_t before = Slept.size();
		pacer.endFrame();
		r.Ends.push_back(Now);
		r.Sleeps.push_back(Slept.size() > before ? Slept.back() : 0);
	}
	return r;
}

// The mean period between the frame ends from first to last.
double meanPeriodMs(const CRun &r, size_t first, size_t last)
{
	return double(r.Ends[last] - r.Ends[first]) / double(last - first) / double(Ms);
}

TEST(FramePacer, FramesEndOnAScheduleThatHoldsTheRateOnAverage)
{
	struct
	{
		const char *Name;
		int Rate;
		std::function<sint64(int)> Work;
		double MeanMs;  // between the first frame's end and the last's
	} cases[] = {
	    {"idle frames at 60", 60, [](int) { return sint64(0); }, 1000.0 / 60},
	    {"5 ms frames at 60", 60, [](int) { return 5 * Ms; }, 1000.0 / 60},
	    {"uneven frames at 20", 20, [](int i) { return (i % 3) * 20 * Ms; }, 50},
	    // Slower than the rate: never held back.
	    {"25 ms frames at 60", 60, [](int) { return 25 * Ms; }, 25},
	    {"5 ms frames unpaced", 0, [](int) { return 5 * Ms; }, 5},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.Name);
		CRun r = run(c.Rate, 601, c.Work);
		// Sleeps in whole milliseconds, yet no drift over 600 frames: the
		// first and the last end may each be a millisecond early.
		EXPECT_NEAR(meanPeriodMs(r, 0, 600), c.MeanMs, 2.0 / 600);
		for (size_t i = 1; i < r.Ends.size(); ++i)
		{
			const double period = double(r.Ends[i] - r.Ends[i - 1]) / double(Ms);
			ASSERT_GE(period, c.MeanMs - 1) << i;
		}
	}
}

TEST(FramePacer, AFrameLateByMoreThanAPeriodStartsAfreshWithoutHurryingTheNext)
{
	// 5 ms frames at 50 a second, one frame of 100 ms in the middle.
	CRun r = run(50, 40, [](int i) { return i == 20 ? 100 * Ms : 5 * Ms; });
	EXPECT_EQ(r.Sleeps[20], 0u);
	// The frames after it wait their whole period again, not a burst to catch up.
	for (int i = 21; i < 40; ++i)
		EXPECT_GE(r.Sleeps[i], 14u) << i;
	EXPECT_NEAR(meanPeriodMs(r, 21, 39), 20, 0.1);
	// Late by less than a period: the schedule holds, the next frame is not held.
	CRun slight = run(50, 10, [](int i) { return i == 5 ? 30 * Ms : 5 * Ms; });
	EXPECT_EQ(slight.Sleeps[5], 0u);
	EXPECT_EQ(slight.Ends[9] - slight.Ends[4], 5 * 20 * Ms);
}

TEST(FramePacer, TheScreensRunAtTheirOwnRateBelowTheCap)
{
	struct
	{
		int Cap, Game, Screens;
	} cases[] = {{60, 60, ScreenFrameRate}, {144, 144, ScreenFrameRate}, {10, 10, 10}, {0, 0, 0}, {-5, 0, 0}};
	for (const auto &c : cases)
	{
		setFramePacing(c.Cap);
		EXPECT_EQ(gamePacer().getRate(), c.Game) << c.Cap;
		EXPECT_EQ(screenPacer().getRate(), c.Screens) << c.Cap;
	}
	setFramePacing(0);
}

}  // namespace
