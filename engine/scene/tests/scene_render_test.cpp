// A whole model on the real device: built in code, written through the
// engine's saves, loaded back, prepared, updated and drawn; the pictures
// are compared with rectangles the test projects itself.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "math/matrix.h"
#include "platform/win32.h"
#include "render/material.h"
#include "render/renderer.h"
#include "render/texture.h"
#include "scene/key_controller.h"
#include "scene/mesh.h"
#include "scene/node.h"
#include "scene_bytes.h"
#include "testing/memory_stream.h"
#include "testing/render_testing.h"

namespace
{

constexpr uint32_t SIDE = 64;
constexpr uint32_t BACKGROUND = 0x102030;
constexpr uint32_t TEXTURE_COLOR = 0x3080C0; // the PNG's one colour
constexpr uint32_t VERTEX_COLOR = 0xFF8000;  // the second mesh's vertices
// The camera stands this far in front of the plane the meshes lie in.
constexpr float DISTANCE = 10.0f;
// Projection scale: tan of half the field of view is 1/2, so x = +-5 on the
// plane reaches the edges.
constexpr float SCALE = 2.0f;

const CVector3 ROOT(1.0f, 2.0f, 0.5f);
const CVector3 TEXTURED_AT(-2.5f, 0.0f, 0.0f);
const CVector3 MOVING_FROM(1.5f, 0.0f, 1.5f); // at time 0
const CVector3 MOVING_TO(3.5f, 0.0f, 1.5f);   // at time 1

// A square of side 2 in the node's XZ plane, facing the camera.
CMesh* square(uint32_t argb, CMaterial* material)
{
    auto* mesh = new CMesh;
    const CVector3 corners[] = {{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}};
    const CTexCoord uv[] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    const uint32_t colors[] = {argb, argb, argb, argb};
    const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
    auto* p = new CMeshPositions;
    auto* t = new CMeshTexCoords;
    auto* c = new CMeshColors;
    auto* i = new CMeshIndices;
    auto* g = new CMeshPrimitives;
    EXPECT_TRUE(p->assign(corners, 4) && t->assign(uv, 4) && c->assign(colors, 4) &&
                i->assign(indices, 6));
    c->setDiffuse(true);
    g->addGroup({0, 2, PRIMITIVE_TRIANGLELIST, material});
    for (IMeshChannel* channel : std::initializer_list<IMeshChannel*>{p, t, c, i, g})
        mesh->addChannel(channel);
    return mesh;
}

// Screen rectangle of a square centred at world point c: x0, y0, x1, y1 in
// pixels, y down.
struct Rect
{
    float x0, y0, x1, y1;
    uint32_t color;
};

Rect project(const CVector3& c, uint32_t color)
{
    // Camera at ROOT + (0, -DISTANCE, 0) looking along +Y with Z up.
    const CVector3 local = c - ROOT;
    const float half = SIDE / 2.0f;
    const auto sx = [&](float x) { return half * (1 + SCALE * x / DISTANCE); };
    const auto sy = [&](float z) { return half * (1 - SCALE * z / DISTANCE); };
    return {sx(local.x - 1), sy(local.z + 1), sx(local.x + 1), sy(local.z - 1), color};
}

bool near(uint32_t a, uint32_t b)
{
    for (int shift : {16, 8, 0})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 1)
            return false;
    return true;
}

class SceneRender : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(render_testing::openHiddenRenderer(
            SIDE, SIDE, DEVICE_LOCKABLE_BACKBUFFER | DEVICE_D24S8));
        ASSERT_TRUE(m_dir.valid());
    }

    void TearDown() override { render_testing::closeRenderer(); }

    std::string writeSolidPng(const std::string& name, uint32_t rgb)
    {
        std::vector<uint8_t> rgba;
        for (int i = 0; i < 16; ++i)
            rgba.insert(rgba.end(),
                        {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), uint8_t(255)});
        const std::string path = m_dir.file(name);
        EXPECT_TRUE(render_testing::writeRgbaPng(path, rgba, 4, 4));
        return path;
    }

    // B, G, R, A rows, top row first.
    static std::vector<uint8_t> frame() { return render_testing::backBuffer(*g_renderer); }

    static uint32_t rgb(const std::vector<uint8_t>& f, uint32_t x, uint32_t y)
    {
        return render_testing::rgbAt(f, SIDE, x, y);
    }

    // Pixels whose centres lie a pixel or more inside a rectangle show its
    // colour; those a pixel or more outside every one show the background.
    // The edges between are left to the rasteriser. Returns the pixels checked.
    static size_t expectRects(const std::vector<uint8_t>& f, const std::vector<Rect>& rects)
    {
        size_t checked = 0;
        for (uint32_t y = 0; y < SIDE; ++y)
            for (uint32_t x = 0; x < SIDE; ++x)
            {
                const float cx = x + 0.5f, cy = y + 0.5f;
                const Rect* inside = nullptr;
                bool nearEdge = false;
                for (const Rect& r : rects)
                {
                    if (cx > r.x0 + 1 && cx < r.x1 - 1 && cy > r.y0 + 1 && cy < r.y1 - 1)
                        inside = &r;
                    else if (cx > r.x0 - 1 && cx < r.x1 + 1 && cy > r.y0 - 1 && cy < r.y1 + 1)
                        nearEdge = true;
                }
                if (!inside && nearEdge)
                    continue;
                const uint32_t want = inside ? inside->color : BACKGROUND;
                EXPECT_TRUE(near(rgb(f, x, y), want))
                    << x << ", " << y << ": " << std::hex << rgb(f, x, y) << " for " << want;
                ++checked;
            }
        return checked;
    }

    // For looking at, in the build tree.
    static void save(const std::string& name, const std::vector<uint8_t>& bgra)
    {
        EXPECT_TRUE(render_testing::writeFramePng(
            std::string(SCENE_FRAME_DIR) + "/" + name + ".png", bgra, SIDE, SIDE));
    }

    // Updates the tree to time, views it through its camera and draws it.
    static std::vector<uint8_t> picture(CNode& root, CCamera& camera, float time)
    {
        root.update(time);
        g_renderer->setMatrix(D3DTS_VIEW, camera.getWorld());
        CMatrix4x4 projection;
        projection.setPerspective(2.0f * std::atan(1.0f / SCALE), 1.0f, 1.0f, 100.0f);
        g_renderer->setTransformRaw(D3DTS_PROJECTION, projection);
        g_renderer->clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, BACKGROUND >> 16,
                          (BACKGROUND >> 8) & 0xFF, BACKGROUND & 0xFF, 1.0f, 0);
        g_renderer->beginScene();
        root.draw(0, 2, nullptr);
        g_renderer->endScene();
        return frame();
    }

    CTempDir m_dir{"vorlix_scene"};
};

TEST_F(SceneRender, AModelSavedLoadedAndDrawnThroughItsCamera)
{
    const std::string png = writeSolidPng("solid.png", TEXTURE_COLOR);
    const std::string file = m_dir.file("model.bin");
    {
        CTexture* texture = g_renderer->loadTexture(png.c_str(), 1);
        ASSERT_NE(texture, nullptr);
        auto* textured = new CTextureMaterial(texture, 0);
        textured->addRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        auto* plain = new CMaterial;
        plain->addRenderState(D3DRS_CULLMODE, D3DCULL_NONE);

        CNode root;
        root.setName("root");
        root.setPosition(ROOT);
        auto* still = new CNode;
        still->setName("textured");
        still->setPosition(TEXTURED_AT);
        still->setObject(square(0xFFFFFFFF, textured));
        root.addChild(still);
        auto* moving = new CNode;
        moving->setName("moving");
        moving->setObject(square(0xFF000000 | VERTEX_COLOR, plain));
        auto* controller = new CLinearVectorKeyController;
        CMemoryStream keys(chunk("LVKC", Body()
                                             .i32(2)
                                             .f(0)
                                             .fs({MOVING_FROM.x, MOVING_FROM.y, MOVING_FROM.z})
                                             .f(1)
                                             .fs({MOVING_TO.x, MOVING_TO.y, MOVING_TO.z})
                                             .bytes));
        ASSERT_TRUE(controller->readChunk(&keys));
        moving->setPositionController(controller);
        root.addChild(moving);
        auto* camera = new CCamera;
        camera->setName("camera");
        camera->setPosition({0, -DISTANCE, 0});
        camera->setTarget(new CNode);
        root.addChild(camera);

        CFileStream out;
        ASSERT_TRUE(out.open(file.c_str(), STREAM_WRITE));
        ASSERT_TRUE(root.writeChunk(&out));
        out.close();
        ASSERT_FALSE(out.failed());
    }

    CFileStream in;
    ASSERT_TRUE(in.open(file.c_str(), STREAM_READ));
    std::unique_ptr<CNode> root(CNode::create(&in));
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->childCount(), 3u);
    auto* camera = dynamic_cast<CCamera*>(root->getChild(2));
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(root->getChild(1)->getPositionController(), nullptr);
    ASSERT_TRUE(root->prepare());
    for (size_t i = 0; i < 2; ++i)
    {
        auto* mesh = dynamic_cast<CMesh*>(root->getChild(i)->getObject());
        ASSERT_NE(mesh, nullptr);
        EXPECT_TRUE(mesh->isCompiled()) << i;
        ASSERT_EQ(mesh->getGroups().size(), 1u);
        EXPECT_NE(mesh->getGroups()[0].material, nullptr) << i;
    }

    const std::vector<uint8_t> start = picture(*root, *camera, 0.0f);
    save("scene_start", start);
    const CVector3 still = ROOT + TEXTURED_AT;
    EXPECT_GT(expectRects(start, {project(still, TEXTURE_COLOR),
                                  project(ROOT + MOVING_FROM, VERTEX_COLOR)}),
              SIDE * SIDE / 2);

    const std::vector<uint8_t> later = picture(*root, *camera, 0.5f);
    save("scene_later", later);
    const CVector3 halfway = (MOVING_FROM + MOVING_TO) * 0.5f;
    expectRects(later, {project(still, TEXTURE_COLOR), project(ROOT + halfway, VERTEX_COLOR)});
    EXPECT_NE(start, later) << "the animated square moved";

    // Drawn again at the first time, the first picture comes back exactly.
    EXPECT_EQ(picture(*root, *camera, 0.0f), start);
}

} // namespace
