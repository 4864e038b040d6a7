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
	if (!std::isfinite(n) || n < MATH_EPSILON)
		return CQuaternion();
	q *= 1.0f / n;
	return q;
}

}  // namespace

CPlayer::CPlayer()
    : Name(clientConfig().Login), Open(false), Score(0), TotalScore(0), FirstKey(true), Id(0), Color1(0x80c00000),
      Color2(0x800000c0), KeyTime(0), RenderTime(0)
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
	Matrix.setPos(Position);
}

CVector3 CPlayer::interpolatePosition(double t)
{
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

void lerpPositionKeys(CVector3 &out, const CPositionKey &a, const CPositionKey &b, double t)
{
	double span = b.Time - a.Time;
	if (!(span > 0))
	{
		out = b.Pos;
		return;
	}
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
	rotateByAngularVelocity(out, key.Rotation, key.AngularVelocity, (float)(t - key.Time));
}
