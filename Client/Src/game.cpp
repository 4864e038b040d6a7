#include "game.h"

#include "config.h"
#include "demo_options.h"
#include "demo_recorder.h"
#include "demo_replay.h"
#include "fatal_error.h"
#include "level_reader.h"
#include "login_path.h"
#include "network.h"
#include "player.h"
#include "spectator.h"
#include "test_hook.h"
#include "text_escape.h"

#include "nel/misc/config_file.h"
#include "nel/misc/debug.h"

#include "input/input.h"
#include "math/matrix.h"
#include "render/renderer.h"

#include <cmath>
#include <cstdio>

namespace
{

CGame *Instance = nullptr;

void onLevelSphere(const CLevelSphere *) {}
// The boxes are what the own ball's prediction collides with.
void onLevelBox(const CLevelBox *box)
{
	CGame::instance()->getWorld().getPrediction().addLevelBox(*box);
}

std::string trace()
{
	return CGame::instance()->traceLine();
}
void onLevelStartPoint(const CLevelStartPoint *) {}

}  // namespace

void stepSoundCues(int &state, ISound &fly, ISound &open, ISound &close)
{
	switch (state)
	{
		case SoundJustOpened:
			fly.stop();
			open.stop();
			close.stop();
			open.play(false);
			state = SoundOpening;
			break;
		case SoundOpening:
			if (open.isPlaying())
				break;
			fly.stop();
			open.stop();
			close.stop();
			fly.play(true);
			state = SoundGliding;
			break;
		case SoundGliding:
			break;
		case SoundJustClosed:
			fly.stop();
			open.stop();
			close.play(false);
			state = SoundClosed;
			break;
		default:
			// Closed: the close cue, if any, is left to play out.
			fly.stop();
			open.stop();
			state = SoundClosed;
			break;
	}
}

CGame *CGame::instance()
{
	if (!Instance)
		Instance = new CGame();
	return Instance;
}

void CGame::destroyInstance()
{
	// Instance is cleared after the delete, so a call to instance() from the destructor still
	// finds this object and makes no second one.
	delete Instance;
	Instance = nullptr;
}

CGame::CGame()
    : m_Controller(nullptr), m_Keyboard(nullptr), m_Mouse(nullptr), m_SoundState(SoundClosed), m_LastTime(0),
      m_State(StateLogin), m_Clock(0), m_ScreenEnded(false), m_LastStep(0)
{
	m_Controller = new CController();
}

CGame::~CGame()
{
	m_World.deletePlayers();
	delete m_Controller;
}

void CGame::init()
{
	NLMISC::createDebug("log.log");
	nlinfo("starting vorlix");
	NLMISC::DebugLog->addNegativeFilter("LNET");
	m_State = StateLogin;
	initScene();
	// A level file that cannot be read leaves the camera start at the origin.
	loadPhysicLevel(clientConfig().PhysicLevel);
	m_Hud.init();
	if (!startSound())
		return;
	if (!m_Music.open("zik.mp3"))
		fatalError("can't load zik.mp3");
	struct
	{
		CSoundSample *Sample;
		const char *Name;
	} samples[] = {{&m_Fly, "fly.wav"}, {&m_Open, "open.wav"}, {&m_Close, "close.wav"}, {&m_Ready, "ready.wav"}};
	for (const auto &s : samples)
	{
		if (!s.Sample->load(s.Name))
			fatalError(std::string("can't load ") + s.Name);
	}
	m_SoundState = SoundClosed;
	m_Music.play(true);
	setTestHookShotNote(demoStateNote);
	setTestHookTrace(trace);
	startDemoMode();
}

void CGame::startDemoMode()
{
	const CDemoOptions &options = demoOptions();
	std::string error;
	if (!options.RecordPath.empty() && !openRecordFile(options.RecordPath, error))
		fatalError(error);
	if (options.ReplayPath.empty())
		return;
	// No screens and no server: the recording's messages take their place.
	static CDemoReplay replay;
	if (!replay.load(options.ReplayPath, error))
		fatalError(error);
	setActiveReplay(&replay);
	replay.begin(*this);
}

bool CGame::startSound()
{
	if (initSound())
		return true;
	// A machine without a usable audio device still plays, silently: the
	// sounds load and play on an output that needs no device.
	nlwarning("can't init sound (%s): playing on without sound", escapeForLog(soundFailureReason()).c_str());
	return initSilentSound();
}

void CGame::initScene()
{
	HWND window = g_renderer ? g_renderer->getWindow() : nullptr;
	m_Keyboard = inputManager()->getKeyboard(window, false);
	if (!m_Keyboard)
		fatalError("Can't grab keyboard");
	m_Mouse = inputManager()->getMouse(window, false);
	if (!m_Mouse)
		fatalError("Can't grab mouse");
	m_FindGameController = true;
	CMatrix4x4 projection;
	projection.setPerspective(3.1415927f * 0.5f, 1.3333334f, 0.1f, 10000.0f);
	if (g_renderer)
		g_renderer->setTransformRaw(D3DTS_PROJECTION, projection);
	m_World.loadSharedMeshes();
	m_SkyBox.load();
	m_World.loadDisplayLevel(clientConfig().DisplayLevel);
	m_LastTime = 0;
}

void CGame::update(double t)
{
	pollInput();
	if (CDemoReplay *replay = activeReplay())
		replay->frame(*this, t);
	else
		step(t);
}

void CGame::pollInput()
{
	if (m_Keyboard)
		m_Keyboard->update();
	if (m_Mouse)
		m_Mouse->update();
	pollGameController();
}

void CGame::step(double t)
{
	double dt = t - m_LastTime;
	m_LastTime = t;
	if (m_ScreenEnded)
	{
		// The time spent in a screen would freeze balls or skip a countdown.
		m_ScreenEnded = false;
		dt = m_LastStep > 0 ? m_LastStep : DefaultFrameStep;
	}
	if (!(dt >= 0) || !std::isfinite(dt))
		dt = 0;
	m_LastStep = dt;
	demoRecorder().frame(dt);

	// What arrives in this frame, or is played back at its time, arrives now.
	m_NetClock.setNow(t);
	if (CDemoReplay *replay = activeReplay())
		replay->deliverUpTo(t);
	else
	{
		vxUpdate();
		if (clientConfig().Prediction != 0 && m_Controller->getOwnPlayer() && m_NetClock.pingDue() && vxSendPing())
			m_NetClock.onPingSent();
	}
	// The server's own LOGIN has come: what was entered is right.
	if (m_Controller->getOwnPlayer() || spectating())
		storeAcceptedLogin(ConfigFile);

	NLMISC::CConfigFile::checkConfigFiles();
	refreshClientConfig();

	updateState(dt);
	spectatorFrame(*this);
	// The keys before the world, so that the predicted own ball answers
	// them in this frame; the camera after it.
	m_Controller->updateControls((float)dt, true);
	m_World.updatePlayers(dt);
	m_Hud.update(m_Controller->getOwnPlayer(), m_World, (float)dt);
	// The controller leaves the camera alone for steps of about 0.
	m_Controller->updateCamera((float)dt);
	m_SkyBox.update((float)dt, m_Controller->getMatrix());
	updateSoundCues();
}

void CGame::pollGameController()
{
	if (m_FindGameController)
		m_GameController = inputManager()->getGameController(g_renderer ? g_renderer->getWindow() : nullptr, false);
	if (m_GameController)
		m_GameController->update();
}

void CGame::render()
{
	switch (m_State)
	{
		case StateLogin:
			runLoginPath(m_Hud);
			endScreen(StateConnect);
			return;
		case StateConnect:
			m_Hud.connectScreen();
			endScreen(StateWaiting);
			startRecordingIfAsked();
			return;
		default:
			break;
	}
	if (!g_renderer)
		return;
	g_renderer->setMatrix(D3DTS_VIEW, m_Controller->getMatrix());
	g_renderer->clearColor(0, 0, 0);
	g_renderer->clearZ(1.0f);
	g_renderer->beginScene();
	m_SkyBox.draw();
	m_World.draw();
	m_Hud.render();
	g_renderer->endScene();
	// A replay takes no chat: its input line shows where the replay stands.
	if (CDemoReplay *replay = activeReplay())
		g_renderer->printText(2, ChatLineCount, "%s", replay->statusText().c_str());
}

void CGame::restartForReplay()
{
	m_World.deletePlayers();
	// The network's times start again with the recording.
	m_NetClock.reset();
	m_World.getPrediction().reset();
	CVector3 start = m_Controller->getStartPosition();
	delete m_Controller;
	m_Controller = new CController();
	m_Controller->setStartPosition(start.x, start.y, start.z);
	m_Controller->reset();
	setSpectating(false);
	m_Hud.setWatchedName("");
	// Empty lines over every slot: the ring shows nothing, in order.
	for (int i = 0; i < ChatLineCount; ++i)
		m_Hud.addChatLine("");
	m_Fly.stop();
	m_Open.stop();
	m_Close.stop();
	m_SoundState = 4;
	m_State = StateWaiting;
	m_Clock = 0;
	m_LastTime = 0;
	m_LastStep = 0;
	m_ScreenEnded = false;
}

void CGame::endScreen(TState next)
{
	m_State = next;
	m_ScreenEnded = true;
}

void CGame::startSession(float countdown)
{
	if (!(countdown > 0))
		countdown = 0;  // NaN too
	else if (countdown > MaxCountdown)
		countdown = MaxCountdown;

	// Closing the own ball here is no toggle: without this the glide sound
	// would go on looping through the countdown.
	CPlayer *own = m_Controller->getOwnPlayer();
	if (own && own->isOpen())
		m_SoundState = SoundClosed;
	m_World.closeAllPlayers();
	m_Controller->reset();
	watchOwnPlayer();
	m_State = StateCountdown;
	m_Clock = countdown;
	m_World.getPrediction().onSessionStart(m_NetClock.eventTime(), countdown);
}

void CGame::endSession()
{
	m_State = StateScores;
	m_World.getPrediction().onSessionEnd(m_NetClock.eventTime());
}

void CGame::watchOwnPlayer()
{
	m_Controller->setTarget(m_Controller->getOwnPlayer());
}

void CGame::playReadySound()
{
	// The HUD calls this on each frame near the end of a countdown; the test keeps the cue from
	// restarting every time.
	if (!m_Ready.isPlaying())
		m_Ready.play(false);
}

bool CGame::loadPhysicLevel(const std::string &path)
{
	m_World.getPrediction().clearLevel();
	return readLevel(path.c_str(), onLevelSphere, onLevelBox, onLevelStartPoint, onLevelCamera);
}

void onLevelCamera(const CLevelCamera *camera)
{
	// Only stored: the eye moves there at the controller's next reset(). No level may be read from
	// the CGame constructor, because Instance is still null then and this call would build another
	// game.
	CGame::instance()->getController()->setStartPosition(camera->pos[0], camera->pos[1], camera->pos[2]);
}

void CGame::updateState(double dt)
{
	switch (m_State)
	{
		case StateWaiting:
			m_Hud.setMode(HudWaiting);
			break;
		case StateCountdown:
			m_Clock -= dt;
			m_Hud.setMode(HudCountdown);
			m_Hud.setClock((float)m_Clock);
			if (m_Clock > 4)
			{
				// The camera waits at the level's start until 4 s are left.
				m_Controller->reset();
				m_Controller->setGain(0);
			}
			else
				m_Controller->setGain(1);
			if (m_Clock > 0)
				break;
			m_Clock = 0;
			m_State = StateRunning;
			// The session starts in this same frame.
			[[fallthrough]];
		case StateRunning:
			m_Clock += dt;
			m_Hud.setClock((float)m_Clock);
			m_Hud.setMode(HudRunning);
			break;
		case StateScores:
			m_Hud.setMode(HudScores);
			break;
		case StateLogin:
		case StateConnect:
			break;
	}
}

void CGame::updateSoundCues()
{
	stepSoundCues(m_SoundState, m_Fly, m_Open, m_Close);
}

std::string CGame::traceLine()
{
	bool prediction = clientConfig().Prediction != 0;
	CPlayer *own = m_Controller->getOwnPlayer();
	COwnBallPrediction &predicted = m_World.getPrediction();
	char buf[200];
	std::snprintf(buf, sizeof buf, "state %d own %d c %.4f %d", (int)m_State, own ? (int)own->getId() : 0,
	              predicted.lastCorrection(), predicted.lastSnapped() ? 1 : 0);
	std::string line = buf;
	for (uint32 i = 0; i < m_World.getPlayerCount(); ++i)
	{
		CPlayer *p = m_World.getPlayerByIndex(i);
		CVector3 drawn = p->getMatrix().getPos();
		CVector3 server = p->Buffered.empty() ? CVector3() : p->Buffered.back().Pos;
		double behind = prediction ? p->bufferBehind(m_NetClock.displayTime()) : p->KeyTime - p->RenderTime;
		std::snprintf(buf, sizeof buf, " p %d %.5f %.5f %.5f s %.5f %.5f %.5f b %.4f o %d", (int)p->getId(), drawn.x,
		              drawn.y, drawn.z, server.x, server.y, server.z, behind, CWorld::drawnOpen(p) ? 1 : 0);
		line += buf;
	}
	return line;
}
