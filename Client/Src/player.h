// One player's ball as the client shows it: buffered server states played
// back a fixed delay behind the newest one, or (with prediction on) at the
// display clock that follows their arrivals; the own ball, predicted, is
// shown where the prediction puts it.
#ifndef VORLIX_CLIENT_PLAYER_H
#define VORLIX_CLIENT_PLAYER_H

#include "nel/misc/types_nl.h"

#include "math/quaternion.h"
#include "math/transform.h"
#include "math/vector.h"

#include <deque>
#include <string>

// 0xAARRGGBB.
typedef uint32 Color;

// Key times are seconds on the player's key clock. They are doubles: a float
// sum of 0.1 s steps drifts by seconds within hours of play.
struct CPositionKey
{
	double Time;
	CVector3 Pos;
};

struct COrientationKey
{
	double Time;
	CQuaternion Rotation;
	float AngularVelocity[3];  // radians per second, world frame
};

// How far behind its first key a ball starts to be shown, in seconds.
const double RenderDelay = 0.2;

// A server state in the display buffer; Time is the server's key time.
struct CBufferedState
{
	double Time;
	CVector3 Pos;
	CQuaternion Rotation;
	float AngularVelocity[3];
};

// Past the newest state a ball goes on along its last motion this long at
// most, then it is held.
const double MaxExtrapolation = 0.25;
// When late states move a ball from where it was drawn, the difference
// fades with this time constant; a longer move (a start point) is not faded.
const double DisplayFade = 0.1;
const float DisplaySnapDistance = 3.0f;
// A ball whose display stalls keeps no more states than this.
const size_t MaxBufferedStates = 64;

class CPlayer
{
public:
	// The name defaults to the configured login, so the own player keeps it.
	CPlayer();

	void setColors(Color c1, Color c2);
	Color getColor1() const { return Color1; }
	Color getColor2() const { return Color2; }
	uint8 getId() const { return Id; }
	void setScore(uint32 score, uint32 total);
	void getScore(uint32 &score, uint32 &total) const;
	bool isOpen() const { return Open; }
	// The own player's toggle also sets the game's sound cue.
	void toggleOpenClose();
	void setClosed() { Open = false; }
	CVector3 getPosition() const { return Position; }
	CTransform &getMatrix() { return Matrix; }

	// dt: the UPDATE's interval in seconds.
	void addPositionKey(const CVector3 &pos, float dt);
	// q in wire order (w, x, y, z); takes the time the position key of the
	// same entry left. dt is not used.
	void addOrientationKey(const float q[4], const float av[3], float dt);
	void update(double dt);
	CVector3 interpolatePosition(double t);
	CTransform interpolateOrientation(double t);

	// The display buffer: a state of key time t, in wire order as the keys.
	void addBufferedState(double t, const CVector3 &pos, const float q[4], const float av[3]);
	// Draws the ball at display time t; dt fades the offset of late states.
	void updateBuffered(double t, double dt);
	// The buffer's pose at t: between two states, or past the newest along
	// its last motion for MaxExtrapolation at most; false when it is empty.
	bool sampleBuffered(double t, CVector3 &pos, CTransform &matrix) const;
	// How far the display time is behind the newest state (negative past it).
	double bufferBehind(double t) const;
	// Draws the ball at this pose (the own ball's prediction).
	void showAt(const CVector3 &pos, const CQuaternion &rotation);

	std::string Name;
	CTransform Matrix;
	bool Open;
	uint32 Score;
	uint32 TotalScore;
	bool FirstKey;
	CVector3 Position;
	uint8 Id;
	Color Color1;
	Color Color2;
	std::deque<CPositionKey> PositionKeys;
	std::deque<COrientationKey> OrientationKeys;
	double KeyTime;
	double RenderTime;
	std::deque<CBufferedState> Buffered;
	CVector3 BufferOffset;
	double BufferShownTime;
	bool BufferShown;
};

// a.Pos to b.Pos by where t lies between their times; when both keys carry
// the same time, b.
void lerpPositionKeys(CVector3 &out, const CPositionKey &a, const CPositionKey &b, double t);
void rotateByAngularVelocity(CTransform &out, const CQuaternion &q, const float av[3], float elapsed);
void orientationAtTime(CTransform &out, const COrientationKey &key, double t);

#endif
