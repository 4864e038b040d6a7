#include "demo_replay.h"

#include "config.h"
#include "controller.h"
#include "demo_recorder.h"
#include "fatal_error.h"
#include "game.h"
#include "network.h"
#include "player.h"
#include "protocol.h"
#include "spectator.h"
#include "test_hook.h"
#include "world.h"

#include "nel/misc/debug.h"
#include "nel/misc/stream.h"
#include "nel/net/callback_client.h"

#include "input/input.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace
{

CDemoReplay *Active = nullptr;

// A stall (a slow disk, a window being moved) does not jump the replay.
const double MaxRealStep = 0.25;

double seconds(const CDemoMessage &m)
{
	return m.TimeUs * 1e-6;
}

std::string hexText(uint32 v)
{
	char text[16];
	std::snprintf(text, sizeof text, "%08x", v);
	return text;
}

std::string speedText(int power)
{
	if (power >= 0)
		return "x" + std::to_string(1 << power);
	return "x1/" + std::to_string(1 << -power);
}

}  // namespace

bool CDemoReplay::load(const std::string &path, std::string &error)
{
	CDemo demo;
	std::string why;
	if (!readDemoFile(path, demo, why))
	{
		error = "Can't replay " + path + ": " + why;
		return false;
	}
	const CClientConfig &config = clientConfig();
	uint32 crc = 0, size = 0;
	if (!levelFingerprint(config.PhysicLevel, crc, size))
	{
		error = "Can't replay " + path + ": the level file " + config.PhysicLevel + " cannot be read";
		return false;
	}
	const CDemoHeader &h = demo.Header;
	if (crc != h.LevelCrc || size != h.LevelSize)
	{
		error = "Can't replay " + path + ": it was recorded on the level " + h.LevelName + " (checksum " +
		        hexText(h.LevelCrc) + "), and this client's level " + config.PhysicLevel +
		        " is another one (checksum " + hexText(crc) + ")";
		return false;
	}
	setDemo(demo, path);
	return true;
}

void CDemoReplay::setDemo(const CDemo &demo, const std::string &name)
{
	m_Demo = demo;
	m_Name = name;
	m_Next = 0;
	m_Clock = 0;
	m_LastRealTime = -1;
	if (demo.Truncated)
		nlinfo("The recording %s is cut short at byte %u: it plays up to %.1f s", name.c_str(), (uint32)demo.CutAt,
		       demo.durationSeconds());
}

void CDemoReplay::begin(CGame &game)
{
	game.restartForReplay();
	m_Next = 0;
	m_Clock = 0;
}

void CDemoReplay::frame(CGame &game, double realTime)
{
	double realDt = m_LastRealTime < 0 ? 0 : realTime - m_LastRealTime;
	m_LastRealTime = realTime;
	if (!(realDt > 0))
		realDt = 0;
	if (realDt > MaxRealStep)
		realDt = MaxRealStep;

	readTestHook(game);
	readKeys(game, game.getKeyboard());
	double t = m_Clock;
	if (!m_Paused)
		t += realDt * speed();
	if (t > m_Demo.durationSeconds())
		t = m_Demo.durationSeconds();
	advanceTo(game, t);
}

void CDemoReplay::seek(CGame &game, double t)
{
	if (!(t > 0))
		t = 0;
	if (t > m_Demo.durationSeconds())
		t = m_Demo.durationSeconds();
	// The game cannot go back: it plays from the start again, without
	// drawing; a step costs a few microseconds, so half an hour of
	// recording takes a fraction of a second.
	if (t < m_Clock)
		begin(game);
	advanceTo(game, t);
}

void CDemoReplay::advanceTo(CGame &game, double t)
{
	// Each arrival in a step of its own, at its own time, as the recorded
	// game handled it in the frame it arrived.
	bool atT = false;
	while (m_Next < m_Demo.Messages.size())
	{
		double at = seconds(m_Demo.Messages[m_Next]);
		if (at > t)
			break;
		if (at < m_Clock)
			at = m_Clock;
		// The frame that handled it began a step before: there first, so
		// that the arrival's frame takes the step it took in the game.
		double frameStart = at - m_Demo.Messages[m_Next].StepUs * 1e-6;
		if (frameStart > m_Clock)
			stepTo(game, frameStart);
		size_t before = m_Next;
		// The arrival's own frame, whole.
		m_Clock = at;
		game.step(at);
		atT = at == t;
		if (m_Next == before)
		{
			// The game is not wired to this replay: nothing would ever arrive.
			nlwarning("The replay's messages are not taken by the game");
			break;
		}
	}
	if (!atT)
		stepTo(game, t);
}

void CDemoReplay::stepTo(CGame &game, double at)
{
	// Nothing arrives in these frames: the next arrival is at or after at.
	for (double frame = m_Clock + DemoFrameStep; frame < at - DemoFrameStep * 0.5; frame += DemoFrameStep)
	{
		m_Clock = frame;
		game.step(frame);
	}
	m_Clock = at;
	game.step(at);
}

void CDemoReplay::deliverUpTo(double t)
{
	// The handlers only read the message; any network object does.
	static NLNET::CCallbackClient unused;
	while (m_Next < m_Demo.Messages.size() && seconds(m_Demo.Messages[m_Next]) <= t)
	{
		const CDemoMessage &m = m_Demo.Messages[m_Next++];
		try
		{
			NLNET::CMessage msg(m_Demo.messageBytes(m), m.Length);
			if (!vxDispatch(msg, NLNET::InvalidSockId, unused))
				damaged("a message the client does not handle");
			if (msg.getName() != MsgLogin)
				continue;
		}
		catch (const NLMISC::EStream &e)
		{
			damaged(e.what());
		}
		// The own player is named by the login that recorded it, not by this
		// client's.
		CController *controller = CGame::instance()->getController();
		CPlayer *own = controller->getOwnPlayer();
		if (own && !spectating() && own->Name != m_Demo.Header.OwnName)
		{
			own->Name = m_Demo.Header.OwnName;
			if (controller->getTarget() == own)
				controller->setTarget(own);
		}
	}
}

void CDemoReplay::damaged(const std::string &why)
{
	fatalError("Can't replay " + m_Name + ": it is damaged (" + why + ")");
}

void CDemoReplay::faster()
{
	if (m_SpeedPower < DemoFastestSpeed)
		++m_SpeedPower;
}

void CDemoReplay::slower()
{
	if (m_SpeedPower > DemoSlowestSpeed)
		--m_SpeedPower;
}

double CDemoReplay::speed() const
{
	return std::ldexp(1.0, m_SpeedPower);
}

std::string CDemoReplay::statusText() const
{
	char text[96];
	std::snprintf(text, sizeof text, "replay %.1f / %.1f s %s", m_Clock, m_Demo.durationSeconds(),
	              speedText(m_SpeedPower).c_str());
	std::string s = text;
	if (atEnd())
		s += " end";
	else if (m_Paused)
		s += " paused";
	return s;
}

void CDemoReplay::readKeys(CGame &game, CKeyboard *keyboard)
{
	if (!keyboard)
		return;
	if (keyboard->keyPressed(DIK_SPACE))
		togglePause();
	if (keyboard->keyPressed(DIK_EQUALS) || keyboard->keyPressed(DIK_ADD))
		faster();
	if (keyboard->keyPressed(DIK_MINUS) || keyboard->keyPressed(DIK_SUBTRACT))
		slower();
	if (keyboard->keyPressed(DIK_RIGHT))
		seek(game, m_Clock + DemoSeekStep);
	if (keyboard->keyPressed(DIK_LEFT))
		seek(game, m_Clock - DemoSeekStep);
}

void CDemoReplay::readTestHook(CGame &game)
{
	// "seek T" puts the replay at T and pauses it; "play" goes on.
	std::string path = testHookPath("replay");
	if (path.empty() || access(path.c_str(), F_OK) != 0)
		return;
	std::ifstream in(path);
	std::string line;
	while (std::getline(in, line))
	{
		std::istringstream words(line);
		std::string verb;
		double t = 0;
		words >> verb;
		if (verb == "seek" && (words >> t))
		{
			seek(game, t);
			m_Paused = true;
		}
		else if (verb == "play")
			m_Paused = false;
	}
	unlink(path.c_str());
}

CDemoReplay *activeReplay()
{
	return Active;
}

void setActiveReplay(CDemoReplay *replay)
{
	Active = replay;
}

std::string demoStateNote()
{
	CGame *game = CGame::instance();
	CDemoReplay *replay = activeReplay();
	double clock = replay ? replay->clock() : demoRecorder().clock();
	CController *controller = game->getController();
	CPlayer *own = controller->getOwnPlayer();
	CPlayer *target = controller->getTarget();
	std::ostringstream note;
	char line[256];
	std::snprintf(line, sizeof line, "clock %.6f\nstate %d\nsession %.6f\n", clock, (int)game->getState(),
	              game->getClock());
	note << line;
	note << "text " << game->getHud().getStateText() << "\n";
	note << "watched " << (target ? target->Name : std::string("-")) << "\n";
	note << "own " << (own && !spectating() ? std::to_string(own->getId()) : std::string("-")) << "\n";
	CWorld &world = game->getWorld();
	for (uint32 i = 0; i < world.getPlayerCount(); ++i)
	{
		CPlayer *p = world.getPlayerByIndex(i);
		CVector3 pos = p->getPosition();
		uint32 score = 0, total = 0;
		p->getScore(score, total);
		std::snprintf(line, sizeof line, "player %u %s %.4f %.4f %.4f %d %u %u\n", p->getId(), p->Name.c_str(), pos.x,
		              pos.y, pos.z, p->isOpen() ? 1 : 0, score, total);
		note << line;
	}
	for (int i = 0; i < ChatLineCount; ++i)
		note << "chat " << game->getHud().getChatLine(i) << "\n";
	return note.str();
}
