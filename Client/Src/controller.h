// The controller turns the keyboard and a game controller into the own
// player's inputs, sends them to the server every 0.1 s (and, with prediction
// on, also as soon as they change, at most 20 times a second), handles the
// command, watch and open/close keys and buttons, and moves the follow
// camera after the watched player.
#ifndef VORLIX_CLIENT_CONTROLLER_H
#define VORLIX_CLIENT_CONTROLLER_H

#include "nel/misc/types_nl.h"

#include "math/transform.h"
#include "math/vector.h"

class CInputDevice;
class CPlayer;

// Seconds between two UPDATE messages.
const float ControlUpdateInterval = 0.1f;
// With prediction on, a change goes at once unless the last UPDATE left less
// than this ago: at most 20 a second.
const float MinControlInterval = 0.05f;
// Frames shorter than this leave the follow camera where it is: it divides
// by the frame time.
const float MinCameraFrameTime = 1e-6f;

// Part of the left stick's travel that does not steer; the rest spans the
// whole steering range, so a worn stick at rest leaves the ball alone.
const float PadDeadZone = 0.25f;

// A game controller's steering, as the arrows give it: x right, y down, each
// within [-1, 1]. The left stick past its dead zone, plus the pad.
struct CPadSteer
{
	float X = 0;
	float Y = 0;
};
CPadSteer padSteer(const CInputDevice &pad);
// The game controller's score-table button is held; false without one.
bool padShowsScoreTable(const CInputDevice *pad);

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

	// One frame of controls and camera; dt in seconds. Nothing happens
	// before the own player is known.
	void update(float dt, bool readKeys);
	// The two halves of update: the keys and what they send, then the
	// camera. The game runs the world between them, so that the predicted
	// own ball answers a key in the same frame.
	void updateControls(float dt, bool readKeys);
	void updateCamera(float dt);
	// What UPDATE carries for the input held now (prediction on): the
	// frame's force for a closed ball, heading and pitch for an open one.
	void heldInput(float &a, float &b, float &c) const;
	// The own ball's form: with prediction on, the predicted one, which
	// changes when the key goes rather than when the server answers.
	bool ownOpen() const;
	void updateOpenCamera(float dt);
	void updateClosedCamera(float dt);

	CVector3 getEyePosition() const { return m_EyePosition; }
	CVector3 getEyeVelocity() const { return m_EyeVelocity; }
	CVector3 getForceAccumulator() const { return m_ForceAccumulator; }
	float getPitch() const { return m_Pitch; }
	float getYaw() const { return m_Yaw; }
	float getUpdateClock() const { return m_UpdateClock; }
	uint32 getWatchedIndex() const { return m_WatchedIndex; }

private:
	void readKeys(CVector3 &force, float &dp, float &dy);
	// The game controller's part of a frame, added to the keys' inputs.
	void readGameController(CVector3 &force, float &dp, float &dy);
	void watchNext();
	void watchPrevious();
	// OPEN_CLOSE; predicted, the ball changes form at once.
	void toggle();
	// The steps both cameras share; height and rate are theirs.
	void follow(float dt, bool open);

	float m_Gain;
	CTransform m_Matrix;
	CPlayer *m_Target;
	CVector3 m_StartPosition;
	CVector3 m_EyePosition;
	CVector3 m_PreviousTargetPosition;
	CVector3 m_TargetPosition;
	CVector3 m_EyeVelocity;
	CPlayer *m_OwnPlayer;
	CVector3 m_ForceAccumulator;
	float m_Pitch;
	float m_Yaw;
	float m_UpdateClock;
	bool m_FirstUpdate;
	uint32 m_WatchedIndex;
	// Prediction on: the frame's force, the last values sent and the time since.
	CVector3 m_HeldForce;
	float m_Sent[3];
	bool m_HasSent;
	float m_SinceSent;
	// There is one controller per run, so this is the program's flag; kept
	// here so that a fresh controller never sees an old key.
	bool m_RightCtrlHeld;
	bool m_PadToggleHeld;
};

#endif
