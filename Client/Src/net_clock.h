// The network's times as the client sees them, all in one place: the time of
// the frame, which every message handled in it takes as its arrival; the
// server's clock rebuilt from the UPDATE intervals; how early keys can
// arrive and how late they have come lately; the round trip that PING
// measures; and the display clock at which the other balls are shown.
// Whatever drives the frames and hands over the messages (the game, or a
// recording played back) drives these times through setNow and the events.
#ifndef VORLIX_CLIENT_NET_CLOCK_H
#define VORLIX_CLIENT_NET_CLOCK_H

#include "nel/misc/types_nl.h"

#include <deque>

// The display delay behind the earliest arrival never exceeds this.
const double MaxDisplayDelay = 0.6;
// Seconds between two PING messages while the round trip is measured.
const double PingInterval = 0.5;

class CNetClock
{
public:
	CNetClock() { reset(); }
	// Back to the state before the first UPDATE.
	void reset();

	// The client time of the frame, in seconds.
	void setNow(double now) { m_Now = now; }
	double now() const { return m_Now; }

	// An UPDATE arrived now with this interval: the key time of its states,
	// seconds on the server's clock since the connection's first UPDATE.
	double onUpdate(uint16 intervalMs);
	bool hasKeys() const { return m_HasKeys; }
	double newestKeyTime() const { return m_KeyTime; }
	// The least arrival time less key time over the last seconds: a key of
	// time k arrives at k + offset() when nothing holds it up.
	double offset() const { return m_Offset; }
	// The server's tick: the median of the last intervals.
	double tick() const;
	// How late keys came lately beyond the earliest, each lateness fading
	// with its age: what the display delay has to cover.
	double jitterMargin() const;
	// One tick plus the jitter margin, at most MaxDisplayDelay.
	double targetDelay() const;

	// Advances the display clock by dt, steered at a few per cent of its
	// rate toward now - offset - targetDelay, so that it drifts back after a
	// burst or a stall rather than jumping.
	void advanceDisplay(double dt);
	double displayTime() const { return m_Display; }

	// The round trip: a PING is due every PingInterval; each answer (in
	// order) gives a sample; the estimate is the least recent one, a guess
	// before the first.
	bool pingDue() const;
	void onPingSent();
	void onPingAnswer();
	double roundTrip() const;

	// The own ball's prediction runs ahead of the server by the round trip:
	// a server state of key time k matches its time k + offset - roundTrip,
	// and what the server did just before a message arriving now, the time
	// now - roundTrip.
	double predictionTime(double keyTime) const { return keyTime + m_Offset - roundTrip(); }
	double eventTime() const { return m_Now - roundTrip(); }

private:
	struct CArrival
	{
		double Arrival;
		double Lateness;  // arrival less key time
	};

	double m_Now;
	bool m_HasKeys;
	double m_KeyTime;
	double m_Offset;
	std::deque<CArrival> m_Arrivals;
	std::deque<double> m_Intervals;
	double m_Display;
	std::deque<double> m_PingsOut;
	std::deque<double> m_RoundTrips;
	double m_LastPing;
};

#endif
