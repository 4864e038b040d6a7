#include "player.h"

#include "config.h"
#include "controller.h"
#include "game.h"

#include <cmath>

namespace
{

// Drops the keys before the one at or just before t. False when the ball
// is to stay as last drawn: fewer than two keys left, or t not yet at the
// oldest one.
template <class TKey>
bool bracket(std::deque<TKey> &keys, double t)
{
	if (keys.size() < 2)
		return false;
	// With keys at 0.1, 0.2 and 0.3 and t = 0.25, i stops at 1: the key at 0.1 goes and 0.2 and
	// 0.3 enclose t. Past the newest key one key is left, and the ball waits for the next.
	size_t i = 0;
	while (i + 1 < keys.size() && t > keys[i + 1].Time)
		++i;
	keys.erase(keys.begin(), keys.begin() + i);
	if (keys.size() < 2)
		return false;
	return keys[0].Time <= t;
}

// A unit quaternion from the server's four floats; identity when they are
// not finite or too short to give a direction.
CQuaternion unitQuaternion(float w, float x, float y, float z)
{
	CQuaternion q(x, y, z, w);
	float n = std::sqrt(q.squaredNorm());
	// The finite test also catches NaN, which would pass the comparison with MATH_EPSILON.
	if (!std::isfinite(n) || n < MATH_EPSILON)
		return CQuaternion();
	q *= 1.0f / n;
	return q;
}

}  // namespace

CPlayer::CPlayer()
    : Name(clientConfig().Login), Open(false), Score(0), TotalScore(0), FirstKey(true), Id(0), Color1(0x80c00000),
      Color2(0x800000c0), KeyTime(0), RenderTime(0), BufferShownTime(0), BufferShown(false)
{
}

void CPlayer::setColors(Color c1, Color c2)
{
	Color1 = c1;
	Color2 = c2;
}

void CPlayer::setScore(uint32 score, uint32 total)
{
	Score = score;
	TotalScore = total;
}

void CPlayer::getScore(uint32 &score, uint32 &total) const
{
	score = Score;
	total = TotalScore;
}

void CPlayer::toggleOpenClose()
{
	Open = !Open;
	CGame *game = CGame::instance();
	if (game->getController()->getOwnPlayer() == this)
		game->setSoundState(Open ? SoundJustOpened : SoundJustClosed);
}

void CPlayer::addPositionKey(const CVector3 &pos, float dt)
{
	// RenderTime has been running since construction, so it is set anew here. With dt = 0.1 the
	// first key lies at 0.1 and is reached after 0.3 seconds of frames.
	if (FirstKey)
	{
		FirstKey = false;
		Position = pos;
		KeyTime = 0;
		RenderTime = -RenderDelay;
	}
	KeyTime += dt;
	PositionKeys.push_back(CPositionKey{KeyTime, pos});
}

void CPlayer::addOrientationKey(const float q[4], const float av[3], float /* dt */)
{
	COrientationKey key;
	key.Time = KeyTime;
	key.Rotation = unitQuaternion(q[0], q[1], q[2], q[3]);
	for (int i = 0; i < 3; ++i)
		key.AngularVelocity[i] = av[i];
	OrientationKeys.push_back(key);
}

void CPlayer::update(double dt)
{
	RenderTime += dt;
	if (FirstKey)
		return;
	Matrix = interpolateOrientation(RenderTime);
	Position = interpolatePosition(RenderTime);
	// Set last, because a freshly interpolated matrix holds just the rotation.
	Matrix.setPos(Position);
}

CVector3 CPlayer::interpolatePosition(double t)
{
	// The search erases passed keys, so t must not go backwards between calls.
	if (!bracket(PositionKeys, t))
		return Position;
	CVector3 out;
	lerpPositionKeys(out, PositionKeys[0], PositionKeys[1], t);
	return out;
}

CTransform CPlayer::interpolateOrientation(double t)
{
	if (!bracket(OrientationKeys, t))
		return Matrix;
	CTransform out;
	orientationAtTime(out, OrientationKeys[0], t);
	return out;
}

void CPlayer::addBufferedState(double t, const CVector3 &pos, const float q[4], const float av[3])
{
	CBufferedState state;
	state.Time = t;
	state.Pos = pos;
	state.Rotation = unitQuaternion(q[0], q[1], q[2], q[3]);
	for (int i = 0; i < 3; ++i)
		state.AngularVelocity[i] = av[i];

	CVector3 before;
	CTransform unused;
	bool drawn = BufferShown && sampleBuffered(BufferShownTime, before, unused);
	// Two states of one time (an interval of 0): the later one stands.
	if (!Buffered.empty() && !(t > Buffered.back().Time))
		Buffered.pop_back();
	Buffered.push_back(state);
	if (Buffered.size() > MaxBufferedStates)
		Buffered.pop_front();
	if (!drawn)
		return;
	// The ball stays where it was drawn; the difference the new state makes
	// there (the end of a hold or an extrapolation) fades in updateBuffered.
	CVector3 after;
	sampleBuffered(BufferShownTime, after, unused);
	CVector3 jump = before - after;
	if ((jump + BufferOffset).norm() > DisplaySnapDistance)
		BufferOffset = CVector3();
	else
		BufferOffset = BufferOffset + jump;
}

void CPlayer::updateBuffered(double t, double dt)
{
	CVector3 pos;
	CTransform matrix;
	if (!sampleBuffered(t, pos, matrix))
		return;
	if (dt > 0)
		BufferOffset *= (float)std::exp(-dt / DisplayFade);
	Position = pos + BufferOffset;
	Matrix = matrix;
	Matrix.setPos(Position);
	BufferShownTime = t;
	BufferShown = true;
	// The state at or before t and the one before it (for the motion) stay.
	while (Buffered.size() > 2 && Buffered[2].Time <= t)
		Buffered.pop_front();
}

bool CPlayer::sampleBuffered(double t, CVector3 &pos, CTransform &matrix) const
{
	if (Buffered.empty())
		return false;
	size_t i = 0;
	while (i + 1 < Buffered.size() && Buffered[i + 1].Time <= t)
		++i;
	const CBufferedState &a = Buffered[i];
	if (t < a.Time)
	{
		// Before the oldest state: shown as it is.
		pos = a.Pos;
		matrix.identity();
		matrix.setRotQuat(a.Rotation);
		return true;
	}
	if (i + 1 < Buffered.size())
	{
		const CBufferedState &b = Buffered[i + 1];
		double f = (t - a.Time) / (b.Time - a.Time);
		pos = a.Pos * (float)(1 - f) + b.Pos * (float)f;
		rotateByAngularVelocity(matrix, a.Rotation, a.AngularVelocity, (float)(t - a.Time));
		return true;
	}
	// Past the newest: along its last motion for a while, then held.
	double ahead = std::min(t - a.Time, MaxExtrapolation);
	CVector3 velocity;
	if (i > 0 && a.Time > Buffered[i - 1].Time)
		velocity = (a.Pos - Buffered[i - 1].Pos) * (float)(1 / (a.Time - Buffered[i - 1].Time));
	pos = a.Pos + velocity * (float)ahead;
	rotateByAngularVelocity(matrix, a.Rotation, a.AngularVelocity, (float)ahead);
	return true;
}

double CPlayer::bufferBehind(double t) const
{
	return Buffered.empty() ? 0 : Buffered.back().Time - t;
}

void CPlayer::showAt(const CVector3 &pos, const CQuaternion &rotation)
{
	Position = pos;
	Matrix.identity();
	Matrix.setRotQuat(rotation);
	Matrix.setPos(pos);
}

void lerpPositionKeys(CVector3 &out, const CPositionKey &a, const CPositionKey &b, double t)
{
	double span = b.Time - a.Time;
	// Equal times would divide by zero below.
	if (!(span > 0))
	{
		out = b.Pos;
		return;
	}
	// Keys at 0.2 and 0.3 with t = 0.25 give f = 0.5, the midpoint.
	double f = (t - a.Time) / span;
	out.x = (float)(a.Pos.x * (1 - f) + b.Pos.x * f);
	out.y = (float)(a.Pos.y * (1 - f) + b.Pos.y * f);
	out.z = (float)(a.Pos.z * (1 - f) + b.Pos.z * f);
}

void rotateByAngularVelocity(CTransform &out, const CQuaternion &q, const float av[3], float elapsed)
{
	CTransform m;
	m.setRotQuat(q);
	m.rotateX(av[0] * elapsed);
	m.rotateY(av[1] * elapsed);
	m.rotateZ(av[2] * elapsed);
	out = m;
}

void orientationAtTime(CTransform &out, const COrientationKey &key, double t)
{
	// Subtracted as doubles and narrowed afterwards, so a long-running clock costs no precision.
	rotateByAngularVelocity(out, key.Rotation, key.AngularVelocity, (float)(t - key.Time));
}
