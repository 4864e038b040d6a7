// The generated models' materials load as the client loads them, and
// previews drawn by a software projection look as meant.
#include "model_checks.h"

#include <gtest/gtest.h>

// Checks generated model files in two ways: by loading them through the engine on a fake Direct3D
// 8 device, and by drawing them in software and asking what covers a given pixel. The material
// tests share this fixture, which registers the data folder and opens a hidden window before a
// test body runs. The preview tests use no fixture: they place meshes, draw them into a CPreview
// and save the pictures. There, draw order and the id given to each mesh decide what the later
// pixel checks find.
class ModelMaterials : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static CDirFileSystem data;
        // Function-local statics are initialised once per process, so the folder is added to the
        // file system list a single time although SetUp runs before each test. The list is handed
        // a pointer to data, which is static so that it outlives every fixture.
        static const bool registered = [&]
        {
            if (!data.setRoot(DATAGEN_DATA_DIR, "data"))
                return false;
            CFileSystemList::add(&data, 0);
            return true;
        }();
        ASSERT_TRUE(registered);
        // The fake has to be in place before the renderer starts Direct3D, and TearDown takes it
        // away only after the renderer is released.
        m_fake.install();
        m_renderer = CRenderer::create();
        ASSERT_NE(m_renderer, nullptr);
        ASSERT_TRUE(m_renderer->initDirect3D());
        ASSERT_TRUE(m_renderer->openWindow(640, 480, 32, WINDOW_HIDDEN, false, 0, nullptr, 60));
    }

    void TearDown() override
    {
        CRenderer::release();
        // Windows refuses to unregister a class while a window of it still exists, so this follows
        // the release.
        UnregisterClass("RealTime Orvane", GetModuleHandle(nullptr));
        MSG msg;
        // A null window handle fetches messages for the whole thread; draining them keeps
        // leftovers from this window out of the next test.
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
    // Cull mode 3 drops counter-clockwise faces and 1 drops none. The sky alone is unculled and
    // writes no depth.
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
                // The reader must stop exactly at the end of the material. Four bytes come first,
                // then an 8-byte chunk header whose second half is the little-endian body length.
                // With offset 100 and a length of 60 in bytes 108 to 111, the stream has to stand
                // at 172.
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
                // In Direct3D 8, 4 is modulate, 5 is modulate 2x and 7 is add.
                const int64_t op = raw.stageState(0, COLOROP);
                EXPECT_TRUE(op == 4 || op == 5 || op == 7) << op; // with the vertex colour
                // Operation 1 disables the stage, which ends texture blending after stage 0.
                EXPECT_EQ(raw.stageState(1, COLOROP), 1);
                // Equal counts show that the engine's reader kept as many render states as the raw
                // parse found.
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
        // Both holders are declared outside the branches because meshes only borrows pointers into
        // them.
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
    // World transforms must be computed before getWorld places the meshes. The ramp gets no
    // update, since its poses are all identity.
    level.update(0.0f);

    // The client's start view: from the level's camera toward (0, 0.1, 0).
    CPreview view(640, 480);
    const CVector3 eye(g_cameras[0].pos[0], g_cameras[0].pos[1], g_cameras[0].pos[2]);
    view.lookAt(eye, CVector3(0, 0.1f, 0));
    view.clear(0xFF000000u);
    CTransform skyPlace;
    skyPlace.setScale(CVector3(100, 100, 100));
    // Centring the sky on the eye keeps it around the camera wherever that stands.
    skyPlace.setPos(eye);
    CPreviewStyle skyStyle;
    skyStyle.cull = PREVIEW_CULL_NONE;
    // Without depth writes, the level drawn afterwards covers the sky whatever their distances, so
    // the sky has to be drawn first.
    skyStyle.depthWrite = false;
    skyStyle.id = 1000;
    const std::vector<CLook> skyLook = looksOf("skybox.ovm");
    ASSERT_EQ(skyLook.size(), 1u);
    skyStyle.texture = &skyLook[0].texture;
    skyStyle.textureScale = skyLook[0].scale;
    skyStyle.textureAdd = skyLook[0].add;
    skyStyle.textureClamp = skyLook[0].clamp;
    view.draw(meshData(*sky), skyPlace, skyStyle);
    // Ids start at 1 because 0 marks a pixel nothing was drawn on. Level meshes count up from here
    // and must stay below 999, the frame's id; the sky has 1000.
    int id = 1;
    std::vector<CNode*> nodes;
    meshNodesInFileOrder(&level, nodes);
    const std::vector<CLook> levelLooks = looksOf("phyBox.ovm");
    // Looks and nodes are paired by index, so both lists must have the same length and follow file
    // order.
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
        // Coordinates outside 0 to 1 belong to repeats of the texture. Skipping them also keeps
        // the lookup within 0 to 255; u = 0.5 reads column 127.
        if (t.u < 0 || t.u > 1 || t.v < 0 || t.v > 1)
            continue;
        const uint8_t* p = skyLook[0].texture.at(int(t.u * 255), int(t.v * 255));
        if (p[0] + p[1] + p[2] > best)
        {
            best = float(p[0] + p[1] + p[2]);
            brightest = skyData.positions[i];
        }
    }
    // The sum of three channels reaches at most 765, so this asks for an average above 200. It
    // also guarantees that brightest was set.
    ASSERT_GT(best, 600.0f);
    CPreview sunView(320, 240);
    // The sky is centred on the platform below, so a vertex's model position is also its direction
    // from the eye, and the uniform scale does not change it.
    sunView.lookAt(platform, platform + brightest);
    skyPlace.setPos(platform);
    sunView.draw(skyData, skyPlace, skyStyle);
    EXPECT_TRUE(sunView.save(previewPath("models_sky_preview.png")));
    // Adds the red, green and blue bytes and ignores alpha: 0xFF203040 gives 32 + 48 + 64 = 144.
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
        // Half the height is turned by the box's own rotation, so a tilted box is probed at the
        // middle of its tilted top.
        const CVector3 up = rotateLikeTheServer(box.rot, CVector3(0, 0, box.size[2] * 0.5f));
        float x, y;
        ASSERT_TRUE(view.project(top + up, x, y));
        // A point can project outside the picture, so the range is checked before the pixel is
        // read.
        ASSERT_TRUE(x >= 0 && y >= 0 && x < 640 && y < 480);
        const int shown = view.idAt(int(x), int(y));
        EXPECT_GE(shown, 1);
        EXPECT_LT(shown, 999) << "sky or frame where box " << box.pos[1] << " should be";
    }
    // The sky above the horizon, the water below the nearest box.
    EXPECT_EQ(view.idAt(320, 2), 1000);
    // After the loop, id - 1 is the id of the last level mesh, so this relies on the water coming
    // last in the file.
    EXPECT_EQ(view.idAt(2, 478), id - 1);
}

TEST(ModelFiles, PreviewShowsTheBallsAndTheBox)
{
    const auto close1 = loadMesh("psclose1.ovm"), close2 = loadMesh("psclose2.ovm");
    const auto open1 = loadMesh("psopen1.ovm"), open2 = loadMesh("psopen2.ovm");
    const auto core = loadMesh("pbox.ovm");
    ASSERT_TRUE(close1 && close2 && open1 && open2 && core);
    const CVector3 eyes[] = {{1.4f, -1.7f, 1.0f}, {0.0f, -2.4f, 0.4f}, {0.0f, 0.01f, 2.4f}};
    // Three eye positions across and two forms down, 200 pixels each: closed balls in the top row,
    // open ones below.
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
            // The parts are wound clockwise seen from outside, so dropping clockwise faces leaves
            // the inside, and the second pass draws the outside over it. Dark tints mark the
            // inside and bright ones the outside.
            for (int cull : {PREVIEW_CULL_CW, PREVIEW_CULL_CCW})
            {
                style.cull = cull;
                style.tint = cull == PREVIEW_CULL_CW ? 0xFF602020u : 0xFFE04040u;
                // Results add up over both passes and all three eyes, so the final check fails
                // only if a part never shows in its form.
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
            // The 600 is the sheet's row width. The open form seen from the last eye lands at x
            // 400, y 200.
            view.blit(sheet, 600, e * 200, form * 200);
        }
    for (const auto& form : drawn)
        for (int part : form)
            EXPECT_GT(part, 0);
    EXPECT_TRUE(savePicture(previewPath("models_ball_preview.png"), sheet, 600, 400));
}
