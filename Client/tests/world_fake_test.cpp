// The scene on the recording device: the player materials' entries, the
// reflection matrix, the sky's placement, the world's draw order and the
// loaders' failures, all over the generated data set.
#include "config.h"
#include "player.h"
#include "player_meshes.h"
#include "sky_box.h"
#include "world.h"
#include "world_fixture.h"

#include "file/file_system.h"
#include "platform/d3d8_fake.h"
#include "platform/win32.h"
#include "render/material.h"
#include "render/renderer.h"
#include "render/texture.h"
#include "render/vertex_buffer.h"
#include "scene/mesh.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{

// Four distinct ARGB colours, each with alpha 0x80, so the texture factor of a recorded draw tells
// which player and which of their two colours it used.
const uint32 Red = 0x80c00000, Blue = 0x800000c0, Green = 0x8000c000, Violet = 0x80c000c0;

// A renderer on the fake device with an empty world and sky. Tests that draw call loadAll, then
// nameMeshes, then recordDraws: the names are keyed by vertex buffers that exist after loading,
// and an unnamed buffer is recorded as "?".
class WorldFake : public ::testing::Test
{
protected:
	void SetUp() override
	{
		setClientConfig(CClientConfig());
		// Comes before initDirect3D, so that the renderer gets its device from the fake.
		m_Fake.install();
		ASSERT_TRUE(CRenderer::create());
		ASSERT_TRUE(g_renderer->initDirect3D());
		ASSERT_TRUE(g_renderer->openWindow(640, 480, 32, WINDOW_HIDDEN, false, 0, nullptr, 60));
		m_World.reset(new CWorld());
		m_Sky.reset(new CSkyBox());
	}

	void TearDown() override
	{
		m_Fake.onCall = nullptr;
		// The world was given raw pointers to the players, so it goes before them. The scene
		// objects go before the renderer and the fake device they were built on.
		m_World.reset();
		m_Sky.reset();
		m_Players.clear();
		releaseSharedMeshes();
		CRenderer::release();
		// The window class and the queued messages belong to the process, not to the renderer, so
		// they are cleared here to keep one test from affecting the next.
		UnregisterClass("RealTime Orvane", GetModuleHandle(nullptr));
		MSG msg;
		while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
		{
		}
		m_Fake.uninstall();
		m_Dir.remove();
	}

	// The data set must exist before the loaders open their files. This is not part of SetUp
	// because the failure test creates its own damaged variants.
	void loadAll()
	{
		ASSERT_TRUE(m_Dir.create());
		m_World->loadSharedMeshes();
		m_Sky->load();
		m_World->loadDisplayLevel("phyBox.ovm");
	}

	// The fixture owns the player and the world gets the bare pointer. The position goes straight
	// into the matrix, with no position keys involved.
	CPlayer *addPlayer(uint8 id, bool open, uint32 c1, uint32 c2, const CVector3 &pos)
	{
		m_Players.emplace_back(new CPlayer());
		CPlayer *p = m_Players.back().get();
		p->Id = id;
		p->Open = open;
		p->setColors(c1, c2);
		p->getMatrix().setPos(pos);
		m_World->addPlayer(p);
		return p;
	}

	// Names the vertex buffers of every mesh the world can draw.
	void nameMeshes()
	{
		// Eight characters are enough to tell the meshes apart: "psclose1.ovm" becomes "psclose1",
		// "psopen1.ovm" becomes "psopen1." with its dot, and "pbox.ovm" stays whole.
		for (int i = 0; i < PlayerMeshCount; ++i)
			m_MeshNames[PlayerMeshes[i]->getVertexBuffer()] = std::string(PlayerMeshNames[i]).substr(0, 8);
		nameNode(m_World->getLevel(), "level");
		nameNode(m_World->getRamp(), "ramp");
		m_MeshNames[m_Sky->getMesh().getVertexBuffer()] = "sky";
	}

	void nameNode(CNode &node, const std::string &name)
	{
		// A node with no object, or with one that is not a mesh, gives null here and is skipped,
		// but its children are still visited.
		if (CMesh *mesh = dynamic_cast<CMesh *>(node.getObject()))
			m_MeshNames[mesh->getVertexBuffer()] = name;
		for (size_t i = 0; i < node.childCount(); ++i)
			nameNode(*node.getChild(i), name);
	}

	// One line per draw: the mesh, and for the ball parts where it stands,
	// the texture factor, the culling and whether the reflection is added.
	// Runs of scenery draws show once.
	std::vector<std::string> recordDraws(const std::function<void()> &draw)
	{
		std::vector<std::string> lines;
		// Runs during the device calls that draw makes, so it reads the states in force at that
		// moment. It captures lines by reference and is therefore removed before this method
		// returns.
		m_Fake.onCall = [&](const std::string &call)
		{
			if (call.rfind("DrawIndexedPrimitive", 0) != 0)
				return;
			// The recorded call does not say which mesh it draws, so the mesh is found through the
			// renderer's current vertex buffer.
			auto it = m_MeshNames.find(g_renderer->getVertexBuffer());
			std::string name = it == m_MeshNames.end() ? "?" : it->second;
			std::string line = name;
			if (name.rfind("ps", 0) == 0 || name == "pbox.ovm")
			{
				const D3DMATRIX &w = m_Fake.transforms[D3DTS_WORLD];
				char text[128];
				std::snprintf(text, sizeof text, " at %g %g %g", w._41, w._42, w._43);
				line += text;
			}
			if (name.rfind("ps", 0) == 0)
			{
				// Both conditions count: a texture left on stage 1 without the add operation is
				// not reported as a reflection.
				bool reflection = m_Fake.textures[1] != nullptr && stage(1, D3DTSS_COLOROP) == D3DTOP_ADD;
				char text[128];
				std::snprintf(text, sizeof text, " factor %08x cull %u%s",
				              unsigned(m_Fake.renderStates[D3DRS_TEXTUREFACTOR]),
				              unsigned(m_Fake.renderStates[D3DRS_CULLMODE]), reflection ? " reflection" : "");
				line += text;
			}
			// Three level draws followed by two ramp draws give just "level", "ramp". Ball parts
			// and boxes are not merged, so drawing one twice shows as an extra line.
			if (lines.empty() || lines.back() != line || (name != "level" && name != "ramp"))
				lines.push_back(line);
		};
		draw();
		m_Fake.onCall = nullptr;
		return lines;
	}

	DWORD stage(DWORD stage, uint32_t type) { return m_Fake.stageStates[std::make_pair(stage, type)]; }

	platform::CFakeD3D8 m_Fake;
	CSceneRunDir m_Dir;
	std::unique_ptr<CWorld> m_World;
	std::unique_ptr<CSkyBox> m_Sky;
	// Held through pointers so that a player's address, which the world keeps, survives the growth
	// of the vector.
	std::vector<std::unique_ptr<CPlayer>> m_Players;
	std::map<const CVertexBuffer *, std::string> m_MeshNames;
};

// A plain copy of a material's entry with equality, so whole lists can be compared, order
// included.
struct RenderStateRow
{
	uint32_t State, Value;
	bool operator==(const RenderStateRow &o) const { return State == o.State && Value == o.Value; }
};
struct StageStateRow
{
	uint32_t Stage, Type, Value;
	bool operator==(const StageStateRow &o) const { return Stage == o.Stage && Type == o.Type && Value == o.Value; }
};

std::vector<RenderStateRow> renderStates(const CMaterial &m)
{
	std::vector<RenderStateRow> out;
	for (const auto &e : m.getRenderStates())
		out.push_back({e.state, e.value});
	return out;
}

std::vector<StageStateRow> stageStates(const CMaterial &m)
{
	std::vector<StageStateRow> out;
	for (const auto &e : m.getStageStates())
		out.push_back({e.stage, e.type, e.value});
	return out;
}

// GoogleTest finds PrintTo through the argument's namespace, so it has to stay beside the row
// types. Without it a failure would print raw bytes.
void PrintTo(const RenderStateRow &r, std::ostream *os)
{
	*os << "(" << r.State << " = " << r.Value << ")";
}
void PrintTo(const StageStateRow &r, std::ostream *os)
{
	*os << "(stage " << r.Stage << ": " << r.Type << " = " << r.Value << ")";
}

TEST_F(WorldFake, PlayerMaterialsHoldTheirEntriesInOrder)
{
	loadAll();
	ASSERT_NE(PlayerFrontMaterial, nullptr);
	ASSERT_NE(PlayerBackMaterial, nullptr);
	// The pointers are compared with those in the materials, which relies on loadTexture returning
	// the texture already loaded under that name.
	CTexture *sphere = g_renderer->loadTexture("ptexsphere.png", 1);
	CTexture *reflection = g_renderer->loadTexture("ptexspec.png", 1);
	ASSERT_NE(sphere, nullptr);
	ASSERT_NE(reflection, nullptr);
	ASSERT_NE(sphere, reflection);

	const std::vector<StageStateRow> sphereStage = {{0, 1, 4}, {0, 2, 2}, {0, 3, 3}, {0, 4, 2}, {0, 5, 3}};
	std::vector<StageStateRow> frontStages = sphereStage;
	// The front material has the same five stage 0 entries as the back one, followed by seven for
	// stage 1.
	frontStages.insert(frontStages.end(),
	                   {{1, 24, 2}, {1, 11, 0x30000}, {1, 13, 3}, {1, 14, 3}, {1, 1, 7}, {1, 2, 1}, {1, 3, 2}});

	// The render states of the two materials differ only in the last row, 3 for the front and 2
	// for the back. The draw order test sees the same values as the cull mode.
	struct
	{
		const char *Name;
		CMaterial *Material;
		std::vector<RenderStateRow> States;
		std::vector<StageStateRow> Stages;
		std::vector<std::pair<uint32_t, CTexture *>> Textures;
		size_t Transforms;
	} cases[] = {
	    {"front",
	     PlayerFrontMaterial,
	     {{27, 1}, {20, 6}, {19, 5}, {171, 1}, {22, 3}},
	     frontStages,
	     {{0, sphere}, {1, reflection}},
	     1},
	    {"back", PlayerBackMaterial, {{27, 1}, {20, 6}, {19, 5}, {171, 1}, {22, 2}}, sphereStage, {{0, sphere}}, 0},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.Name);
		EXPECT_EQ(renderStates(*c.Material), c.States);
		EXPECT_EQ(stageStates(*c.Material), c.Stages);
		std::vector<std::pair<uint32_t, CTexture *>> textures;
		for (const auto &e : c.Material->getTextures())
			textures.push_back({e.stage, e.texture});
		EXPECT_EQ(textures, c.Textures);
		// Ends the test on a mismatch, because element 0 of the front material's transforms is
		// read after the loop.
		ASSERT_EQ(c.Material->getTransforms().size(), c.Transforms);
	}
	EXPECT_EQ(PlayerFrontMaterial->getTransforms()[0].type, 17u);
	// Back then front: the back material is the older one.
	EXPECT_LT(PlayerBackMaterial->getId(), PlayerFrontMaterial->getId());
}

TEST_F(WorldFake, ReflectionMatrixMapsTheReflectionVectorOntoTheTexture)
{
	CTransform r = playerReflectionMatrix();
	r.fill();
	// Nine matrix elements row by row, then the position. Together they give u = 0.5x + 0.5 and v
	// = 0.5y + 0.5, which takes the range -1 to 1 onto 0 to 1.
	const float rows[12] = {0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 1, 0.5f, 0.5f, 0};
	for (int i = 0; i < 9; ++i)
		EXPECT_EQ(r.m[i], rows[i]) << i;
	for (int i = 0; i < 3; ++i)
		EXPECT_EQ(r.pos[i], rows[9 + i]) << i;

	// What the device is given when the front material applies.
	loadAll();
	g_renderer->useMaterial(PlayerFrontMaterial);
	g_renderer->beginScene();
	drawPlayer(nullptr, false, Red, Blue, false);
	g_renderer->endScene();
	ASSERT_TRUE(m_Fake.transforms.count(D3DTS_TEXTURE1));
	const D3DMATRIX &m = m_Fake.transforms[D3DTS_TEXTURE1];
	// The same twelve numbers as a 4x4 matrix: the position becomes the fourth row and the last
	// column is 0, 0, 0, 1.
	const float expected[4][4] = {{0.5f, 0, 0, 0}, {0, 0.5f, 0, 0}, {0, 0, 1, 0}, {0.5f, 0.5f, 0, 1}};
	for (int i = 0; i < 4; ++i)
		for (int j = 0; j < 4; ++j)
			EXPECT_EQ(m.m[i][j], expected[i][j]) << i << "," << j;
	EXPECT_EQ(stage(1, D3DTSS_TEXTURETRANSFORMFLAGS), unsigned(D3DTTFF_COUNT2));
	EXPECT_EQ(stage(1, D3DTSS_TEXCOORDINDEX), unsigned(D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR));

	// Row vector (x, y, z, 1) times the matrix, first two coordinates.
	struct
	{
		float X, Y, Z, U, V;
	} vectors[] = {
	    {0, 0, 1, 0.5f, 0.5f},
	    {1, 0, 0, 1, 0.5f},
	    {0, -1, 0, 0.5f, 0},
	    {-1, 1, 0.3f, 0, 1},
	    {0.5f, 0.5f, -0.7f, 0.75f, 0.75f},
	};
	for (const auto &v : vectors)
	{
		float in[4] = {v.X, v.Y, v.Z, 1};
		// Two columns are enough, since the stage passes on two coordinates. For (-1, 1, 0.3) they
		// give u = -0.5 + 0.5 = 0 and v = 0.5 + 0.5 = 1.
		float out[2] = {0, 0};
		for (int j = 0; j < 2; ++j)
			for (int i = 0; i < 4; ++i)
				out[j] += in[i] * m.m[i][j];
		EXPECT_FLOAT_EQ(out[0], v.U) << v.X << " " << v.Y << " " << v.Z;
		EXPECT_FLOAT_EQ(out[1], v.V) << v.X << " " << v.Y << " " << v.Z;
	}
}

TEST_F(WorldFake, WorldDrawsLevelRampThenInsidesBoxesOutsides)
{
	loadAll();
	nameMeshes();
	// Two players are needed to tell a pass over all players from drawing each player whole. One
	// is closed and one open, so both pairs of shell meshes appear, the first part in the first
	// colour and the second part in the second.
	addPlayer(1, false, Red, Blue, CVector3(1, 2, 3));
	addPlayer(2, true, Green, Violet, CVector3(-4, 5, 6));
	const std::vector<std::string> expected = {
	    "level",
	    "ramp",
	    "psclose1 at 1 2 3 factor 80c00000 cull 2",
	    "psclose2 at 1 2 3 factor 800000c0 cull 2",
	    "psopen1. at -4 5 6 factor 8000c000 cull 2",
	    "psopen2. at -4 5 6 factor 80c000c0 cull 2",
	    "pbox.ovm at 1 2 3",
	    "pbox.ovm at -4 5 6",
	    "psclose1 at 1 2 3 factor 80c00000 cull 3 reflection",
	    "psclose2 at 1 2 3 factor 800000c0 cull 3 reflection",
	    "psopen1. at -4 5 6 factor 8000c000 cull 3 reflection",
	    "psopen2. at -4 5 6 factor 80c000c0 cull 3 reflection",
	};
	// The second frame starts over the states the first one left.
	for (int frame = 0; frame < 2; ++frame)
	{
		SCOPED_TRACE(frame);
		g_renderer->beginScene();
		EXPECT_EQ(recordDraws([&] { m_World->draw(); }), expected);
		g_renderer->endScene();
	}
}

TEST_F(WorldFake, WorldWithoutPlayersDrawsOnlyLevelAndRamp)
{
	loadAll();
	nameMeshes();
	// Forgets the calls made while loading, so the check after the frame covers this frame alone.
	m_Fake.calls.clear();
	g_renderer->beginScene();
	EXPECT_EQ(recordDraws([&] { m_World->draw(); }), (std::vector<std::string>{"level", "ramp"}));
	g_renderer->endScene();
	EXPECT_TRUE(m_Fake.callsStartingWith("SetRenderState(60,").empty());
}

TEST_F(WorldFake, LevelIsUpdatedEveryFrameAndTheRampNever)
{
	loadAll();
	ASSERT_GT(m_World->getLevel().childCount(), 0u);
	CNode *box = m_World->getLevel().getChild(0);
	const CVector3 moved = box->getPosition() + CVector3(0, 0, 1);
	box->setPosition(moved);
	// Changes the ramp's local position only. Its world position must still be the origin after
	// the update below.
	m_World->getRamp().setPosition(CVector3(1, 2, 3));
	// No player was added, yet this call must still carry the box's new position into its world
	// matrix.
	m_World->updatePlayers(0.5);
	const CVector3 world = box->getWorld().getPos();
	EXPECT_FLOAT_EQ(world.x, moved.x);
	EXPECT_FLOAT_EQ(world.y, moved.y);
	EXPECT_FLOAT_EQ(world.z, moved.z);
	// The ramp keeps the world it had after loading: authored in world
	// coordinates, it stays where it was drawn.
	const CVector3 ramp = m_World->getRamp().getWorld().getPos();
	EXPECT_EQ(ramp.x, 0);
	EXPECT_EQ(ramp.y, 0);
	EXPECT_EQ(ramp.z, 0);
}

TEST_F(WorldFake, SkyFollowsTheEyeScaledAHundredTimesWithoutTurning)
{
	loadAll();
	nameMeshes();
	CTransform turned;
	turned.lookAt(CVector3(3, -4, 5), CVector3(0, 0, 0), CVector3(0, 0, 1));
	CTransform moved;
	moved.setPos(CVector3(-100, 250.5f, 7));
	// The turned camera would expose a sky that copies the camera's rotation, since the matrix
	// below must stay purely diagonal. The moved one tests the position alone.
	const CTransform cameras[] = {CTransform(), turned, moved};
	for (const CTransform &camera : cameras)
	{
		m_Sky->update(0.25f, camera);
		CTransform sky = m_Sky->getTransform();
		sky.fill();
		const CVector3 eye = camera.getPos();
		EXPECT_EQ(sky.pos[0], eye.x);
		EXPECT_EQ(sky.pos[1], eye.y);
		EXPECT_EQ(sky.pos[2], eye.z);
		const float diagonal[9] = {100, 0, 0, 0, 100, 0, 0, 0, 100};
		for (int i = 0; i < 9; ++i)
			EXPECT_EQ(sky.m[i], diagonal[i]) << i;

		g_renderer->beginScene();
		EXPECT_EQ(recordDraws([&] { m_Sky->draw(); }), (std::vector<std::string>{"sky"}));
		g_renderer->endScene();
		// The sky's own transform was checked above; this checks that the same placement reaches
		// the device.
		const D3DMATRIX &w = m_Fake.transforms[D3DTS_WORLD];
		EXPECT_EQ(w._11, 100);
		EXPECT_EQ(w._22, 100);
		EXPECT_EQ(w._33, 100);
		EXPECT_EQ(w._12, 0);
		EXPECT_EQ(w._41, eye.x);
		EXPECT_EQ(w._42, eye.y);
		EXPECT_EQ(w._43, eye.z);
	}
}

// Every open goes to stderr, so a death shows what had loaded before it.
class CLoggingFileSystem : public IFileSystem
{
public:
	// The name is written before the open is tried, so a file that is missing still appears as the
	// last line before the error.
	IDataStream *open(const char *name, int32_t mode) override
	{
		std::fprintf(stderr, "open %s\n", name);
		return m_Data.open(name, mode);
	}
	bool exists(const char *name) override { return m_Data.exists(name); }
	void findFirst(std::string &name, CFileInfo &info) override { m_Data.findFirst(name, info); }
	void findNext(std::string &name, CFileInfo &info) override { m_Data.findNext(name, info); }
	bool setRoot(const char *dir) { return m_Data.setRoot(dir, ""); }

private:
	CDirFileSystem m_Data;
};

// Builds a chunk from a four-character tag, the size as four bytes with the lowest first, and the
// body. The size counts the body alone: eight bytes of body give 8, 0, 0, 0.
std::string chunk(const char *tag, const std::string &body)
{
	std::string out(tag, 4);
	uint32_t size = uint32_t(body.size());
	for (int i = 0; i < 4; ++i)
		out += char((size >> (8 * i)) & 0xff);
	return out + body;
}

TEST_F(WorldFake, LoadFailuresEndTheProgramWithTheirTexts)
{
	// A mesh chunk without channels loads but cannot compile.
	const std::string emptyMesh = chunk("MESH", std::string(8, '\0'));
	enum
	{
		Shared,
		Sky,
		Level
	};
	// Omit leaves a file out of the data set and Replace swaps its content for Bytes; null means
	// neither. Step picks the loader, and Level is read only by the level step.
	struct
	{
		const char *Omit;
		const char *Replace;
		std::string Bytes;
		int Step;
		const char *Level;
		// Matched as a regular expression against stderr, so the cases with "open" lines also fix
		// which files were opened before the failure.
		const char *Expected;
	} cases[] = {
	    {"psclose2.ovm", nullptr, "", Shared, "",
	     "open psopen1.ovm\nopen psopen2.ovm\nopen psclose1.ovm\nError: Can't open psclose2.ovm"},
	    {nullptr, "pbox.ovm", "not a mesh", Shared, "", "Can't load pbox.ovm"},
	    {nullptr, "psopen1.ovm", emptyMesh, Shared, "", "Can't compile psopen1.ovm"},
	    {"ptexsphere.png", nullptr, "", Shared, "", "Can't create texture from ptexsphere.png"},
	    {nullptr, "ptexspec.png", "not a png", Shared, "", "Can't create texture from ptexspec.png"},
	    {"skybox.ovm", nullptr, "", Sky, "", "Can't open skybox.ovm"},
	    {nullptr, "skybox.ovm", "MESH", Sky, "", "Can't load skybox.ovm"},
	    {nullptr, "skybox.ovm", emptyMesh, Sky, "", "Can't compile skybox.ovm"},
	    {nullptr, nullptr, "", Level, "nolevel.ovm", "can't open nolevel.ovm"},
	    {nullptr, "rampe2.ovm", "RTOM", Level, "phyBox.ovm",
	     "open phyBox.ovm\n.*open rampe2.ovm\nError: can't load rampe2.ovm"},
	    {nullptr, "phyBox.ovm", chunk("MESH", std::string(8, '\0')), Level, "phyBox.ovm", "can't load phyBox.ovm"},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.Expected);
		std::set<std::string> omit;
		std::map<std::string, std::string> replace;
		if (c.Omit)
			omit.insert(c.Omit);
		if (c.Replace)
			replace[c.Replace] = c.Bytes;
		ASSERT_TRUE(m_Dir.create(omit, replace));
		CLoggingFileSystem logging;
		ASSERT_TRUE(logging.setRoot("data/"));
		CFileSystemList::add(&logging, 1);
		// The loader runs in a child process, so the parent's world, sky and shared meshes are
		// still unloaded for the next case. A load that wrongly succeeds leaves with code 0 and
		// fails the expectation of 1.
		EXPECT_EXIT(
		    {
			    if (c.Step == Shared)
				    m_World->loadSharedMeshes();
			    else if (c.Step == Sky)
				    m_Sky->load();
			    else
				    m_World->loadDisplayLevel(c.Level);
			    std::fprintf(stderr, "loaded\n");
			    std::_Exit(0);
		    },
		    ::testing::ExitedWithCode(1), c.Expected);
		// The next case creates its own data set, with other files missing or replaced.
		m_Dir.remove();
	}
}

}  // namespace
