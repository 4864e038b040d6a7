// The generated model files: they load through the engine's loaders, the
// display model matches the level the server plays, the balls have the
// server's radius with their outside faces wound as the device's front
// faces.
#include "model_checks.h"

#include <gtest/gtest.h>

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
