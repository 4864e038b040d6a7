// The generated model files: they load through the engine's loaders, the
// display model matches the level the server plays, the balls have the
// server's radius with their outside faces wound as the device's front
// faces, and previews drawn by a software projection look as meant.
#include "model_files.h"

#include "file/file_system.h"
#include "level_reader.h"
#include "platform/d3d8_fake.h"
#include "platform/win32.h"
#include "render/material.h"
#include "render/renderer.h"
#include "render/texture.h"
#include "testing/memory_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace
{

std::vector<CLevelBox> g_boxes;
std::vector<CLevelStartPoint> g_starts;
std::vector<CLevelCamera> g_cameras;

void noSphere(const CLevelSphere*) {}
void keepBox(const CLevelBox* b)
{
    g_boxes.push_back(*b);
}
void keepStart(const CLevelStartPoint* s)
{
    g_starts.push_back(*s);
}
void keepCamera(const CLevelCamera* c)
{
    g_cameras.push_back(*c);
}

// The level the build generated the display model from.
bool readTheLevel()
{
    g_boxes.clear();
    g_starts.clear();
    g_cameras.clear();
    return readLevel(DATAGEN_LEVEL_FILE, noSphere, keepBox, keepStart, keepCamera);
}

float dot3(const CVector3& a, const CVector3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// The rotation the server builds from a box's axis and angle (right-handed,
// axis normalised), applied to v: Rodrigues' formula, independent of the
// engine's quaternions.
CVector3 rotateLikeTheServer(const float rot[4], const CVector3& v)
{
    CVector3 k(rot[0], rot[1], rot[2]);
    const float len = k.norm();
    if (len == 0.0f)
        return v;
    k = k * (1.0f / len);
    const float c = std::cos(rot[3]), s = std::sin(rot[3]);
    return v * c + k.cross(v) * s + k * (dot3(k, v) * (1.0f - c));
}

// Triangles whose corners do not run clockwise seen from the side the
// normals point to. The engine's world is right-handed and the screen
// left-handed, so such a face has (b - a) x (c - a) against its normals.
int wrongWindings(const CMeshData& d, int* triangles = nullptr)
{
    int wrong = 0, total = 0;
    for (const CPrimitiveGroup& g : d.groups)
        for (int t = 0; t < g.count; ++t)
        {
            const size_t k = size_t(g.start) + size_t(t) * 3;
            const uint16_t i[3] = {d.indices[k], d.indices[k + 1], d.indices[k + 2]};
            const CVector3 cross = (d.positions[i[1]] - d.positions[i[0]])
                                       .cross(d.positions[i[2]] - d.positions[i[0]]);
            const CVector3 n = d.normals[i[0]] + d.normals[i[1]] + d.normals[i[2]];
            ++total;
            if (!(dot3(cross, n) < 0.0f))
                ++wrong;
        }
    if (triangles)
        *triangles = total;
    return wrong;
}

std::unique_ptr<CMesh> loadMesh(const std::string& file)
{
    auto mesh = std::make_unique<CMesh>();
    if (!loadMeshFile(dataPath(file), *mesh))
        return nullptr;
    return mesh;
}

const char* const kPlayerParts[] = {"psopen1.ovm", "psopen2.ovm", "psclose1.ovm", "psclose2.ovm"};

// Nodes with a mesh in the order their meshes are stored: a node's
// children come before its own object.
void meshNodesInFileOrder(CNode* node, std::vector<CNode*>& out)
{
    for (size_t i = 0; i < node->childCount(); ++i)
        meshNodesInFileOrder(node->getChild(i), out);
    if (node->getObject())
        out.push_back(node);
}

// The look a mesh's first group material gives: its texture and whether
// the modulation is doubled.
struct CLook
{
    CPicture texture;
    float scale = 1.0f;
    bool add = false, clamp = false;
};

std::vector<CLook> looksOf(const std::string& file)
{
    bool ok = false;
    std::vector<CLook> looks;
    for (const auto& groups : rawMeshGroups(readFile(dataPath(file)), ok))
    {
        CLook look;
        if (!groups.empty() && !groups[0].material.textures.empty())
        {
            const Bytes png = readFile(dataPath(groups[0].material.textures[0].second));
            decodePng(png.data(), png.size(), look.texture);
            const int64_t op = groups[0].material.stageState(0, 1);
            look.scale = op == 5 ? 2.0f : 1.0f;
            look.add = op == 7;
            look.clamp = groups[0].material.stageState(0, 13) == 3;
        }
        looks.push_back(look);
    }
    return looks;
}

std::string previewPath(const std::string& name)
{
    return std::string(DATAGEN_PREVIEW_DIR) + "/" + name;
}

} // namespace

TEST(ModelFiles, EveryModelLoadsThroughTheEngine)
{
    struct CCase
    {
        const char* file;
        bool node;
    };
    const CCase cases[] = {{"phyBox.ovm", true},    {"rampe2.ovm", true},   {"skybox.ovm", false},
                           {"psopen1.ovm", false},  {"psopen2.ovm", false}, {"psclose1.ovm", false},
                           {"psclose2.ovm", false}, {"pbox.ovm", false}};
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.file);
        std::vector<const CMesh*> meshes;
        CNode root;
        CMesh mesh;
        if (c.node)
        {
            ASSERT_TRUE(loadNodeFile(dataPath(c.file), root));
            for (CNode* n : allNodes(root))
                if (n->getObject())
                {
                    ASSERT_TRUE(n->getObject()->isA(TAG_MESH));
                    meshes.push_back(meshOf(n));
                }
        }
        else
        {
            ASSERT_TRUE(loadMeshFile(dataPath(c.file), mesh));
            meshes.push_back(&mesh);
        }
        ASSERT_FALSE(meshes.empty());
        for (const CMesh* m : meshes)
        {
            // What compile checks before it builds buffers: formats, indices
            // inside the vertices, groups inside the indices, known types.
            CMeshLayout layout;
            ASSERT_TRUE(m->getLayout(layout));
            EXPECT_EQ(layout.format & 0x11u, 0x11u); // positions and normals
            EXPECT_EQ(layout.textureSets, 1u);
            const CMeshData d = meshData(*m);
            EXPECT_EQ(d.normals.size(), d.positions.size());
            EXPECT_EQ(d.uvs.size(), d.positions.size());
            EXPECT_EQ(d.texSetMask, 1);
            ASSERT_FALSE(d.groups.empty());
            for (const CPrimitiveGroup& g : d.groups)
            {
                EXPECT_EQ(g.type, PRIMITIVE_TRIANGLELIST);
                EXPECT_GT(g.count, 0);
            }
            for (const CVector3& n : d.normals)
                EXPECT_NEAR(n.norm(), 1.0f, 1e-4f);
        }
    }
}

TEST(ModelFiles, DisplayModelHoldsEveryBoxOfTheLevelAtItsPose)
{
    ASSERT_TRUE(readTheLevel());
    ASSERT_FALSE(g_boxes.empty());
    CNode root;
    ASSERT_TRUE(loadNodeFile(dataPath("phyBox.ovm"), root));
    EXPECT_TRUE(root.prepare());
    root.update(0.0f); // what the client does every frame

    std::set<const CNode*> used;
    for (size_t b = 0; b < g_boxes.size(); ++b)
    {
        const CLevelBox& box = g_boxes[b];
        SCOPED_TRACE("box " + std::to_string(b + 1));
        const CVector3 pos(box.pos[0], box.pos[1], box.pos[2]);
        const CVector3 half(box.size[0] * 0.5f, box.size[1] * 0.5f, box.size[2] * 0.5f);
        const CNode* match = findBoxMesh(
            root, pos, half * 2.0f,
            [&](const CVector3& c) { return rotateLikeTheServer(box.rot, c); }, used);
        ASSERT_NE(match, nullptr) << "no mesh at the box's pose and size";
        used.insert(match);
        const CMeshData d = meshData(*meshOf(match));
        int triangles = 0;
        EXPECT_EQ(wrongWindings(d, &triangles), 0);
        EXPECT_EQ(triangles, 12);
        // Each face's normal, turned by the pose, is the server box's face normal.
        for (size_t i = 0; i < d.positions.size(); ++i)
        {
            const CVector3 p = d.positions[i];
            const CVector3 n = d.normals[i];
            EXPECT_NEAR(std::fabs(dot3(p, n)),
                        std::fabs(n.x) * half.x + std::fabs(n.y) * half.y + std::fabs(n.z) * half.z,
                        1e-4f);
        }
    }
    // The boxes and the water: nothing else is drawn.
    size_t meshes = 0;
    for (CNode* n : allNodes(root))
        meshes += meshOf(n) ? 1 : 0;
    EXPECT_EQ(meshes, g_boxes.size() + 1);
}

TEST(ModelFiles, DisplayModelHasWaterAtZeroUnderTheWholeLevel)
{
    ASSERT_TRUE(readTheLevel());
    CNode root;
    ASSERT_TRUE(loadNodeFile(dataPath("phyBox.ovm"), root));
    root.update(0.0f);
    const CNode* water = nullptr;
    for (CNode* n : allNodes(root))
    {
        const CMesh* m = meshOf(n);
        if (!m)
            continue;
        bool flat = true;
        for (const CVector3& p : meshData(*m).positions)
            flat = flat && std::fabs(transformPoint(n->getWorld(), p).z) < 1e-5f;
        if (flat)
            water = n;
    }
    ASSERT_NE(water, nullptr);
    const CMeshData d = meshData(*meshOf(water));
    for (const CVector3& n : d.normals)
        EXPECT_GT(transformDirection(water->getWorld(), n).z, 0.999f);
    EXPECT_EQ(wrongWindings(d), 0);
    // It reaches well past every box and start point.
    CBounds world;
    for (const CVector3& p : d.positions)
        world.add(transformPoint(water->getWorld(), p));
    for (const CLevelBox& b : g_boxes)
    {
        EXPECT_LT(world.low.x, b.pos[0] - 50.0f);
        EXPECT_GT(world.high.x, b.pos[0] + 50.0f);
        EXPECT_LT(world.low.y, b.pos[1] - 50.0f);
        EXPECT_GT(world.high.y, b.pos[1] + 50.0f);
    }
}

TEST(ModelFiles, PlayerPartsAreUnitShellsWoundClockwiseFromOutside)
{
    for (const char* file : kPlayerParts)
    {
        SCOPED_TRACE(file);
        const auto mesh = loadMesh(file);
        ASSERT_NE(mesh, nullptr);
        const CMeshData d = meshData(*mesh);
        // Positions, normals, texture set 0, 16-bit indices; no colours: the
        // client's materials colour the parts.
        EXPECT_EQ(d.texSets, 1);
        EXPECT_EQ(d.texSetMask, 1);
        EXPECT_EQ(d.colorChannels, 0);
        ASSERT_FALSE(d.indices.empty());
        float farthest = 0.0f;
        for (const CVector3& p : d.positions)
            farthest = std::max(farthest, p.norm());
        EXPECT_LE(farthest, 1.0f + 1e-5f);
        EXPECT_GE(farthest, 0.97f);
        int triangles = 0;
        EXPECT_EQ(wrongWindings(d, &triangles), 0);
        EXPECT_GT(triangles, 100);

        // Every group is a triangle list with material id 0, so the
        // client's player materials apply.
        bool ok = false;
        const auto raw = rawMeshGroups(readFile(dataPath(file)), ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(raw.size(), 1u);
        for (const CRawGroup& g : raw[0])
        {
            EXPECT_EQ(g.type, 4);
            EXPECT_EQ(g.material.id, 0);
        }
    }
}

TEST(ModelFiles, ClosedHalvesMakeTheWholeBallOfRadiusOne)
{
    const auto upper = loadMesh("psclose1.ovm"), lower = loadMesh("psclose2.ovm");
    ASSERT_TRUE(upper && lower);
    const CMeshData u = meshData(*upper), l = meshData(*lower);
    for (const CMeshData* d : {&u, &l})
        for (size_t i = 0; i < d->positions.size(); ++i)
        {
            EXPECT_NEAR(d->positions[i].norm(), 1.0f, 1e-5f);
            // A ball's normal is its position.
            EXPECT_LT((d->positions[i] - d->normals[i]).norm(), 1e-4f);
        }
    const CBounds bu = boundsOf(u.positions), bl = boundsOf(l.positions);
    EXPECT_NEAR(bu.high.z, 1.0f, 1e-5f);
    EXPECT_NEAR(bu.low.z, 0.0f, 1e-5f);
    EXPECT_NEAR(bl.high.z, 0.0f, 1e-5f);
    EXPECT_NEAR(bl.low.z, -1.0f, 1e-5f);

    // Seen from any side with the device's default culling (counter-clockwise
    // faces dropped), the two halves cover the ball's whole outline and only
    // faces turned to the eye are drawn; the back material's culling draws
    // the far inside instead.
    const CVector3 eyes[] = {{0, -4, 0}, {4, 0, 0.5f}, {0, 0, 4}, {0.3f, 0.2f, -4}, {-3, 2.5f, 1}};
    for (const CVector3& eye : eyes)
    {
        CPreview front(96, 96), back(96, 96);
        front.lookAt(eye, CVector3());
        back.lookAt(eye, CVector3());
        CTransform identity;
        CPreviewStyle style;
        front.draw(u, identity, style);
        front.draw(l, identity, style);
        style.cull = PREVIEW_CULL_CW;
        back.draw(u, identity, style);
        back.draw(l, identity, style);
        // The outline's radius on the picture: focal * r / sqrt(d^2 - r^2).
        const float dist = eye.norm();
        const float radius = 48.0f / std::sqrt(dist * dist - 1.0f);
        int holes = 0, frontPixels = 0, backPixels = 0;
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 96; ++x)
            {
                const float r = std::hypot(x + 0.5f - 48.0f, y + 0.5f - 48.0f);
                frontPixels += front.idAt(x, y) ? 1 : 0;
                backPixels += back.idAt(x, y) ? 1 : 0;
                if (r < radius - 1.5f && !front.idAt(x, y))
                    ++holes;
            }
        EXPECT_EQ(holes, 0);
        EXPECT_GT(frontPixels, 0);
        EXPECT_NEAR(frontPixels, backPixels, frontPixels * 0.05);
    }
}

TEST(ModelFiles, OpenPartsAreAGliderFlyingLevelTowardMinusY)
{
    const auto left = loadMesh("psopen1.ovm"), right = loadMesh("psopen2.ovm");
    ASSERT_TRUE(left && right);
    const CMeshData l = meshData(*left), r = meshData(*right);
    const CBounds bl = boundsOf(l.positions), br = boundsOf(r.positions);
    // One wing on each side, mirror images of each other.
    EXPECT_LE(bl.high.x, 1e-6f);
    EXPECT_GE(br.low.x, -1e-6f);
    ASSERT_EQ(l.positions.size(), r.positions.size());
    for (size_t i = 0; i < l.positions.size(); ++i)
    {
        const CVector3 m(-l.positions[i].x, l.positions[i].y, l.positions[i].z);
        EXPECT_LT((m - r.positions[i]).norm(), 1e-5f);
    }
    // Level: wide across x, thin in z; the nose is the point farthest
    // toward -y, on the centre line, so it flies toward -y.
    for (const CBounds* b : {&bl, &br})
    {
        EXPECT_GT(b->high.x - b->low.x, 0.85f);
        EXPECT_LT(b->high.z - b->low.z, 0.4f);
        EXPECT_LT(b->low.y, -0.9f);
        EXPECT_LT(b->high.y, 0.7f);
    }
    for (const CVector3& p : r.positions)
    {
        if (p.y < -0.9f)
        {
            EXPECT_LT(p.x, 0.05f);
        }
    }

    // Seen from above and from below, the wings hide what is behind them
    // between their edges, with the default culling.
    for (float z : {5.0f, -5.0f})
    {
        CPreview view(128, 128);
        view.lookAt(CVector3(0, -0.01f, z), CVector3());
        CTransform identity;
        CPreviewStyle style;
        view.draw(l, identity, style);
        view.draw(r, identity, style);
        float x, y;
        for (const CVector3& p : {CVector3(0, 0, 0), CVector3(0.4f, 0.1f, 0),
                                  CVector3(-0.4f, 0.1f, 0), CVector3(0, -0.6f, 0)})
        {
            ASSERT_TRUE(view.project(p, x, y));
            EXPECT_NE(view.idAt(int(x), int(y)), 0) << p.x << " " << p.y;
        }
    }
}

TEST(ModelFiles, PlayerBoxIsASmallCubeInsideTheBall)
{
    const auto mesh = loadMesh("pbox.ovm");
    ASSERT_NE(mesh, nullptr);
    const CMeshData d = meshData(*mesh);
    const CBounds b = boundsOf(d.positions);
    for (float v : {b.high.x, b.high.y, b.high.z, -b.low.x, -b.low.y, -b.low.z})
        EXPECT_NEAR(v, 0.35f, 1e-5f);
    int triangles = 0;
    EXPECT_EQ(wrongWindings(d, &triangles), 0);
    EXPECT_EQ(triangles, 12);
    for (const CVector3& p : d.positions)
        EXPECT_LT(p.norm(), 1.0f);
}

TEST(ModelFiles, SkyStaysWithinFiftyUnitsAndSurroundsTheEye)
{
    const auto mesh = loadMesh("skybox.ovm");
    ASSERT_NE(mesh, nullptr);
    const CMeshData d = meshData(*mesh);
    for (const CVector3& p : d.positions)
    {
        EXPECT_LE(p.norm(), 50.0f);
        EXPECT_GE(p.norm(), 20.0f);
    }
    EXPECT_EQ(d.colors.size(), d.positions.size());
    // From the middle, with culling off as the sky's material sets it, it
    // fills the view whichever way the camera looks.
    const CVector3 targets[] = {{0, 1, 0},  {0, -1, 0.2f}, {1, 0, 0},
                                {-1, 0, 0}, {0, 0.01f, 1}, {0, 0.01f, -1}};
    for (const CVector3& t : targets)
    {
        CPreview view(64, 48);
        view.lookAt(CVector3(), t);
        CPreviewStyle style;
        style.cull = PREVIEW_CULL_NONE;
        CTransform identity;
        view.draw(d, identity, style);
        int empty = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                empty += view.idAt(x, y) ? 0 : 1;
        EXPECT_EQ(empty, 0);
    }
}

TEST(ModelFiles, RampDecorationIsAuthoredInWorldCoordinates)
{
    ASSERT_TRUE(readTheLevel());
    ASSERT_FALSE(g_starts.empty());
    CNode root;
    ASSERT_TRUE(loadNodeFile(dataPath("rampe2.ovm"), root));
    EXPECT_TRUE(root.prepare());
    // The client never updates it: every pose is the identity, nothing animates.
    CBounds world;
    for (CNode* n : allNodes(root))
    {
        EXPECT_EQ(n->getOffsetPosition(), CVector3());
        EXPECT_EQ(n->getPosition(), CVector3());
        EXPECT_EQ(n->getOffsetRotationQuat().w, 1.0f);
        EXPECT_EQ(n->getRotationQuat().w, 1.0f);
        EXPECT_EQ(n->getPositionController(), nullptr);
        EXPECT_EQ(n->getRotationController(), nullptr);
        EXPECT_EQ(n->getWorld().flags & (MF_TRANSLATION | MF_ROTATION), 0u);
        if (const CMesh* m = meshOf(n))
        {
            const CMeshData d = meshData(*m);
            EXPECT_EQ(wrongWindings(d), 0);
            for (const CVector3& p : d.positions)
                world.add(p);
        }
    }
    // It frames the start points, around the height they start at.
    for (const CLevelStartPoint& s : g_starts)
    {
        EXPECT_LT(world.low.x, s.pos[0]);
        EXPECT_GT(world.high.x, s.pos[0]);
        EXPECT_LT(world.low.y, s.pos[1]);
        EXPECT_GT(world.high.y, s.pos[1]);
        EXPECT_LT(world.low.z, s.pos[2]);
        EXPECT_GT(world.high.z, s.pos[2]);
    }
}

// A renderer on the recording device, with the data set where the client
// looks for its files, so materials load their textures by name.
class ModelMaterials : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static CDirFileSystem data;
        static const bool registered = [&]
        {
            if (!data.setRoot(DATAGEN_DATA_DIR, "data"))
                return false;
            CFileSystemList::add(&data, 0);
            return true;
        }();
        ASSERT_TRUE(registered);
        m_fake.install();
        m_renderer = CRenderer::create();
        ASSERT_NE(m_renderer, nullptr);
        ASSERT_TRUE(m_renderer->initDirect3D());
        ASSERT_TRUE(m_renderer->openWindow(640, 480, 32, WINDOW_HIDDEN, false, 0, nullptr, 60));
    }

    void TearDown() override
    {
        CRenderer::release();
        UnregisterClass("RealTime Orvane", GetModuleHandle(nullptr));
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
        {
        }
        m_fake.uninstall();
    }

    platform::CFakeD3D8 m_fake;
    CRenderer* m_renderer = nullptr;
};

TEST_F(ModelMaterials, EveryGroupOfTheSceneryLoadsItsOwnMaterial)
{
    // Direct3D 8's numbers.
    const uint32_t LIGHTING = 137, ZENABLE = 7, ZWRITEENABLE = 14, CULLMODE = 22,
                   ALPHABLENDENABLE = 27, COLOROP = 1;
    struct CCase
    {
        const char* file;
        uint32_t depthWrite, cull;
    };
    const CCase cases[] = {
        {"phyBox.ovm", 1, 3}, {"rampe2.ovm", 1, 3}, {"skybox.ovm", 0, 1}, {"pbox.ovm", 1, 3}};
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.file);
        const Bytes file = readFile(dataPath(c.file));
        bool ok = false;
        const auto meshes = rawMeshGroups(file, ok);
        ASSERT_TRUE(ok);
        ASSERT_FALSE(meshes.empty());
        for (const auto& groups : meshes)
        {
            ASSERT_FALSE(groups.empty());
            for (const CRawGroup& g : groups)
            {
                // A material of its own, complete, through the engine's reader.
                ASSERT_NE(g.material.id, 0);
                ASSERT_TRUE(g.material.chunk);
                CMemoryStream stream(file);
                ASSERT_TRUE(stream.seek(int32_t(g.material.offset), 0));
                std::unique_ptr<CMaterial> m(CMaterial::readReference(&stream));
                ASSERT_NE(m, nullptr);
                EXPECT_EQ(stream.tell(), int32_t(g.material.offset + 4 + 8) +
                                             int32_t(file[g.material.offset + 8] |
                                                     file[g.material.offset + 9] << 8 |
                                                     file[g.material.offset + 10] << 16 |
                                                     file[g.material.offset + 11] << 24));
                ASSERT_EQ(m->getTextures().size(), 1u);
                CTexture* t = m->getTextures()[0].texture;
                ASSERT_NE(t, nullptr);
                EXPECT_EQ(m->getTextures()[0].stage, 0u);
                EXPECT_TRUE(isPowerOfTwo(int(t->getWidth())) && isPowerOfTwo(int(t->getHeight())));

                // Every state the drawing relies on is set explicitly.
                const CRawMaterial& raw = g.material;
                EXPECT_EQ(raw.renderState(LIGHTING), 0);
                EXPECT_EQ(raw.renderState(ZENABLE), 1);
                EXPECT_EQ(raw.renderState(ZWRITEENABLE), c.depthWrite);
                EXPECT_EQ(raw.renderState(CULLMODE), c.cull);
                EXPECT_EQ(raw.renderState(ALPHABLENDENABLE), 0);
                const int64_t op = raw.stageState(0, COLOROP);
                EXPECT_TRUE(op == 4 || op == 5 || op == 7) << op; // with the vertex colour
                EXPECT_EQ(raw.stageState(1, COLOROP), 1);
                EXPECT_EQ(m->getRenderStates().size(), raw.renderStates.size());
            }
        }
    }
}

TEST_F(ModelMaterials, EveryModelLoadsAndCompilesAsTheClientLoadsIt)
{
    struct CCase
    {
        const char* file;
        bool node, materials;
    };
    const CCase cases[] = {{"phyBox.ovm", true, true},     {"rampe2.ovm", true, true},
                           {"skybox.ovm", false, true},    {"pbox.ovm", false, true},
                           {"psopen1.ovm", false, false},  {"psopen2.ovm", false, false},
                           {"psclose1.ovm", false, false}, {"psclose2.ovm", false, false}};
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.file);
        CNode root;
        CMesh mesh;
        std::vector<CMesh*> meshes;
        if (c.node)
        {
            ASSERT_TRUE(loadNodeFile(dataPath(c.file), root));
            EXPECT_TRUE(root.prepare()); // compiles the meshes of the tree
            for (CNode* n : allNodes(root))
                if (n->getObject())
                    meshes.push_back(dynamic_cast<CMesh*>(n->getObject()));
        }
        else
        {
            ASSERT_TRUE(loadMeshFile(dataPath(c.file), mesh));
            EXPECT_TRUE(mesh.compile());
            meshes.push_back(&mesh);
        }
        ASSERT_FALSE(meshes.empty());
        for (CMesh* m : meshes)
        {
            ASSERT_NE(m, nullptr);
            EXPECT_TRUE(m->isCompiled());
            ASSERT_FALSE(m->getGroups().empty());
            // Scenery groups bring their own materials; the players' take
            // the client's.
            for (const CPrimitiveGroup& g : m->getGroups())
                EXPECT_EQ(g.material != nullptr, c.materials);
        }
    }
}

TEST(ModelFiles, PreviewShowsTheLevelAsTheClientSeesIt)
{
    ASSERT_TRUE(readTheLevel());
    ASSERT_FALSE(g_cameras.empty());
    CNode level, ramp;
    ASSERT_TRUE(loadNodeFile(dataPath("phyBox.ovm"), level));
    ASSERT_TRUE(loadNodeFile(dataPath("rampe2.ovm"), ramp));
    const auto sky = loadMesh("skybox.ovm");
    ASSERT_NE(sky, nullptr);
    level.update(0.0f);

    // The client's start view: from the level's camera toward (0, 0.1, 0).
    CPreview view(640, 480);
    const CVector3 eye(g_cameras[0].pos[0], g_cameras[0].pos[1], g_cameras[0].pos[2]);
    view.lookAt(eye, CVector3(0, 0.1f, 0));
    view.clear(0xFF000000u);
    CTransform skyPlace;
    skyPlace.setScale(CVector3(100, 100, 100));
    skyPlace.setPos(eye);
    CPreviewStyle skyStyle;
    skyStyle.cull = PREVIEW_CULL_NONE;
    skyStyle.depthWrite = false;
    skyStyle.id = 1000;
    const std::vector<CLook> skyLook = looksOf("skybox.ovm");
    ASSERT_EQ(skyLook.size(), 1u);
    skyStyle.texture = &skyLook[0].texture;
    skyStyle.textureScale = skyLook[0].scale;
    skyStyle.textureAdd = skyLook[0].add;
    skyStyle.textureClamp = skyLook[0].clamp;
    view.draw(meshData(*sky), skyPlace, skyStyle);
    int id = 1;
    std::vector<CNode*> nodes;
    meshNodesInFileOrder(&level, nodes);
    const std::vector<CLook> levelLooks = looksOf("phyBox.ovm");
    ASSERT_EQ(levelLooks.size(), nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        CPreviewStyle style;
        style.id = id++;
        style.texture = &levelLooks[i].texture;
        style.textureScale = levelLooks[i].scale;
        view.draw(meshData(*meshOf(nodes[i])), nodes[i]->getWorld(), style);
    }
    std::vector<CNode*> frame;
    meshNodesInFileOrder(&ramp, frame);
    const std::vector<CLook> frameLooks = looksOf("rampe2.ovm");
    ASSERT_EQ(frameLooks.size(), frame.size());
    for (size_t i = 0; i < frame.size(); ++i)
    {
        CPreviewStyle style;
        style.id = 999;
        style.texture = &frameLooks[i].texture;
        view.draw(meshData(*meshOf(frame[i])), frame[i]->getWorld(), style);
    }
    EXPECT_TRUE(view.save(previewPath("models_level_preview.png")));

    // From the start platform toward the sky's brightest spot: the sun shows
    // there, brighter than the sky beside it, and is not the texture's repeat.
    const CVector3 platform(0, 40, 22);
    CVector3 brightest;
    float best = -1.0f;
    const CMeshData skyData = meshData(*sky);
    for (size_t i = 0; i < skyData.positions.size(); ++i)
    {
        const CTexCoord& t = skyData.uvs[i];
        if (t.u < 0 || t.u > 1 || t.v < 0 || t.v > 1)
            continue;
        const uint8_t* p = skyLook[0].texture.at(int(t.u * 255), int(t.v * 255));
        if (p[0] + p[1] + p[2] > best)
        {
            best = float(p[0] + p[1] + p[2]);
            brightest = skyData.positions[i];
        }
    }
    ASSERT_GT(best, 600.0f);
    CPreview sunView(320, 240);
    sunView.lookAt(platform, platform + brightest);
    skyPlace.setPos(platform);
    sunView.draw(skyData, skyPlace, skyStyle);
    EXPECT_TRUE(sunView.save(previewPath("models_sky_preview.png")));
    auto brightness = [&](int x, int y)
    {
        const uint32_t c = sunView.colorAt(x, y);
        return int((c >> 16) & 0xFF) + int((c >> 8) & 0xFF) + int(c & 0xFF);
    };
    EXPECT_GT(brightness(160, 120), brightness(20, 120) + 60);

    // Each box shows where its top's middle projects, unless a box in front
    // of it hides that spot.
    for (const CLevelBox& box : g_boxes)
    {
        const CVector3 top(box.pos[0], box.pos[1], box.pos[2]);
        const CVector3 up = rotateLikeTheServer(box.rot, CVector3(0, 0, box.size[2] * 0.5f));
        float x, y;
        ASSERT_TRUE(view.project(top + up, x, y));
        ASSERT_TRUE(x >= 0 && y >= 0 && x < 640 && y < 480);
        const int shown = view.idAt(int(x), int(y));
        EXPECT_GE(shown, 1);
        EXPECT_LT(shown, 999) << "sky or frame where box " << box.pos[1] << " should be";
    }
    // The sky above the horizon, the water below the nearest box.
    EXPECT_EQ(view.idAt(320, 2), 1000);
    EXPECT_EQ(view.idAt(2, 478), id - 1);
}

TEST(ModelFiles, PreviewShowsTheBallsAndTheBox)
{
    const auto close1 = loadMesh("psclose1.ovm"), close2 = loadMesh("psclose2.ovm");
    const auto open1 = loadMesh("psopen1.ovm"), open2 = loadMesh("psopen2.ovm");
    const auto core = loadMesh("pbox.ovm");
    ASSERT_TRUE(close1 && close2 && open1 && open2 && core);
    const CVector3 eyes[] = {{1.4f, -1.7f, 1.0f}, {0.0f, -2.4f, 0.4f}, {0.0f, 0.01f, 2.4f}};
    std::vector<uint32_t> sheet(size_t(3 * 200) * size_t(2 * 200));
    int drawn[2][2] = {};
    for (int form = 0; form < 2; ++form)
        for (int e = 0; e < 3; ++e)
        {
            CPreview view(200, 200);
            view.lookAt(eyes[e], CVector3());
            view.clear(0xFF203040u);
            CTransform identity;
            // The client's order: the inside, the box, then the outside.
            CPreviewStyle style;
            style.light = true;
            style.alpha = 0.6f;
            style.depthWrite = false; // translucent, as the client draws the balls
            const CMeshData first = meshData(form ? *open1 : *close1);
            const CMeshData second = meshData(form ? *open2 : *close2);
            for (int cull : {PREVIEW_CULL_CW, PREVIEW_CULL_CCW})
            {
                style.cull = cull;
                style.tint = cull == PREVIEW_CULL_CW ? 0xFF602020u : 0xFFE04040u;
                drawn[form][0] += view.draw(first, identity, style);
                style.tint = cull == PREVIEW_CULL_CW ? 0xFF202060u : 0xFF4060E0u;
                drawn[form][1] += view.draw(second, identity, style);
                if (cull == PREVIEW_CULL_CW)
                {
                    CPreviewStyle boxStyle;
                    boxStyle.id = 2;
                    EXPECT_GT(view.draw(meshData(*core), identity, boxStyle), 0);
                }
            }
            view.blit(sheet, 600, e * 200, form * 200);
        }
    for (const auto& form : drawn)
        for (int part : form)
            EXPECT_GT(part, 0);
    EXPECT_TRUE(savePicture(previewPath("models_ball_preview.png"), sheet, 600, 400));
}
