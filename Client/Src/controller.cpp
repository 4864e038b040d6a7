#include "controller.h"

#include "config.h"
#include "game.h"
#include "network.h"
#include "player.h"

#include "input/input.h"
#include "platform/dinput8.h"

#include <algorithm>
#include <cmath>

namespace
{

const CVector3 Up(0, 0, 1);
// Per frame: Left and Right push five times as hard as Up and Down.
const float SideForce = 5.0f;
const float PitchStep = 0.05f;
const float YawStep = 0.05f;
// The server's heading is ours minus this.
const float HeadingOffset = 1.57075f;

// The game controller's buttons: A opens and closes the ball, the shoulders
// watch the next and previous player, Back shows the score table.
const uint32 PadToggleButton = PAD_BUTTON_A;
const uint32 PadNextButton = PAD_BUTTON_RIGHTSHOULDER;
const uint32 PadPreviousButton = PAD_BUTTON_LEFTSHOULDER;
const uint32 PadScoresButton = PAD_BUTTON_BACK;
// The left stick is the controller's first two axes.
const uint32 PadStickX = 0;
const uint32 PadStickY = 1;

bool isFinite(const CVector3 &v)
{
	return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

float dot(const CVector3 &a, const CVector3 &b)
{
	return a.x * b.x + a.y * b.y + a.z * b.z;
}

float clampTo(float v, float limit)
{
	return std::max(-limit, std::min(limit, v));
}

// True once, on the frame a held control is let go.
bool released(bool down, bool &held)
{
	if (down)
	{
		held = true;
		return false;
	}
	bool was = held;
	held = false;
	return was;
}

// An absolute axis within [-1, 1]; 0 for one the device does not describe.
float axisPosition(const CInputDevice &pad, uint32 axis)
{
	const CInputAxis *a = pad.getAxis(axis);
	if (!a || a->relative || a->described == 0 || !(a->maximum > a->minimum))
		return 0;
	float t = (pad.getAxisValue(axis) - a->minimum) / (a->maximum - a->minimum) * 2 - 1;
	return std::isfinite(t) ? clampTo(t, 1) : 0;
}

}  // namespace

CPadSteer padSteer(const CInputDevice &pad)
{
	CPadSteer steer;
	float x = axisPosition(pad, PadStickX);
	float y = axisPosition(pad, PadStickY);
	// Round, so that the stick steers alike in every direction.
	float r = std::sqrt(x * x + y * y);
	if (r > PadDeadZone)
	{
		float scale = std::min(1.0f, (r - PadDeadZone) / (1 - PadDeadZone)) / r;
		steer.X = x * scale;
		steer.Y = y * scale;
	}
	if (pad.isKeyDown(inputPovKey(0, INPUT_POV_RIGHT)))
		steer.X += 1;
	if (pad.isKeyDown(inputPovKey(0, INPUT_POV_LEFT)))
		steer.X -= 1;
	if (pad.isKeyDown(inputPovKey(0, INPUT_POV_DOWN)))
		steer.Y += 1;
	if (pad.isKeyDown(inputPovKey(0, INPUT_POV_UP)))
		steer.Y -= 1;
	steer.X = clampTo(steer.X, 1);
	steer.Y = clampTo(steer.Y, 1);
	return steer;
}

bool padShowsScoreTable(const CInputDevice *pad)
{
	return pad && pad->isKeyDown(PadScoresButton);
}

CController::CController()
    : m_Gain(1.0f), m_Target(nullptr), m_OwnPlayer(nullptr), m_Pitch(0.5f), m_Yaw(0), m_UpdateClock(0),
      m_FirstUpdate(true), m_WatchedIndex(0), m_Sent{0, 0, 0}, m_HasSent(false), m_SinceSent(0), m_RightCtrlHeld(false),
      m_PadToggleHeld(false)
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
	m_Matrix.lookAt(m_EyePosition, CVector3(0, 0.1f, 0), Up);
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

void CController::update(float dt, bool readKeysNow)
{
	updateControls(dt, readKeysNow);
	updateCamera(dt);
}

void CController::updateControls(float dt, bool readKeysNow)
{
	if (!m_OwnPlayer)
		return;
	// A broken frame time would poison the clock and the accumulators for
	// the rest of the run.
	if (!std::isfinite(dt) || dt < 0)
		dt = 0;
	if (m_FirstUpdate)
	{
		m_FirstUpdate = false;
		m_ForceAccumulator = CVector3();
		m_UpdateClock = 0;
	}

	CVector3 force;
	float dp = 0;
	float dy = 0;
	if (readKeysNow)
	{
		readKeys(force, dp, dy);
		readGameController(force, dp, dy);
	}

	float k = dt * 10;
	m_UpdateClock += dt;
	m_ForceAccumulator = m_ForceAccumulator + force * k;
	m_Pitch += dp * k;
	if (m_Pitch < 0)
		m_Pitch = 0;
	if (m_Pitch > 1)
		m_Pitch = 1;
	m_Yaw += dy * k;
	m_HeldForce = force;

	if (clientConfig().Prediction != 0)
	{
		// The input held now, predicted from now on and sent when it
		// changes or when the clock says so.
		float v[3];
		heldInput(v[0], v[1], v[2]);
		CGame::instance()->getWorld().getPrediction().setControl(v[0], v[1], v[2]);
		m_SinceSent += dt;
		bool changed = !m_HasSent || v[0] != m_Sent[0] || v[1] != m_Sent[1] || v[2] != m_Sent[2];
		if ((changed && m_SinceSent >= MinControlInterval) || m_SinceSent >= ControlUpdateInterval)
		{
			vxSendUpdate(m_OwnPlayer->getId(), v[0], v[1], v[2]);
			for (int i = 0; i < 3; ++i)
				m_Sent[i] = v[i];
			m_HasSent = true;
			m_SinceSent = 0;
		}
		m_ForceAccumulator = CVector3();
		m_UpdateClock = 0;
		return;
	}

	if (m_UpdateClock >= ControlUpdateInterval)
	{
		if (m_OwnPlayer->isOpen())
			vxSendUpdate(m_OwnPlayer->getId(), m_Yaw - HeadingOffset, 0, m_Pitch);
		else
			vxSendUpdate(m_OwnPlayer->getId(), m_ForceAccumulator.x, m_ForceAccumulator.y, 0);
		m_ForceAccumulator = CVector3();
		// Zeroed, not reduced: the next UPDATE goes at the first frame at or
		// after another full interval.
		m_UpdateClock = 0;
	}
}

void CController::updateCamera(float dt)
{
	if (!m_OwnPlayer)
		return;
	if (!std::isfinite(dt) || dt < 0)
		dt = 0;
	// The camera style follows the own player even while another is watched.
	if (ownOpen())
		updateOpenCamera(dt);
	else
		updateClosedCamera(dt);
}

bool CController::ownOpen() const
{
	if (!m_OwnPlayer)
		return false;
	COwnBallPrediction &prediction = CGame::instance()->getWorld().getPrediction();
	if (clientConfig().Prediction != 0 && prediction.active())
		return prediction.isOpen();
	return m_OwnPlayer->isOpen();
}

void CController::heldInput(float &a, float &b, float &c) const
{
	if (ownOpen())
	{
		a = m_Yaw - HeadingOffset;
		b = 0;
		c = m_Pitch;
		return;
	}
	// Over 0.1 s of a held key the accumulator grows by the force: the same
	// torque, without waiting for the clock.
	a = m_HeldForce.x;
	b = m_HeldForce.y;
	c = 0;
}

void CController::toggle()
{
	vxSendOpenClose();
	// Predicted, the ball changes form at once and steers as its new form.
	if (clientConfig().Prediction != 0 && CGame::instance()->getWorld().getPrediction().requestToggle())
		resetControls();
}

void CController::readKeys(CVector3 &force, float &dp, float &dy)
{
	CGame *game = CGame::instance();
	CKeyboard *keyboard = game->getKeyboard();
	if (!keyboard)
		return;

	CVector3 j = m_Matrix.getJ();
	CVector3 i = m_Matrix.getI();
	if (!ownOpen())
	{
		if (keyboard->isKeyDown(DIK_LEFT))
			force = j * -SideForce;
		if (keyboard->isKeyDown(DIK_RIGHT))
			force = force + j * SideForce;
		if (keyboard->isKeyDown(DIK_UP))
			force = force - i;
		if (keyboard->isKeyDown(DIK_DOWN))
			force = force + i;
	}
	else
	{
		if (keyboard->isKeyDown(DIK_UP))
			dp = -PitchStep;
		if (keyboard->isKeyDown(DIK_DOWN))
			dp += PitchStep;
		if (keyboard->isKeyDown(DIK_LEFT))
			dy = YawStep;
		if (keyboard->isKeyDown(DIK_RIGHT))
			dy -= YawStep;
	}

	// Held, not pressed: once per frame while down.
	if (keyboard->isKeyDown(DIK_F5))
		vxSendCommand("forceEnd");
	if (keyboard->isKeyDown(DIK_F6))
		vxSendCommand("reset");

	if (keyboard->keyPressed(DIK_F9))
		watchNext();
	if (keyboard->keyPressed(DIK_F10))
		watchPrevious();
	if (keyboard->keyPressed(DIK_F11))
		game->watchOwnPlayer();

	// The toggle goes once, on release; the ball changes form when the
	// server's answer comes back, or at once when predicted.
	if (released(keyboard->isKeyDown(DIK_RCONTROL), m_RightCtrlHeld))
		toggle();
}

void CController::watchNext()
{
	CWorld &world = CGame::instance()->getWorld();
	++m_WatchedIndex;
	if (m_WatchedIndex >= world.getPlayerCount())
		m_WatchedIndex = 0;
	setTarget(world.getPlayerByIndex(m_WatchedIndex));
}

void CController::watchPrevious()
{
	CWorld &world = CGame::instance()->getWorld();
	uint32 count = world.getPlayerCount();
	// The own player is listed, so count is not 0; but a modulo by 0 must
	// never happen.
	if (count == 0)
	{
		m_WatchedIndex = 0;
		setTarget(nullptr);
		return;
	}
	m_WatchedIndex = (uint32)(((uint64)m_WatchedIndex + count - 1) % count);
	setTarget(world.getPlayerByIndex(m_WatchedIndex));
}

void CController::readGameController(CVector3 &force, float &dp, float &dy)
{
	CInputDevice *pad = CGame::instance()->getGameController();
	if (!pad)
	{
		// A controller unplugged with the button down toggles nothing.
		m_PadToggleHeld = false;
		return;
	}
	CPadSteer steer = padSteer(*pad);
	if (steer.X != 0 || steer.Y != 0)
	{
		if (!ownOpen())
		{
			// Added to the arrows, but never more than a full key along
			// each of the camera's axes.
			CVector3 j = m_Matrix.getJ();
			CVector3 i = m_Matrix.getI();
			float along = clampTo(dot(force, j) + SideForce * steer.X, SideForce);
			float across = clampTo(dot(force, i) + steer.Y, 1);
			force = j * along + i * across;
		}
		else
		{
			dp = clampTo(dp + PitchStep * steer.Y, PitchStep);
			dy = clampTo(dy - YawStep * steer.X, YawStep);
		}
	}
	if (pad->keyPressed(PadNextButton))
		watchNext();
	if (pad->keyPressed(PadPreviousButton))
		watchPrevious();
	if (released(pad->isKeyDown(PadToggleButton), m_PadToggleHeld))
		toggle();
}

void CController::updateOpenCamera(float dt)
{
	follow(dt, true);
}

void CController::updateClosedCamera(float dt)
{
	follow(dt, false);
}

void CController::follow(float dt, bool open)
{
	if (!m_Target)
		return;
	if (!(dt >= MinCameraFrameTime))
		return;
	CVector3 position = m_Target->getPosition();
	if (!isFinite(position))
		return;
	m_PreviousTargetPosition = m_TargetPosition;
	m_TargetPosition = position;

	CVector3 motion = m_TargetPosition - m_PreviousTargetPosition;
	float moved = motion.norm();
	float speed = moved / dt;
	if (speed <= 1 && (m_TargetPosition - m_EyePosition).norm() <= 20)
		return;
	if (moved != 0)
		motion = motion * (1 / moved);

	float height = open ? 5.0f : 3.0f;
	float rate = open ? 0.05f : 0.03f;
	CVector3 desired;
	if (open && speed > 0)
		desired = m_TargetPosition - motion * 5 + CVector3(0, 0, 5);
	else
		desired = m_TargetPosition + CVector3(0, 0, height);
	if (desired.z < m_TargetPosition.z + height)
		desired.z = m_TargetPosition.z + height;

	m_EyeVelocity = (desired - m_EyePosition) * (m_Gain * rate / dt);
	if (!open && speed > 20)
	{
		float f = std::min(1.0f, dt * m_Gain * 8);
		m_EyePosition = m_EyePosition * (1 - f) + desired * f;
	}
	else
		m_EyePosition = m_EyePosition + m_EyeVelocity * dt;
	// Far out the products overflow; the camera then jumps to where it was
	// heading rather than staying lost.
	if (!isFinite(m_EyePosition))
		m_EyePosition = isFinite(desired) ? desired : m_StartPosition;
	if (!isFinite(m_EyeVelocity))
		m_EyeVelocity = CVector3();

	m_Matrix.identity();
	m_Matrix.lookAt(m_EyePosition, m_TargetPosition, Up);
}
