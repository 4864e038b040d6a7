// The controller's players and camera start: whom the camera watches, which
// player is the local one, where the camera waits, and how fast it follows.
// The keys and the follow camera come with the input devices.
#ifndef VORLIX_CLIENT_CONTROLLER_H
#define VORLIX_CLIENT_CONTROLLER_H

#include "math/transform.h"
#include "math/vector.h"

class CPlayer;

class CController
{
public:
	CController();

	void setStartPosition(float x, float y, float z);
	CVector3 getStartPosition() const { return m_StartPosition; }
	// The camera back at the start position, looking at (0, 0.1, 0).
	void reset();
	// Null stops the camera; the HUD then keeps the last watched name.
	void setTarget(CPlayer *player);
	CPlayer *getTarget() const { return m_Target; }
	// Also makes it the watched player.
	void setOwnPlayer(CPlayer *player);
	CPlayer *getOwnPlayer() const { return m_OwnPlayer; }
	// Each form of the ball starts from neutral input.
	void resetControls();
	void setGain(float gain) { m_Gain = gain; }
	float getGain() const { return m_Gain; }
	CTransform &getMatrix() { return m_Matrix; }

	CVector3 getEyePosition() const { return m_EyePosition; }
	CVector3 getForceAccumulator() const { return m_ForceAccumulator; }
	float getPitch() const { return m_Pitch; }
	float getYaw() const { return m_Yaw; }

private:
	float m_Gain;
	CTransform m_Matrix;
	CPlayer *m_Target;
	CVector3 m_StartPosition;
	CVector3 m_EyePosition;
	CVector3 m_PreviousTargetPosition;
	CVector3 m_TargetPosition;
	CPlayer *m_OwnPlayer;
	CVector3 m_ForceAccumulator;
	float m_Pitch;
	float m_Yaw;
};

#endif
