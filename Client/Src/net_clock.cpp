#include "net_clock.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{

// The earliest arrival is looked for over this many seconds, so that a path
// that got slower is followed once its fast arrivals are this old.
const double OffsetWindow = 10.0;
// Lateness is remembered this long, fading with this time constant: a
// burst at login is forgotten within seconds, while stalls that come every
// few seconds keep the delay up to cover the next one.
const double JitterWindow = 20.0;
const double JitterFade = 6.0;
// The display clock runs at most this much faster or slower than real time,
// closing its distance to the target within about SlewTime when near it.
const double MaxSlew = 0.1;
const double SlewTime = 1.0;
// Farther from the target than this, the display clock jumps to it.
const double JumpLimit = 2.0;
const size_t TickSamples = 9;
const double DefaultTick = 0.1;
const size_t RoundTripSamples = 16;
const size_t MaxPingsOut = 8;
// Before any answer: about what a nearby server takes.
const double DefaultRoundTrip = 0.1;

}  // namespace

void CNetClock::reset()
{
	m_Now = 0;
	m_HasKeys = false;
	m_KeyTime = 0;
	m_Offset = 0;
	m_Arrivals.clear();
	m_Intervals.clear();
	m_Display = 0;
	m_PingsOut.clear();
	m_RoundTrips.clear();
	m_LastPing = -1e300;
}

double CNetClock::onUpdate(uint16 intervalMs)
{
	m_KeyTime += intervalMs * 0.001;
	m_Intervals.push_back(intervalMs * 0.001);
	if (m_Intervals.size() > TickSamples)
		m_Intervals.pop_front();

	m_Arrivals.push_back(CArrival{m_Now, m_Now - m_KeyTime});
	while (m_Arrivals.front().Arrival < m_Now - JitterWindow)
		m_Arrivals.pop_front();
	double least = m_Arrivals.back().Lateness;
	for (const CArrival &a : m_Arrivals)
		if (a.Arrival >= m_Now - OffsetWindow)
			least = std::min(least, a.Lateness);
	m_Offset = least;

	if (!m_HasKeys)
	{
		m_HasKeys = true;
		m_Display = m_Now - m_Offset - targetDelay();
	}
	return m_KeyTime;
}

double CNetClock::tick() const
{
	if (m_Intervals.empty())
		return DefaultTick;
	std::vector<double> sorted(m_Intervals.begin(), m_Intervals.end());
	std::sort(sorted.begin(), sorted.end());
	return sorted[sorted.size() / 2];
}

double CNetClock::jitterMargin() const
{
	double margin = 0;
	for (const CArrival &a : m_Arrivals)
	{
		double late = a.Lateness - m_Offset;
		if (late > 0)
			margin = std::max(margin, late * std::exp(-(m_Now - a.Arrival) / JitterFade));
	}
	return margin;
}

double CNetClock::targetDelay() const
{
	return std::min(MaxDisplayDelay, tick() + jitterMargin());
}

void CNetClock::advanceDisplay(double dt)
{
	if (!m_HasKeys || !(dt >= 0))
		return;
	double target = m_Now - m_Offset - targetDelay();
	double ahead = m_Display + dt - target;
	if (std::fabs(ahead) > JumpLimit)
	{
		m_Display = target;
		return;
	}
	double slew = std::max(-MaxSlew, std::min(MaxSlew, ahead / SlewTime));
	m_Display += dt * (1 - slew);
}

bool CNetClock::pingDue() const
{
	return m_PingsOut.size() < MaxPingsOut && m_Now - m_LastPing >= PingInterval;
}

void CNetClock::onPingSent()
{
	m_PingsOut.push_back(m_Now);
	m_LastPing = m_Now;
}

void CNetClock::onPingAnswer()
{
	// An answer to nobody's PING (the server's own) says nothing.
	if (m_PingsOut.empty())
		return;
	m_RoundTrips.push_back(std::max(0.0, m_Now - m_PingsOut.front()));
	m_PingsOut.pop_front();
	if (m_RoundTrips.size() > RoundTripSamples)
		m_RoundTrips.pop_front();
}

double CNetClock::roundTrip() const
{
	if (m_RoundTrips.empty())
		return DefaultRoundTrip;
	return *std::min_element(m_RoundTrips.begin(), m_RoundTrips.end());
}
