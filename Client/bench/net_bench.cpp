// How the client plays over a poor network, with prediction off (the
// behaviour of old) and on, in one run: the real server, a real client
// behind the relay (testing/relay.h) and a second player of the bench's own
// on a direct connection, rolling its ball round a circle all through every
// session. For each condition and mode it measures, from the frames the
// client traced as it showed them:
// - key -> own ball moving: from the frame in which Left went down to the
//   first frame that draws the own ball moved;
// - the other ball, while it truly moves: the share of its time drawn
//   frozen, the longest freeze, the largest move in one frame, and how far
//   its display is behind the newest state that came.
//
// Run inside a private network namespace (it uses the server's port):
//   unshare -rn sh -c 'ip link set lo up && build/bench/client_net_bench [cycles]'
// cycles: key presses (one a session) per condition and mode, 10 by default.
#include "client_process.h"
#include "trace.h"

#include "testing/relay.h"
#include "testing/server_process.h"
#include "testing/wire_client.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

const int DikLeft = 203;
// A move of the drawn own ball beyond this counts as moving: a 20th of a
// pixel where the camera follows it, far above the resting ball's noise.
const double MovedDistance = 1e-4;
// A frame that moves the other ball less than this draws it frozen.
const double FrozenDistance = 1e-6;
// The other ball is measured from this long after play began (it is
// getting going, and the client shows it late) until the session ends.
const double SettleMs = 1500;

struct CCondition
{
	const char *Name;
	CLinkConditions Link;
};

struct CResult
{
	bool Ok = false;
	std::string Failure;
	std::vector<double> KeyMs;
	int KeysMissed = 0;
	double MovingMs = 0, FrozenMs = 0, LongestFreezeMs = 0, LargestJump = 0;
	std::vector<double> Behind;
	std::vector<double> FrameMs;
	int Stalls = 0;
};

double median(std::vector<double> v)
{
	if (v.empty())
		return NAN;
	std::sort(v.begin(), v.end());
	return v[v.size() / 2];
}

double largest(const std::vector<double> &v)
{
	return v.empty() ? NAN : *std::max_element(v.begin(), v.end());
}

float readF32(const std::vector<uint8_t> &b, size_t at)
{
	float f;
	std::memcpy(&f, b.data() + at, 4);
	return f;
}

// The bench's own player: rolls its ball round a circle next to its start
// point while a session plays, steering by its own positions.
class CCirclePlayer
{
public:
	bool join()
	{
		if (!m_Wire.connect(ServerPort) || !m_Wire.login("bob", "bench"))
			return false;
		CWireMessage m;
		while (m_Wire.receiveNamed("LOGIN", m, 5000))
		{
			CReader r(m.Payload);
			if (r.u8() == 1)
			{
				m_Id = r.u8();
				return true;
			}
		}
		return false;
	}

	int id() const { return m_Id; }

	// Handles what came in and steers; the steady times of the session
	// events are kept.
	void poll(double nowMs)
	{
		CWireMessage m;
		while (m_Wire.receive(m, 1))
		{
			if (m.Name == "START_SESSION")
			{
				CReader r(m.Payload);
				PlayFrom = nowMs + r.f32();
				// The ball goes to its start point: no motion to take from there.
				m_HasCentre = false;
				m_HasPos = false;
				m_Vx = m_Vy = 0;
				Starts.push_back(PlayFrom);
			}
			else if (m.Name == "END_SESSION")
			{
				Ends.push_back(nowMs);
				PlayFrom = -1;
			}
			else if (m.Name == "UPDATE")
				readOwn(m.Payload, nowMs);
		}
		if (nowMs - m_LastSend < 100)
			return;
		m_LastSend = nowMs;
		float in[2] = {0, 0};
		if (PlayFrom > 0 && nowMs > PlayFrom && m_HasPos)
			steer(nowMs, in);
		m_Wire.send("UPDATE", CPayload().u8(uint8_t(m_Id)).f32(in[0]).f32(in[1]).f32(0));
	}

	std::vector<double> Starts, Ends;
	double PlayFrom = -1;

private:
	void readOwn(const std::vector<uint8_t> &b, double nowMs)
	{
		if (b.size() < 3)
			return;
		size_t count = b[2];
		double otherX = 0, otherY = 0;
		for (size_t i = 0; i < count && 3 + 41 * (i + 1) <= b.size(); ++i)
		{
			size_t at = 3 + 41 * i;
			if (b[at] != m_Id)
			{
				otherX = readF32(b, at + 1);
				otherY = readF32(b, at + 5);
			}
		}
		for (size_t i = 0; i < count && 3 + 41 * (i + 1) <= b.size(); ++i)
		{
			size_t at = 3 + 41 * i;
			if (b[at] != m_Id)
				continue;
			double x = readF32(b, at + 1), y = readF32(b, at + 5);
			if (m_HasPos && nowMs > m_PosMs)
			{
				m_Vx = (x - m_X) * 1000 / (nowMs - m_PosMs);
				m_Vy = (y - m_Y) * 1000 / (nowMs - m_PosMs);
			}
			m_X = x;
			m_Y = y;
			m_PosMs = nowMs;
			m_HasPos = true;
			if (!m_HasCentre && PlayFrom > 0)
			{
				// The circle starts at the start point and lies beside it,
				// on the side away from the other player's ball.
				double dx = x - otherX, dy = y - otherY, d = std::hypot(dx, dy);
				if (d < 1e-3)
					dx = 1, dy = 0, d = 1;
				m_Ux = dx / d;
				m_Uy = dy / d;
				m_Cx = x + Radius * m_Ux;
				m_Cy = y + Radius * m_Uy;
				m_HasCentre = true;
			}
		}
	}

	void steer(double nowMs, float in[2])
	{
		// From the start point (the centre less u) round the centre.
		double t = (nowMs - PlayFrom) * 0.001, c = std::cos(Omega * t), s = std::sin(Omega * t);
		double px = m_Cx - Radius * (m_Ux * c - m_Uy * s), py = m_Cy - Radius * (m_Uy * c + m_Ux * s);
		double vx = Radius * Omega * (m_Ux * s + m_Uy * c), vy = Radius * Omega * (m_Uy * s - m_Ux * c);
		double ax = Omega * Omega * (m_Cx - px) + 4 * (px - m_X) + 3 * (vx - m_Vx);
		double ay = Omega * Omega * (m_Cy - py) + 4 * (py - m_Y) + 3 * (vy - m_Vy);
		// A torque (tx, ty) rolls the ball along (ty, -tx), 1 / 5.86 of it
		// per unit (a sphere of mass 4.19 rolling); the server doubles it.
		double k = 5.86 / 2;
		in[0] = float(std::max(-10.0, std::min(10.0, -ay * k)));
		in[1] = float(std::max(-10.0, std::min(10.0, ax * k)));
	}

	static constexpr double Radius = 1.5;
	static constexpr double Omega = 1.2;
	CWireClient m_Wire;
	int m_Id = 0;
	double m_LastSend = 0;
	bool m_HasPos = false, m_HasCentre = false;
	double m_X = 0, m_Y = 0, m_Vx = 0, m_Vy = 0, m_PosMs = 0, m_Cx = 0, m_Cy = 0, m_Ux = 1, m_Uy = 0;
};

void analyse(const std::vector<CTraceFrame> &frames, const CCirclePlayer &bob, CResult &r)
{
	for (size_t i = 0; i < frames.size(); ++i)
	{
		if (i > 0)
			r.FrameMs.push_back(frames[i].Ms - frames[i - 1].Ms);
		if (frames[i].Key != "d " + std::to_string(DikLeft))
			continue;
		const CTraceBall *at = frames[i].ball(frames[i].Own);
		bool found = false;
		for (size_t j = i + 1; at && j < frames.size() && frames[j].Ms - frames[i].Ms < 3000; ++j)
		{
			const CTraceBall *b = frames[j].ball(frames[j].Own);
			if (b && distance(b->Drawn, at->Drawn) > MovedDistance)
			{
				r.KeyMs.push_back(frames[j].Ms - frames[i].Ms);
				found = true;
				break;
			}
		}
		if (!found)
			++r.KeysMissed;
	}

	double freeze = 0;
	for (size_t s = 0; s < bob.Starts.size() && s < bob.Ends.size(); ++s)
	{
		double from = bob.Starts[s] + SettleMs, to = bob.Ends[s];
		for (size_t i = 1; i < frames.size(); ++i)
		{
			if (frames[i - 1].Ms < from || frames[i].Ms > to)
				continue;
			const CTraceBall *a = frames[i - 1].ball(bob.id()), *b = frames[i].ball(bob.id());
			if (!a || !b)
				continue;
			double dt = frames[i].Ms - frames[i - 1].Ms;
			double moved = distance(a->Drawn, b->Drawn);
			r.MovingMs += dt;
			r.LargestJump = std::max(r.LargestJump, moved);
			r.Behind.push_back(b->Behind * 1000);
			if (moved < FrozenDistance)
			{
				r.FrozenMs += dt;
				freeze += dt;
				r.LongestFreezeMs = std::max(r.LongestFreezeMs, freeze);
			}
			else
				freeze = 0;
		}
		freeze = 0;
	}
}

CResult runOne(const CCondition &c, bool prediction, int cycles, unsigned seed)
{
	CResult r;
	CServerProcess server("NbWaitingPlayers = 2.0;\nTimeBeforeStart = 1500.0;\nTimeBeforeRestart = 500.0;\n"
	                      "TimeBeforeCheck = 1000.0;\n");
	if (!server.start())
	{
		r.Failure = "the server did not start";
		return r;
	}
	CRelay relay(c.Link, c.Link, ServerPort, seed);
	if (!relay.start())
	{
		r.Failure = "the relay did not start";
		return r;
	}
	relay.exportEnvironment();
	setenv("VORLIX_RELAY_EXEC", VORLIX_CLIENT_REAL_BIN, 1);

	CClientProcess alice("alice", "bench");
	std::ofstream(alice.dir() + "/Vorlix.cfg", std::ios::app) << "Prediction = " << (prediction ? 1 : 0) << ";\n";
	std::ofstream(alice.dir() + "/hook/trace");
	if (!alice.launch() || !alice.enterGame() || !alice.waitForScreen("game"))
	{
		r.Failure = "the client did not come up: " + alice.errors();
		return r;
	}
	CCirclePlayer bob;
	if (!bob.join())
	{
		r.Failure = "the second player could not join";
		return r;
	}

	CTraceTail trace(alice.dir() + "/hook/trace.txt");
	enum
	{
		WaitPlay,
		WaitRest,
		Held,
		Rolling,
		WaitEnd
	} phase = WaitPlay;
	int pressed = 0;
	size_t ends = 0;
	double phaseMs = steadyMs();
	double deadline = steadyMs() + 30000.0 * (cycles + 1);
	while (pressed < cycles || phase != WaitPlay)
	{
		double now = steadyMs();
		if (now > deadline)
		{
			r.Failure = "the sessions did not go on";
			break;
		}
		bob.poll(now);
		switch (phase)
		{
			case WaitPlay:
				if (bob.PlayFrom > 0 && now > bob.PlayFrom + 1000)
				{
					phase = WaitRest;
					phaseMs = now;
				}
				break;
			case WaitRest:
				// Still, or as still as it gets within 3 s.
				if (ownAtRest(trace.frames(), 300, MovedDistance / 2) || now - phaseMs > 3000)
				{
					alice.keys("d " + std::to_string(DikLeft) + "\n");
					++pressed;
					phase = Held;
					phaseMs = now;
				}
				break;
			case Held:
				if (now - phaseMs > 250)
				{
					alice.keys("u " + std::to_string(DikLeft) + "\n");
					phase = Rolling;
				}
				break;
			case Rolling:
				if (now - phaseMs > 1600)
				{
					server.console("forceEnd");
					phase = WaitEnd;
				}
				break;
			case WaitEnd:
				if (bob.Ends.size() > ends)
				{
					ends = bob.Ends.size();
					phase = WaitPlay;
				}
				break;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	alice.pressEscape();
	alice.waitExit(10000);
	analyse(trace.frames(), bob, r);
	r.Stalls = relay.stallsToClient() + relay.stallsToServer();
	r.Ok = r.Failure.empty();
	return r;
}

void printRow(const char *condition, bool prediction, const CResult &r)
{
	if (!r.Ok)
	{
		std::printf("%-26s %-4s  failed: %s\n", condition, prediction ? "new" : "old", r.Failure.c_str());
		return;
	}
	double share = r.MovingMs > 0 ? 100 * r.FrozenMs / r.MovingMs : NAN;
	std::printf("%-26s %-4s %8.0f %8.0f %5d  %7.2f%% %8.0f %9.3f %8.0f %8.0f %7.1f %5d\n", condition,
	            prediction ? "new" : "old", median(r.KeyMs), largest(r.KeyMs), r.KeysMissed, share, r.LongestFreezeMs,
	            r.LargestJump, median(r.Behind), largest(r.Behind), median(r.FrameMs), r.Stalls);
}

}  // namespace

int main(int argc, char **argv)
{
	int cycles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
	setvbuf(stdout, nullptr, _IOLBF, 0);
	CLinkConditions none, short25, jitter50, slow150;
	short25.DelayMs = 25;
	jitter50.DelayMs = 50;
	jitter50.JitterMs = 10;
	jitter50.StallRate = 0.01;
	slow150.DelayMs = 150;
	slow150.StallRate = 0.02;
	const CCondition conditions[] = {
	    {"none", none},
	    {"25 ms", short25},
	    {"50 +/- 10 ms, 1% stalls", jitter50},
	    {"150 ms, 2% stalls", slow150},
	};
	std::printf("One way, each direction; %d key presses per row. Times in ms, moves in world units (a ball's\n"
	            "radius is 1). key: Left down -> own ball drawn moving (median, largest, presses that never\n"
	            "moved it). Other ball while it truly moves: frozen share, longest freeze, largest one-frame\n"
	            "move, display behind the newest state (median, largest). frame: median frame time.\n\n",
	            cycles);
	std::printf("%-26s %-4s %8s %8s %5s  %8s %8s %9s %8s %8s %7s %5s\n", "condition", "mode", "key", "key max", "miss",
	            "frozen", "freeze", "jump", "behind", "beh max", "frame", "stall");
	unsigned seed = 1;
	for (const CCondition &c : conditions)
		for (bool prediction : {false, true})
			printRow(c.Name, prediction, runOne(c, prediction, cycles, seed++));
	return 0;
}
