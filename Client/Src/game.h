// The client's one game object: its world, HUD and controller, the game
// state that follows the server's sessions, and the sound cue state.
// Drawing, the input devices and the sounds themselves come with the
// renderer and the engine's input and sound.
#ifndef VORLIX_CLIENT_GAME_H
#define VORLIX_CLIENT_GAME_H

#include "controller.h"
#include "hud.h"
#include "world.h"

class CKeyboard;

// The longest countdown taken from the server, in seconds.
const float MaxCountdown = 3600.0f;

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

	CWorld &getWorld() { return m_World; }
	CHud &getHud() { return m_Hud; }
	CController *getController() { return m_Controller; }
	// The keyboard the controller and the HUD read; null reads no keys.
	CKeyboard *getKeyboard() const { return m_Keyboard; }
	void setKeyboard(CKeyboard *keyboard) { m_Keyboard = keyboard; }

	TState getState() const { return m_State; }
	void setState(TState state) { m_State = state; }
	double getClock() const { return m_Clock; }
	// 0 just opened, 1 opening, 2 gliding, 3 just closed, 4 closed.
	int getSoundState() const { return m_SoundState; }
	void setSoundState(int state) { m_SoundState = state; }

	// countdown in seconds, accepted in every state.
	void startSession(float countdown);
	void endSession();
	void watchOwnPlayer();
	// The game state's part of the frame update: the countdown, the session
	// clock, the HUD mode and the camera's gain.
	void updateState(double dt);

private:
	CGame();
	~CGame();
	CGame(const CGame &) = delete;
	CGame &operator=(const CGame &) = delete;

	CWorld m_World;
	CHud m_Hud;
	CController *m_Controller;
	CKeyboard *m_Keyboard;  // not owned: the input manager's
	int m_SoundState;
	TState m_State;
	double m_Clock;
};

#endif
