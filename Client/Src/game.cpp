#include "game.h"

#include "player.h"

#include <cmath>

namespace
{

CGame *Instance = nullptr;

}  // namespace

CGame *CGame::instance()
{
	if (!Instance)
		Instance = new CGame();
	return Instance;
}

void CGame::destroyInstance()
{
	delete Instance;
	Instance = nullptr;
}

CGame::CGame() : m_Controller(nullptr), m_Keyboard(nullptr), m_SoundState(4), m_State(StateLogin), m_Clock(0)
{
	m_Controller = new CController();
}

CGame::~CGame()
{
	m_World.deletePlayers();
	delete m_Controller;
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
		m_SoundState = 4;
	m_World.closeAllPlayers();
	m_Controller->reset();
	watchOwnPlayer();
	m_State = StateCountdown;
	m_Clock = countdown;
}

void CGame::endSession()
{
	m_State = StateScores;
}

void CGame::watchOwnPlayer()
{
	m_Controller->setTarget(m_Controller->getOwnPlayer());
}

void CGame::updateState(double dt)
{
	switch (m_State)
	{
		case StateWaiting:
			m_Hud.setMode(1);
			break;
		case StateCountdown:
			m_Clock -= dt;
			m_Hud.setMode(2);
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
			m_Hud.setMode(3);
			break;
		case StateScores:
			m_Hud.setMode(4);
			break;
		case StateLogin:
		case StateConnect:
			break;
	}
}
