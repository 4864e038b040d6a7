#include "client_fixture.h"
#include "player.h"

#include <cmath>

namespace
{

class PlayerTest : public CClientTest
{
protected:
	// Wire order: w first.
	void addKey(CPlayer &p, const CVector3 &pos, float dt, float w = 1, float x = 0, float y = 0, float z = 0,
	            CVector3 av = CVector3())
	{
		float q[4] = {w, x, y, z};
		float v[3] = {av.x, av.y, av.z};
		p.addPositionKey(pos, dt);
		p.addOrientationKey(q, v, dt);
	}
};

void expectRows(const CTransform &m, const float expected[9], float tolerance = 1e-5f)
{
	CTransform f = m;
	f.fill();
	for (int i = 0; i < 9; ++i)
		EXPECT_NEAR(f.m[i], expected[i], tolerance) << "element " << i;
}

// Rows of a turn by a about Z: the image of X is (cos a, sin a, 0).
void zTurn(float a, float out[9])
{
	float c = std::cos(a), s = std::sin(a);
	float r[9] = {c, s, 0, -s, c, 0, 0, 0, 1};
	std::copy(r, r + 9, out);
}

TEST_F(PlayerTest, FirstKeyPlacesTheBallAndStartsTheDisplayClockBehindIt)
{
	CPlayer p;
	EXPECT_EQ(p.Name, "alice");
	EXPECT_TRUE(p.FirstKey);
	addKey(p, CVector3(1, 2, 3), 0.1f, 0, 0, 0, 1);  // a half turn, not shown yet
	EXPECT_FALSE(p.FirstKey);
	EXPECT_DOUBLE_EQ(p.KeyTime, 0.1f);
	EXPECT_DOUBLE_EQ(p.RenderTime, -0.2);
	EXPECT_EQ(p.getPosition(), CVector3(1, 2, 3));

	// No second key: the ball stays at the first one with the identity turn,
	// also once the display time has passed it.
	const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
	for (int frame = 0; frame < 40; ++frame)
	{
		p.update(0.01);
		EXPECT_EQ(p.getPosition(), CVector3(1, 2, 3));
		EXPECT_EQ(p.getMatrix().getPos(), CVector3(1, 2, 3));
		expectRows(p.getMatrix(), identity, 0);
	}
}

TEST_F(PlayerTest, UpdateBeforeAnyKeyOnlyAdvancesTheDisplayClock)
{
	CPlayer p;
	p.update(0.5);
	EXPECT_TRUE(p.FirstKey);
	EXPECT_EQ(p.getPosition(), CVector3());
	EXPECT_EQ(p.getMatrix().flags, 0u);
}

// Keys 0.125 s apart (exact in binary) at 0.125, 0.25 and 0.375.
TEST_F(PlayerTest, PositionAtTheKeyTableDisplayTimes)
{
	struct
	{
		double T;
		CVector3 Expected;
		size_t KeysLeft;
	} cases[] = {
	    {0.1, CVector3(1, 2, 3), 3},       // before the oldest key: unchanged
	    {0.125, CVector3(0, 0, 0), 3},     // at the oldest key
	    {0.1875, CVector3(5, 0, 0), 3},    // halfway along the first pair
	    {0.25, CVector3(10, 0, 0), 3},     // exactly the second key, the first pair kept
	    {0.3125, CVector3(15, 5, -2), 2},  // the first key dropped
	    {0.375, CVector3(20, 10, -4), 2},  // exactly the newest key
	    {0.4, CVector3(1, 2, 3), 1},       // beyond the newest: unchanged, only it kept
	};
	for (const auto &c : cases)
	{
		CPlayer p;
		addKey(p, CVector3(0, 0, 0), 0.125f);
		addKey(p, CVector3(10, 0, 0), 0.125f);
		addKey(p, CVector3(20, 10, -4), 0.125f);
		p.Position = CVector3(1, 2, 3);  // as last drawn
		CVector3 got = p.interpolatePosition(c.T);
		EXPECT_EQ(got, c.Expected) << "t " << c.T;
		EXPECT_EQ(p.PositionKeys.size(), c.KeysLeft) << "t " << c.T;
		ASSERT_FALSE(p.PositionKeys.empty());
		EXPECT_EQ(p.PositionKeys.back().Time, 0.375);
	}
}

TEST_F(PlayerTest, StarvedBallStaysAsLastDrawnAndResumesFromTheKeptKey)
{
	CPlayer p;
	addKey(p, CVector3(0, 0, 0), 0.125f);
	addKey(p, CVector3(10, 0, 0), 0.125f);
	p.RenderTime = 0.1875;
	p.update(0);
	EXPECT_EQ(p.getPosition(), CVector3(5, 0, 0));
	// Past the newest key: the ball stands where it was drawn.
	p.update(0.125);
	EXPECT_EQ(p.getPosition(), CVector3(5, 0, 0));
	EXPECT_EQ(p.PositionKeys.size(), 1u);
	// A newer key beyond the display time (0.3125): back on the segment from the
	// kept key at 0.25 to it at 0.375.
	addKey(p, CVector3(20, 0, 0), 0.125f);
	p.update(0);
	EXPECT_EQ(p.getPosition(), CVector3(15, 0, 0));
	EXPECT_EQ(p.getMatrix().getPos(), CVector3(15, 0, 0));
}

TEST_F(PlayerTest, OrientationTurnsFromTheEarlierKeyByItsAngularVelocity)
{
	const float h = std::sqrt(0.5f);
	CPlayer p;
	// A quarter turn about Z turning on at 2 rad/s, then a key with no turn.
	addKey(p, CVector3(), 0.125f, h, 0, 0, h, CVector3(0, 0, 2));
	addKey(p, CVector3(), 0.125f, 1, 0, 0, 0);
	addKey(p, CVector3(), 0.125f, 1, 0, 0, 0);

	float rows[9];
	struct
	{
		double T;
		float Angle;
	} cases[] = {
	    {0.125, MATH_PI / 2},
	    {0.1875, MATH_PI / 2 + 0.125f},
	    {0.25, MATH_PI / 2 + 0.25f},  // up to the next key: no blending toward it
	    {0.26, 0},                    // past it: the next key's own rotation
	    {0.3, 0},
	};
	for (const auto &c : cases)
	{
		zTurn(c.Angle, rows);
		SCOPED_TRACE(c.T);
		expectRows(p.interpolateOrientation(c.T), rows);
	}
}

TEST_F(PlayerTest, TurnsAboutEachAxisInOrder)
{
	// About X by 0.5 rad from the identity: the image of Y is (0, cos, sin).
	COrientationKey key{1.0, CQuaternion(), {0.25f, 0, 0}};
	CTransform m;
	orientationAtTime(m, key, 3.0);
	float c = std::cos(0.5f), s = std::sin(0.5f);
	const float rows[9] = {1, 0, 0, 0, c, s, 0, -s, c};
	expectRows(m, rows);

	// About all three from a turned key: each row turned about X, then Y,
	// then Z (turns that do not commute, so another order gives other rows).
	const float h = std::sqrt(0.5f);
	COrientationKey spinning{1.0, CQuaternion(0, 0, h, h), {0.3f, 0.2f, 0.1f}};
	orientationAtTime(m, spinning, 3.0);
	float turned[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};  // the key: a quarter turn about Z
	for (int r = 0; r < 3; ++r)
	{
		float *v = &turned[r * 3];
		const float ax = 0.6f, ay = 0.4f, az = 0.2f;
		float y = v[1] * std::cos(ax) - v[2] * std::sin(ax), z = v[1] * std::sin(ax) + v[2] * std::cos(ax);
		v[1] = y, v[2] = z;
		float x = v[0] * std::cos(ay) + v[2] * std::sin(ay);
		z = -v[0] * std::sin(ay) + v[2] * std::cos(ay);
		v[0] = x, v[2] = z;
		x = v[0] * std::cos(az) - v[1] * std::sin(az);
		y = v[0] * std::sin(az) + v[1] * std::cos(az);
		v[0] = x, v[1] = y;
	}
	expectRows(m, turned);

	// A zero angular velocity keeps exactly the key's own rotation.
	COrientationKey still{0.0, CQuaternion(0, 0, 1, 0), {0, 0, 0}};
	CTransform a, b;
	orientationAtTime(a, still, 0.7);
	b.setRotQuat(CQuaternion(0, 0, 1, 0));
	a.fill();
	b.fill();
	for (int i = 0; i < 9; ++i)
		EXPECT_EQ(a.m[i], b.m[i]);
}

TEST_F(PlayerTest, OrientationKeysAreUnitQuaternionsFromTheWireOrder)
{
	struct
	{
		float W, X, Y, Z;
		CQuaternion Expected;
	} cases[] = {
	    {0, 0, 0, 2, CQuaternion(0, 0, 1, 0)},  // w first on the wire; scaled down
	    {0.5f, 0.5f, 0.5f, 0.5f, CQuaternion(0.5f, 0.5f, 0.5f, 0.5f)},
	    {0, 0, 0, 0, CQuaternion()},  // degenerate: identity
	    {1e-7f, 0, 0, 0, CQuaternion()},
	};
	for (const auto &c : cases)
	{
		CPlayer p;
		float q[4] = {c.W, c.X, c.Y, c.Z};
		float av[3] = {0, 0, 0};
		p.addPositionKey(CVector3(), 0.1f);
		p.addOrientationKey(q, av, 0.1f);
		const CQuaternion &r = p.OrientationKeys.back().Rotation;
		EXPECT_FLOAT_EQ(r.x, c.Expected.x);
		EXPECT_FLOAT_EQ(r.y, c.Expected.y);
		EXPECT_FLOAT_EQ(r.z, c.Expected.z);
		EXPECT_FLOAT_EQ(r.w, c.Expected.w);
		EXPECT_EQ(p.OrientationKeys.back().Time, p.PositionKeys.back().Time);
	}
}

TEST_F(PlayerTest, KeysOfEqualTimeShowTheLaterOne)
{
	// An UPDATE interval of 0 ms gives two keys of one time.
	CPlayer p;
	addKey(p, CVector3(1, 0, 0), 0.125f);
	addKey(p, CVector3(2, 0, 0), 0);
	addKey(p, CVector3(4, 0, 0), 0.125f);
	CVector3 at = p.interpolatePosition(0.125);
	EXPECT_EQ(at, CVector3(2, 0, 0));
	EXPECT_EQ(p.interpolatePosition(0.1875), CVector3(3, 0, 0));

	CPositionKey a{0.5, CVector3(1, 1, 1)}, b{0.5, CVector3(7, 8, 9)};
	CVector3 out;
	lerpPositionKeys(out, a, b, 0.5);
	EXPECT_EQ(out, CVector3(7, 8, 9));
}

TEST_F(PlayerTest, AnHourOfKeysDoesNotDrift)
{
	// 36,000 keys of 100 ms with 50 frames a second: the ball stays 0.2 s plus
	// one interval behind the newest key, and the queues stay short.
	CPlayer p;
	const float interval = 0.1f;
	size_t longest = 0;
	for (int k = 1; k <= 36000; ++k)
	{
		addKey(p, CVector3((float)k, 0, 0), interval);
		for (int f = 0; f < 5; ++f)
			p.update(0.02);
		longest = std::max(longest, p.PositionKeys.size());
	}
	// Key k stands at k intervals on the key clock; the display time is 0.2 s
	// behind the first key's time, advanced by every frame since.
	double shown = p.RenderTime / (double)interval;
	EXPECT_NEAR(p.RenderTime, 3600.0 - 0.2, 1e-6);
	EXPECT_NEAR(p.getPosition().x, shown, 0.01);
	// The intervals come as float seconds (0.1f is 1.5e-9 s long): 54 us in an hour.
	EXPECT_NEAR(p.KeyTime - p.RenderTime, 0.2, 1e-4);
	EXPECT_LE(longest, 5u);
}

}  // namespace
