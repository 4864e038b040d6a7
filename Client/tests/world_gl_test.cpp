// The drawn world on the real device (offscreen GL): a fixed scene of the
// generated data set with one closed and one open player, read back from
// the back buffer. The picture lands in the build tree as world_scene.png.
#include "config.h"
#include "network.h"
#include "player.h"
#include "player_meshes.h"
#include "sky_box.h"
#include "world.h"
#include "world_fixture.h"

#include "math/matrix.h"
#include "platform/win32.h"
#include "render/renderer.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{

const uint32 Width = 640, Height = 480;

// FNV-1a over the picture's B, G, R bytes, top row first. The software
// rasteriser draws the same bytes every run, so a change here is a change
// of the picture: look at world_scene.png before taking the new value.
const uint64_t SceneChecksum = 5152749836415104788ull;

// The closed ball in the middle of the view, the glider to its right.
const CVector3 Eye(-1.0f, 30.0f, 22.5f);
const CVector3 ClosedPos(-2.0f, 37.0f, 19.5f);
const CVector3 OpenPos(1.5f, 36.0f, 20.5f);

class WorldGl : public ::testing::Test
{
protected:
	void SetUp() override
	{
		setClientConfig(CClientConfig());
		ASSERT_TRUE(CRenderer::create());
		ASSERT_TRUE(g_renderer->initDirect3D());
		ASSERT_TRUE(g_renderer->openWindow(Width, Height, 32, WINDOW_HIDDEN, false,
		                                   DEVICE_LOCKABLE_BACKBUFFER | DEVICE_D24S8, nullptr, 60));
		ASSERT_TRUE(m_Dir.create());
		m_World.reset(new CWorld());
		m_Sky.reset(new CSkyBox());
	}

	void TearDown() override
	{
		m_World.reset();
		m_Sky.reset();
		m_Players.clear();
		releaseSharedMeshes();
		CRenderer::release();
		UnregisterClass("RealTime Orvane", GetModuleHandle(nullptr));
		MSG msg;
		while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
		{
		}
		m_Dir.remove();
	}

	// What the game's scene set-up does, with the sample display model.
	void loadScene()
	{
		CMatrix4x4 projection;
		projection.setPerspective(3.1415927f * 0.5f, 1.3333334f, 0.1f, 10000.0f);
		g_renderer->setTransformRaw(D3DTS_PROJECTION, projection);
		m_World->loadSharedMeshes();
		m_Sky->load();
		m_World->loadDisplayLevel("phyBox.ovm");
	}

	CPlayer *addPlayer(uint8 id, bool open, const CVector3 &pos, float heading)
	{
		m_Players.emplace_back(new CPlayer());
		CPlayer *p = m_Players.back().get();
		p->Id = id;
		p->Open = open;
		p->setColors(playerColor(id), playerColor(id));
		p->getMatrix().rotateZ(heading);
		p->getMatrix().setPos(pos);
		m_World->addPlayer(p);
		return p;
	}

	// The game's 3D view: the view from the camera, black and far clears,
	// the sky, then the world.
	std::vector<uint8_t> drawFrame(const CTransform &camera)
	{
		m_World->updatePlayers(0);
		m_Sky->update(0, camera);
		g_renderer->setMatrix(D3DTS_VIEW, camera);
		g_renderer->clearColor(0, 0, 0);
		g_renderer->clearZ(1.0f);
		g_renderer->beginScene();
		m_Sky->draw();
		m_World->draw();
		g_renderer->endScene();
		return readBack();
	}

	// B, G, R per pixel, top row first.
	std::vector<uint8_t> readBack()
	{
		std::vector<uint8_t> bgr;
		IDirect3DSurface8 *surface = g_renderer->getBackBuffer()->getSurface();
		D3DLOCKED_RECT locked;
		if (!surface || FAILED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
			return bgr;
		for (uint32 y = 0; y < Height; ++y)
		{
			const uint8_t *row = static_cast<const uint8_t *>(locked.pBits) + size_t(y) * locked.Pitch;
			for (uint32 x = 0; x < Width; ++x)
				bgr.insert(bgr.end(), row + x * 4, row + x * 4 + 3);
		}
		surface->UnlockRect();
		return bgr;
	}

	static void save(const std::string &name, const std::vector<uint8_t> &bgr)
	{
		png_image image = {};
		image.version = PNG_IMAGE_VERSION;
		image.width = Width;
		image.height = Height;
		image.format = PNG_FORMAT_BGR;
		const std::string path = std::string(GOLDEN_DIR) + "/" + name + ".png";
		EXPECT_NE(png_image_write_to_file(&image, path.c_str(), 0, bgr.data(), 0, nullptr), 0) << path;
	}

	static uint64_t checksum(const std::vector<uint8_t> &bytes)
	{
		uint64_t h = 14695981039346656037ull;
		for (uint8_t b : bytes)
			h = (h ^ b) * 1099511628211ull;
		return h;
	}

	struct CPixel
	{
		int R, G, B;
	};
	static CPixel pixel(const std::vector<uint8_t> &bgr, uint32 x, uint32 y)
	{
		const uint8_t *p = &bgr[(size_t(y) * Width + x) * 3];
		return {p[2], p[1], p[0]};
	}

	CSceneRunDir m_Dir;
	std::unique_ptr<CWorld> m_World;
	std::unique_ptr<CSkyBox> m_Sky;
	std::vector<std::unique_ptr<CPlayer>> m_Players;
};

TEST_F(WorldGl, FixedSceneDrawsTheSameBytesEveryTime)
{
	loadScene();
	addPlayer(1, false, ClosedPos, 0.6f);
	addPlayer(2, true, OpenPos, 0.4f);
	CTransform camera;
	camera.lookAt(Eye, ClosedPos, CVector3(0, 0, 1));

	const std::vector<uint8_t> first = drawFrame(camera);
	ASSERT_EQ(first.size(), size_t(Width) * Height * 3);
	save("world_scene", first);
	const std::vector<uint8_t> second = drawFrame(camera);
	EXPECT_TRUE(first == second) << "the second frame differs from the first";
	EXPECT_EQ(checksum(first), SceneChecksum) << "see " << GOLDEN_DIR << "/world_scene.png";

	// What the picture shows, at a few fixed points.
	struct
	{
		const char *What;
		uint32 X, Y;
		bool (*Holds)(const CPixel &);
	} points[] = {
	    {"sky at the top", 320, 20, [](const CPixel &p) { return p.B == 255 && p.R < p.G && p.G < p.B; }},
	    {"water at the lower left", 50, 400, [](const CPixel &p) { return p.B > p.G && p.G > p.R; }},
	    {"the frame's orange rail", 300, 168, [](const CPixel &p) { return p.R > p.G && p.G > p.B + 50; }},
	    // Player 1's colour is green; the grey floor shows through both halves.
	    {"the closed ball", 290, 245, [](const CPixel &p) { return p.G > p.R + 100 && p.G > p.B + 100 && p.R > 20; }},
	    {"the glider of player 2, blue", 530, 230, [](const CPixel &p) { return p.B > p.R + 100 && p.B > p.G + 100; }},
	};
	for (const auto &pt : points)
	{
		CPixel p = pixel(first, pt.X, pt.Y);
		EXPECT_TRUE(pt.Holds(p)) << pt.What << ": " << p.R << " " << p.G << " " << p.B;
	}
}

}  // namespace
