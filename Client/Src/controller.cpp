#include "controller.h"

#include "game.h"
#include "player.h"

CController::CController() : m_Gain(1.0f), m_Target(nullptr), m_OwnPlayer(nullptr), m_Pitch(0.5f), m_Yaw(0)
{
	reset();
}

void CController::setStartPosition(float x, float y, float z)
{
	m_StartPosition = CVector3(x, y, z);
}

void CController::reset()
{
	m_Matrix.identity();
	m_EyePosition = m_StartPosition;
	m_PreviousTargetPosition = CVector3();
	m_TargetPosition = CVector3();
	m_Matrix.lookAt(m_EyePosition, CVector3(0, 0.1f, 0), CVector3(0, 0, 1));
}

void CController::setTarget(CPlayer *player)
{
	m_Target = player;
	if (!player)
		return;
	m_TargetPosition = player->getPosition();
	CGame::instance()->getHud().setWatchedName(player->Name);
}

void CController::setOwnPlayer(CPlayer *player)
{
	m_OwnPlayer = player;
	setTarget(player);
}

void CController::resetControls()
{
	m_Yaw = 0;
	m_Pitch = 0.5f;
	m_ForceAccumulator = CVector3();
}
