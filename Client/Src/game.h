// The client's one game object: its world, HUD and controller, the input
// devices, the music and the four cues, the game state that follows the
// server's sessions, and the sound cue state.
#ifndef VORLIX_CLIENT_GAME_H
#define VORLIX_CLIENT_GAME_H

#include "controller.h"
#include "hud.h"
#include "net_clock.h"
#include "sky_box.h"
#include "world.h"

#include "sound/sound.h"

#include <string>

class CDInputDevice;
class CKeyboard;
class CMouse;
struct CLevelCamera;

// The longest countdown taken from the server, in seconds.
const float MaxCountdown = 3600.0f;
// The step the frame after a screen gets, when no ordinary frame came before.
const double DefaultFrameStep = 1.0 / 60.0;

// The sound cues' states, after what the own ball did last.
enum TSoundState
{
	SoundJustOpened = 0,  // the open cue starts
	SoundOpening = 1,     // the open cue plays; the glide loop follows it
	SoundGliding = 2,     // the glide loop plays
	SoundJustClosed = 3,  // the close cue starts
	SoundClosed = 4       // the glide and open cues stopped; the state after start-up
};

// One frame of the sound cues for a TSoundState. The close cue plays to its end.
void stepSoundCues(int &state, ISound &fly, ISound &open, ISound &close);

class CGame
{
public:
	enum TState
	{
		StateLogin = 0,
		StateConnect = 1,
		StateWaiting = 2,
		StateCountdown = 3,
		StateRunning = 4,
		StateScores = 5
	};

	// Created on the first call.
	static CGame *instance();
	// Deletes the game object with the players still listed; the next
	// instance() makes a fresh one.
	static void destroyInstance();

	// The logs, the scene, the level file, the HUD and the sounds; each
	// failure ends the program through fatalError, except a missing audio
	// device, which leaves the game silent.
	void init();
	// The sound output, or the silent one (with a warning) when no audio
	// device can be used; false when neither starts.
	bool startSound();
	// Input devices, projection, the player meshes, the sky, the level and
	// ramp models, and the controller.
	void initScene();
	// t: the main timer's absolute time in seconds. In a replay the replay
	// drives the steps.
	void update(double t);
	// The input devices' poll, the first part of update.
	void pollInput();
	// The rest of update at time t: the step, the network's messages (or the
	// replay's), the state, the players, the HUD, the controls, the sky and
	// the cues.
	void step(double t);
	// A replay goes back to its start: no players, no chat, the waiting
	// state, the clock at 0; the resources stay.
	void restartForReplay();
	void render();
	// A modal screen has returned: the next state, and one frame's step for
	// the next update rather than the time spent in the screen.
	void endScreen(TState next);

	CWorld &getWorld() { return m_World; }
	CHud &getHud() { return m_Hud; }
	CController *getController() { return m_Controller; }
	// The keyboard the controller and the HUD read; null reads no keys.
	CKeyboard *getKeyboard() const { return m_Keyboard; }
	void setKeyboard(CKeyboard *keyboard) { m_Keyboard = keyboard; }
	// The game controller the controller and the HUD read, or null. Once the
	// scene is set up it is looked for every frame, so one plugged in while
	// playing is taken.
	CDInputDevice *getGameController() const { return m_GameController; }
	void setGameController(CDInputDevice *pad) { m_GameController = pad; }
	CSkyBox &getSkyBox() { return m_SkyBox; }
	CNetClock &getNetClock() { return m_NetClock; }

	TState getState() const { return m_State; }
	void setState(TState state) { m_State = state; }
	double getClock() const { return m_Clock; }
	// 0 just opened, 1 opening, 2 gliding, 3 just closed, 4 closed.
	int getSoundState() const { return m_SoundState; }
	void setSoundState(int state) { m_SoundState = state; }
	// The dt the last update used.
	double getLastStep() const { return m_LastStep; }

	// countdown in seconds, accepted in every state.
	void startSession(float countdown);
	void endSession();
	void watchOwnPlayer();
	// Plays ready.wav once unless it is playing.
	void playReadySound();
	// The camera record's position is the controller's start; the other
	// records are not the client's.
	bool loadPhysicLevel(const std::string &path);
	// The game state's part of the frame update: the countdown, the session
	// clock, the HUD mode and the camera's gain.
	void updateState(double dt);
	// The cues for the current sound state.
	void updateSoundCues();
	// One line of what this frame draws, for the test hook's trace: the game
	// state, the own ball's last correction, then per player its id, drawn
	// position, newest server position, how far its display is behind that
	// state and the form it is drawn in.
	std::string traceLine();
	// `--record FILE` opens its file, `--replay FILE` starts the replay;
	// each failure ends the program through fatalError.
	void startDemoMode();

	CSoundStream &getMusic() { return m_Music; }
	CSoundSample &getFly() { return m_Fly; }
	CSoundSample &getOpen() { return m_Open; }
	CSoundSample &getClose() { return m_Close; }
	CSoundSample &getReady() { return m_Ready; }

private:
	CGame();
	~CGame();
	CGame(const CGame &) = delete;
	CGame &operator=(const CGame &) = delete;
	void pollGameController();

	CWorld m_World;
	CHud m_Hud;
	CController *m_Controller;
	CKeyboard *m_Keyboard;  // not owned: the input manager's
	CMouse *m_Mouse;
	CDInputDevice *m_GameController = nullptr;  // not owned: the input manager's
	bool m_FindGameController = false;
	int m_SoundState;
	double m_LastTime;
	CSkyBox m_SkyBox;
	CNetClock m_NetClock;
	CSoundStream m_Music;
	CSoundSample m_Fly;
	CSoundSample m_Open;
	CSoundSample m_Close;
	CSoundSample m_Ready;
	TState m_State;
	double m_Clock;
	// A screen state ended in the last render: the next update takes one
	// frame's step, not the time spent in the screen.
	bool m_ScreenEnded;
	double m_LastStep;
};

void onLevelCamera(const CLevelCamera *camera);

#endif
