/*
 * Feeds level text to the scene loader and checks what it leaves in Entities, StartPointList, the
 * ODE space and the log. Most tests pass their records through the fixture's loadLevel; the
 * missing file goes straight to loadScene. A load replaces the scene before it, and a bad record
 * is dropped with a warning while its neighbours stay. Where bad records are mixed in, physics
 * passes follow, because what was kept must also collide without ODE aborting.
 */
#include "world_fixture.h"

#include <cmath>

namespace
{

class LevelSceneTest : public WorldTest
{
};

}  // namespace

TEST_F(LevelSceneTest, BoxesBecomeEntitiesInFileOrder)
{
	loadLevel("box\npos = 1 2 3\nrot = 0 0 2 1.5707963\nscore = 0\nbounce = 0\nsize = 2 4 6\n"
	          "box\npos = -5 0 1\nrot = 1 0 0 0\nscore = 25\nbounce = 1\nsize = 1 1 1\n");
	// An ASSERT, because front() and back() on an empty container are undefined.
	ASSERT_EQ(Entities.size(), 2u);
	const CSceneEntity &first = Entities.front();
	const CSceneEntity &second = Entities.back();

	// The geom points back at the entity in the container itself, so entities must not move in
	// memory once their geom exists.
	EXPECT_EQ(dGeomGetData(first.Geom), &first);
	EXPECT_EQ(dGeomGetData(second.Geom), &second);
	// A geom without a body is static in ODE: balls collide with it, but it never moves.
	EXPECT_EQ(dGeomGetBody(first.Geom), nullptr);
	EXPECT_EQ(dGeomGetSpace(first.Geom), Space);

	EXPECT_FALSE(first.Bounce);
	EXPECT_EQ(first.getScore(), 0u);
	EXPECT_TRUE(second.Bounce);
	EXPECT_EQ(second.getScore(), 25u);

	const dReal *p = dGeomGetPosition(first.Geom);
	EXPECT_EQ(p[0], 1.0);
	EXPECT_EQ(p[1], 2.0);
	EXPECT_EQ(p[2], 3.0);
	dVector3 lengths;
	// ODE gives full side lengths, not half extents, so they equal the size line.
	dGeomBoxGetLengths(first.Geom, lengths);
	EXPECT_EQ(lengths[0], 2.0);
	EXPECT_EQ(lengths[2], 6.0);

	// A quarter turn about z (the axis need not be of unit length): the box's
	// own x axis now points along world y.
	const dReal *r = dGeomGetRotation(first.Geom);
	// ODE pads each matrix row to four values, so row i, column j is r[4 * i + j]; r[10] is row 2,
	// column 2.
	EXPECT_NEAR(r[0], 0.0, 1e-6);   // row 0: x'.x
	EXPECT_NEAR(r[4], 1.0, 1e-6);   // row 1, column 0: y component of x'
	EXPECT_NEAR(r[10], 1.0, 1e-6);  // z unchanged
}

TEST_F(LevelSceneTest, StartPointsKeepFileOrderAndDuplicates)
{
	loadLevel("start point\npos = 1 1 9\nrot = 0 0 1 3\n"
	          "start point\npos = 2 2 9\nrot = 1 0 0 0\n"
	          "start point\npos = 1 1 9\nrot = 1 0 0 0\n");
	ASSERT_EQ(StartPointList.size(), 3u);
	// The first and third points share one place and both are kept, so the list has three entries,
	// not two.
	EXPECT_EQ(StartPointList[0].x, 1.0f);
	EXPECT_EQ(StartPointList[1].y, 2.0f);
	EXPECT_EQ(StartPointList[2].x, 1.0f);
	EXPECT_EQ(StartPointList[2].z, 9.0f);
	EXPECT_TRUE(m_Log.contains("level loaded : 3 start points"));
}

TEST_F(LevelSceneTest, LoadingReplacesTheScene)
{
	// The first level has a point and a box, the second only a point. Anything left over would
	// show as a second point or an entity.
	loadLevel("start point\npos = 1 1 9\nrot = 1 0 0 0\nbox\n");
	loadLevel("start point\npos = 2 2 9\nrot = 1 0 0 0\n");
	ASSERT_EQ(StartPointList.size(), 1u);
	EXPECT_EQ(StartPointList[0].x, 2.0f);
	EXPECT_EQ(Entities.size(), 0u);
}

TEST_F(LevelSceneTest, MissingFileLeavesAnEmptyScene)
{
	loadLevel("start point\npos = 1 1 9\nrot = 1 0 0 0\n");
	// The first load logged "level loaded", which would fail the check below that the line is
	// absent.
	m_Log.clear();
	loadScene("/nonexistent/level.txt");
	EXPECT_TRUE(StartPointList.empty());
	EXPECT_TRUE(Entities.empty());
	EXPECT_TRUE(m_Log.contains("can't load level"));
	EXPECT_FALSE(m_Log.contains("level loaded"));
	// Capacity follows the start points: with none, nobody can join.
	EXPECT_EQ(clientCapacity(), 0u);
}

TEST_F(LevelSceneTest, RecordsThatWouldAbortOdeAreSkipped)
{
	struct Case
	{
		const char *record;
	};
	// Six boxes and two start points, each with one bad value. 1e39 is finite as text but beyond a
	// float's range of about 3.4e38.
	const Case bad[] = {
	    {"box\npos = nan 0 0\nrot = 1 0 0 0\nscore = 1\nbounce = 0\nsize = 1 1 1\n"},
	    {"box\npos = 0 0 0\nrot = 1 0 inf 0\nscore = 1\nbounce = 0\nsize = 1 1 1\n"},
	    {"box\npos = 0 0 0\nrot = 1 0 0 0\nscore = 1\nbounce = 0\nsize = 1 -1 1\n"},
	    {"box\npos = 0 0 0\nrot = 1 0 0 0\nscore = 1\nbounce = 0\nsize = 1 1 -inf\n"},
	    {"box\npos = 1e39 0 0\nrot = 1 0 0 0\nscore = 1\nbounce = 0\nsize = 1 1 1\n"},
	    {"start point\npos = 0 -inf 0\nrot = 1 0 0 0\n"},
	    // Far out, ODE's hash space aborts on the cell index.
	    {"box\npos = 1e12 0 0\nrot = 1 0 0 0\nscore = 1\nbounce = 0\nsize = 1 1 1\n"},
	    {"start point\npos = 0 0 -3e9\nrot = 1 0 0 0\n"},
	};
	// Good records stand before and after the bad ones. The good boxes score 3 and 4 and the bad
	// ones 1, so the scores tell which survived.
	std::string level = "box\npos = 0 0 0\nrot = 1 0 0 0\nscore = 3\nbounce = 0\nsize = 1 1 1\n";
	for (const Case &c : bad)
		level += c.record;
	level += "start point\npos = 5 5 5\nrot = 1 0 0 0\n";
	level += "box\npos = 0 0 0\nrot = 1 0 0 0\nscore = 4\nbounce = 0\n";  // no size line: size 0
	loadLevel(level);

	ASSERT_EQ(Entities.size(), 2u);
	EXPECT_EQ(Entities.front().getScore(), 3u);
	EXPECT_EQ(Entities.back().getScore(), 4u);
	ASSERT_EQ(StartPointList.size(), 1u);
	EXPECT_EQ(StartPointList[0].x, 5.0f);
	size_t warnings = 0;
	for (const std::string &m : m_Log.messages())
		if (m.find("skipped") != std::string::npos)
			++warnings;
	// One warning for each of the eight bad records, and none for the box without a size line.
	EXPECT_EQ(warnings, 8u);

	// What is left collides without trouble, with a ball in it.
	ASSERT_TRUE(addClient("a", NLNET::InvalidSockId, 0));
	physicsPass(0.01f);
	// A huge box far from the origin is fine for ODE.
	loadLevel("box\npos = 0 0 -1000\nrot = 1 0 0 0\nscore = 0\nbounce = 0\nsize = 1e30 1e30 1\n");
	// The limit is on position, not size: a box 1e30 wide loads, while a start point at -3e9 was
	// skipped above.
	EXPECT_EQ(Entities.size(), 1u);
	physicsPass(0.01f);
}

TEST_F(LevelSceneTest, SpheresAndCamerasPlayNoPart)
{
	// Both records are well formed, and the sphere even has a score and bounce as a box does, so
	// it is their kind that leaves them out.
	loadLevel("sphere\npos = 0 0 0\nrot = 1 0 0 0\nscore = 1\nbounce = 1\nradius = 3\n"
	          "camera\npos = 0 -10 5\nrot = 1 0 0 0\n");
	EXPECT_TRUE(Entities.empty());
	EXPECT_TRUE(StartPointList.empty());
	EXPECT_EQ(dSpaceGetNumGeoms(Space), 1);  // the water plane only
}
