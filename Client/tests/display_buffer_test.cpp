// The other balls' display with prediction on, through the UPDATE handler,
// the network clock and the world's frame, with arrivals as a poor network
// brings them: bunched at login, held up by a stall.
#include "client_fixture.h"
#include "protocol.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace
{

const uint8 Other = 2;
const double Frame = 0.016;

class DisplayBufferTest : public CClientTest
{
protected:
	void SetUp() override
	{
		CClientTest::SetUp();
		NLNET::CMessage self, other;
		buildLoginSelf(self, 1, 0);
		buildLoginOther(other, Other, "bob", 0);
		ASSERT_TRUE(deliver(self));
		ASSERT_TRUE(deliver(other));
		m_Ball = world().getPlayerById(Other);
		ASSERT_NE(m_Ball, nullptr);
	}

	// Where the server had the ball at its key time k.
	std::function<float(double)> m_Truth = [](double k) { return float(2 * k); };

	// The UPDATEs that arrive at each time, one tick of 100 ms each.
	void arrive(double at, int ticks = 1)
	{
		for (int i = 0; i < ticks; ++i)
			m_Arrivals.push_back(at);
	}

	// Frames up to t: what arrived by each frame is handled in it, then the
	// world draws. Each frame's drawn x is kept.
	void run(double until)
	{
		while (m_Now + Frame <= until + 1e-9)
		{
			m_Now += Frame;
			game()->getNetClock().setNow(m_Now);
			while (m_Next < m_Arrivals.size() && m_Arrivals[m_Next] <= m_Now)
			{
				m_Key += 0.1;
				CUpdateEntry e{Other, {m_Truth(m_Key), 0, 0}, {1, 0, 0, 0}, {0, 0, 0}};
				NLNET::CMessage msg;
				buildServerUpdate(msg, 100, {e});
				deliver(msg);
				++m_Next;
			}
			world().updatePlayers(Frame);
			m_Drawn.push_back(m_Ball->getPosition().x);
			m_Times.push_back(m_Now);
			m_Behind.push_back(m_Ball->bufferBehind(game()->getNetClock().displayTime()));
		}
	}

	// The longest run of frames that drew the ball where the frame before did.
	double longestHold(double from, double to) const
	{
		double longest = 0, hold = 0;
		for (size_t i = 1; i < m_Drawn.size(); ++i)
		{
			if (m_Times[i] < from || m_Times[i] > to)
				continue;
			hold = m_Drawn[i] == m_Drawn[i - 1] ? hold + Frame : 0;
			longest = std::max(longest, hold);
		}
		return longest;
	}

	double largestStep(double from, double to) const
	{
		double largest = 0;
		for (size_t i = 1; i < m_Drawn.size(); ++i)
			if (m_Times[i] >= from && m_Times[i] <= to)
				largest = std::max(largest, std::fabs(double(m_Drawn[i] - m_Drawn[i - 1])));
		return largest;
	}

	double behindAt(double t) const
	{
		for (size_t i = 0; i < m_Times.size(); ++i)
			if (m_Times[i] >= t)
				return m_Behind[i];
		return NAN;
	}

	CPlayer *m_Ball = nullptr;
	std::vector<double> m_Arrivals;
	size_t m_Next = 0;
	double m_Key = 0;
	double m_Now = 0;
	std::vector<float> m_Drawn;
	std::vector<double> m_Times, m_Behind;
};

}  // namespace

TEST_F(DisplayBufferTest, ABurstAtLoginIsCaughtUpSmoothly)
{
	// Six ticks held up by the login come together, then one every 0.1 s.
	arrive(1.0, 6);
	for (double t = 1.1; t < 40; t += 0.1)
		arrive(t);
	run(40);
	// At first the display plays the burst's earlier ticks, well behind...
	EXPECT_GT(behindAt(1.2), 0.4);
	// ...and drifts back to about a tick behind the newest, not for ever
	// as far behind as the burst made it.
	EXPECT_LT(behindAt(30), 0.16);
	EXPECT_LT(behindAt(39.9), 0.16);
	// Drifting, not jumping: once the display has reached the first state,
	// the ball is drawn at its speed (2 per second), give or take the
	// clock's tenth, in every frame.
	double slowest = 1e9, fastest = 0;
	for (size_t i = 1; i < m_Drawn.size(); ++i)
	{
		if (m_Times[i] < 1.2)
			continue;
		double speed = (m_Drawn[i] - m_Drawn[i - 1]) / Frame;
		slowest = std::min(slowest, speed);
		fastest = std::max(fastest, speed);
	}
	EXPECT_GT(slowest, 2 * 0.89);
	EXPECT_LT(fastest, 2 * 1.11);
}

TEST_F(DisplayBufferTest, AStallIsBridgedThenCoveredAndForgotten)
{
	// Steady, then nothing for 0.6 s and the held ticks all at once; again
	// five seconds later; then steady for long.
	for (double t = 0.1; t < 40; t += 0.1)
	{
		bool first = t > 10 && t<10.6, second = t> 15 && t < 15.6;
		arrive(first ? 10.6 : second ? 15.6 : t);
	}
	run(40);
	double before = behindAt(9.9);
	EXPECT_LT(before, 0.16);
	// The first stall outlasts the delay: the ball goes on along its last
	// motion for a quarter of a second, then stands, briefly.
	double hold = longestHold(10, 11);
	EXPECT_GT(hold, 0.0);
	EXPECT_LT(hold, 0.6 - 0.25);
	// Once the held ticks are in, the display slows down a little until its
	// delay covers a stall as long: the second stall shows no stop at all.
	EXPECT_GT(behindAt(14.9), before + 0.2);
	EXPECT_EQ(longestHold(14.5, 17), 0.0);
	// Never a jump: at most the ball's own motion per frame plus a little of
	// the fading difference.
	EXPECT_LT(largestStep(1, 40), 2 * Frame * 1.1 + 0.1);
	// And with no stall for long, back to about a tick.
	EXPECT_LT(behindAt(39.9), 0.16);
}

TEST_F(DisplayBufferTest, ExtrapolationStopsAQuarterSecondPastTheNewestState)
{
	// The ball hits a wall at x = 21 during a stall: drawn past it by no more
	// than its speed for a quarter of a second, then back where it stands,
	// without a jump.
	m_Truth = [](double k) { return float(std::min(2 * k, 21.0)); };
	for (double t = 0.1; t < 20; t += 0.1)
		arrive(t > 10.4 && t < 11.2 ? 11.2 : t);
	run(20);
	float farthest = *std::max_element(m_Drawn.begin(), m_Drawn.end());
	EXPECT_GT(farthest, 21.0f);
	EXPECT_LT(farthest, 21.0f + 2 * 0.25f + 0.01f);
	EXPECT_NEAR(m_Drawn.back(), 21.0f, 1e-3f);
	EXPECT_LT(largestStep(11, 20), 0.1);
}
