// The generated data set through the engine's own loaders on the real
// device (GL on the offscreen driver) and the real mixer (dummy audio
// driver), and the level file through the reader both programs share and
// the server's level scene. The contact sheet of the models, drawn here,
// is written into the build tree for a person to look at.
#include "model_files.h"

#include "file/file_system.h"
#include "level_reader.h"
#include "level_scene.h"
#include "math/matrix.h"
#include "physics.h"
#include "platform/win32.h"
#include "render/font.h"
#include "render/material.h"
#include "render/renderer.h"
#include "render/sprite.h"
#include "render/texture.h"
#include "sound/sound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

namespace
{

// The client's window and lens.
constexpr int W = 640, H = 480;
// Clear colour of the contact sheet cells, as 0xRRGGBB like the values frame() returns. The checks
// take a pixel of exactly this value as empty, so a model must not be drawn in this very colour.
constexpr uint32_t BACKGROUND = 0x203040;

// The data set where the client looks for it, so materials and the engine's
// loaders find their files by name.
bool registerData()
{
    // Both objects are static because the file system list is given the address of data, which has
    // to outlive the tests, and because a second add must not happen. The first call does the
    // work; later calls return its result, a failure included.
    static CDirFileSystem data;
    static const bool registered = []
    {
        if (!data.setRoot(DATAGEN_DATA_DIR, "data"))
            return false;
        CFileSystemList::add(&data, 0);
        return true;
    }();
    return registered;
}

// The first four bytes as text. A file of fewer than four bytes gives an empty string, which
// matches no root tag, so loadModel then reports failure.
std::string tagOf(const std::string& file)
{
    const Bytes b = readFile(dataPath(file));
    return b.size() < 4 ? std::string() : std::string(b.begin(), b.begin() + 4);
}

std::vector<std::string> filesEndingIn(const std::string& suffix)
{
    // A name must be longer than the suffix: this keeps the subtraction from wrapping below zero
    // and leaves out a file called just ".png".
    std::vector<std::string> out;
    for (const std::string& f : dataFiles())
        if (f.size() > suffix.size() &&
            f.compare(f.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(f);
    return out;
}

// A model as its root chunk says: a node tree or a lone mesh, read through
// the engine's loaders from the start of the file to its end.
struct CModel
{
    // loadModel fills one of the two, or neither when the root tag is unknown, so users test node
    // first and otherwise take mesh.
    std::unique_ptr<CNode> node;
    std::unique_ptr<CMesh> mesh;

    std::vector<CMesh*> meshes() const
    {
        // The pointers stay owned by the model and are valid only while it lives. Nodes that carry
        // no object, or something other than a mesh, fail the cast and are left out.
        std::vector<CMesh*> out;
        if (mesh)
            out.push_back(mesh.get());
        if (node)
            for (CNode* n : allNodes(*node))
                if (auto* m = dynamic_cast<CMesh*>(n->getObject()))
                    out.push_back(m);
        return out;
    }
};

bool loadModel(const std::string& file, CModel& model)
{
    // The tag is read through a separate opening of the file, so the stream below still stands at
    // byte 0 and the loader meets the root chunk whole.
    const std::string tag = tagOf(file);
    CFileStream stream;
    if (!stream.open(dataPath(file).c_str(), STREAM_READ))
        return false;
    bool ok = false;
    if (tag == "RTOM" || tag == "CAMT")
    {
        model.node.reset(CNode::create(&stream));
        ok = model.node != nullptr;
    }
    else if (tag == "MESH")
    {
        model.mesh = std::make_unique<CMesh>();
        ok = model.mesh->readChunk(&stream);
    }
    // A clean read is not enough: the reader must also stop exactly at the end. A file with four
    // bytes left over fails here even though its node or mesh was built.
    ok = ok && !stream.failed() && stream.tell() == stream.size();
    stream.close();
    return ok;
}

// The back buffer as 0xRRGGBB, top row first.
std::vector<uint32_t> frame()
{
    // Stays empty when the surface cannot be had or locked; otherwise it holds W * H values with
    // pixel (x, y) at y * W + x. Callers tell failure by the size.
    std::vector<uint32_t> pixels;
    IDirect3DSurface8* surface = g_renderer->getBackBuffer()->getSurface();
    D3DLOCKED_RECT locked;
    if (!surface || FAILED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
        return pixels;
    for (int y = 0; y < H; ++y)
    {
        // Rows are stepped by Pitch, which may be larger than 4 * W. The bytes of a pixel lie
        // blue, green, red, unused, so 40 30 20 in memory becomes 0x203040.
        const auto* row = static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch;
        for (int x = 0; x < W; ++x)
            pixels.push_back(uint32_t(row[4 * x + 2]) << 16 | uint32_t(row[4 * x + 1]) << 8 |
                             row[4 * x]);
    }
    surface->UnlockRect();
    return pixels;
}

// Draws a texture's texels one to one at the top left, unblended, and
// compares them with the picture wherever it is opaque; returns the
// differing texels (-1 when the texture does not fit or cannot be drawn).
int texelsDiffering(CTexture* texture, const CPicture& picture)
{
    // The null test comes first because the others use the texture. The picture must also fit the
    // window, since the comparison reads the back buffer at the picture's own coordinates.
    if (!texture || int(texture->getWidth()) != picture.width ||
        int(texture->getHeight()) != picture.height || picture.width > W || picture.height > H)
        return -1;
    CSpriteBatch batch;
    if (!batch.init(64, SPRITE_BLEND | SPRITE_COLOR, nullptr))
        return -1;
    const CSprite whole{0, 0, 1, 1, texture};
    // Direct3D 8 puts the centre of pixel 0 at coordinate 0, while the centre of texel 0 lies half
    // a texel into the quad. Starting at -0.5 brings the two together; starting at 0 would sample
    // on the borders between texels.
    batch.addSprite(&whole, -0.5f, -0.5f, 0xFFFFFFFF); // texel centres on pixel centres
    g_renderer->clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 1, 2, 3, 1.0f, 0);
    g_renderer->setRenderState(D3DRS_ZENABLE, 0); // quads lie on the far plane
    g_renderer->beginScene();
    batch.draw();
    g_renderer->endScene();
    // Nothing has been presented since endScene, so the back buffer still holds what the batch
    // drew.
    const std::vector<uint32_t> f = frame();
    if (f.empty())
        return -1;
    int differing = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
        {
            const uint8_t* p = picture.at(x, y);
            // The alpha byte is left out, as frame() carries none. Bytes 10 20 30 FF in
            // hexadecimal give 0x102030, while a texel with alpha below 255 is not compared at
            // all.
            const uint32_t want = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            if (p[3] == 255 && f[size_t(y) * W + size_t(x)] != want)
            {
                // Prints the first five differences only, so a wholly wrong picture does not flood
                // the log; the count goes on.
                if (differing < 5)
                    fprintf(stderr, "%d %d: %06x want %06x\n", x, y, f[size_t(y) * W + size_t(x)],
                            want);
                ++differing;
            }
        }
    return differing;
}

// Gives the tests a renderer and hidden window of their own, so render states set by one do not
// reach the next. A failed ASSERT in SetUp keeps the test body from running, but TearDown still
// runs.
class DataOnDevice : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(registerData());
        ASSERT_NE(CRenderer::create(), nullptr);
        ASSERT_TRUE(g_renderer->initDirect3D());
        // The lockable back buffer is what lets frame() read pixels back with LockRect.
        ASSERT_TRUE(g_renderer->openWindow(W, H, 32, WINDOW_HIDDEN, false,
                                           DEVICE_LOCKABLE_BACKBUFFER | DEVICE_D24S8, nullptr, 60));
    }

    void TearDown() override
    {
        // Windows will not unregister a class that still has a window, so the renderer is released
        // first.
        CRenderer::release();
        UnregisterClass("RealTime Orvane", GetModuleHandle(nullptr));
    }
};

TEST_F(DataOnDevice, EveryModelLoadsAsItsRootTagSaysAndCompiles)
{
    const std::vector<std::string> models = filesEndingIn(".ovm");
    ASSERT_EQ(models.size(), 8u);
    // The files expected to hold a node tree; the other models must be lone meshes. loadModel
    // would also accept a CAMT root, but the tag check here does not.
    const std::set<std::string> trees = {"phyBox.ovm", "rampe2.ovm"};
    for (const std::string& file : models)
    {
        SCOPED_TRACE(file);
        EXPECT_EQ(tagOf(file), trees.count(file) ? "RTOM" : "MESH");
        CModel model;
        ASSERT_TRUE(loadModel(file, model));
        if (model.node)
            EXPECT_TRUE(model.node->prepare()); // compiles every mesh of the tree
        else
            EXPECT_TRUE(model.mesh->compile());
        const std::vector<CMesh*> meshes = model.meshes();
        ASSERT_FALSE(meshes.empty());
        for (CMesh* m : meshes)
        {
            EXPECT_TRUE(m->isCompiled());
            EXPECT_NE(m->getVertexBuffer(), nullptr);
            EXPECT_NE(m->getIndexBuffer(), nullptr);
            ASSERT_FALSE(m->getGroups().empty());
            // The scenery brings its materials with their textures on the
            // device; the players' parts take the client's.
            const bool player = file.compare(0, 2, "ps") == 0;
            for (const CPrimitiveGroup& g : m->getGroups())
            {
                // Checks both directions: a player part must come without a material, and other
                // models must have one in their groups. "psopen1.ovm" begins with "ps" and needs
                // null here; "pbox.ovm" begins with "pb" and needs a material.
                ASSERT_EQ(g.material != nullptr, !player);
                if (!g.material)
                    continue;
                for (const auto& t : g.material->getTextures())
                {
                    ASSERT_NE(t.texture, nullptr);
                    EXPECT_NE(t.texture->getTexture(), nullptr);
                    EXPECT_TRUE(isPowerOfTwo(int(t.texture->getWidth())) &&
                                isPowerOfTwo(int(t.texture->getHeight())));
                }
            }
        }
    }
}

TEST_F(DataOnDevice, EveryPictureLoadsAsAPowerOfTwoTextureTexelForTexel)
{
    const std::vector<std::string> pictures = filesEndingIn(".png");
    ASSERT_EQ(pictures.size(), 4u);
    for (const std::string& file : pictures)
    {
        SCOPED_TRACE(file);
        CTexture* texture = g_renderer->loadTexture(file.c_str(), 1);
        ASSERT_NE(texture, nullptr);
        EXPECT_TRUE(isPowerOfTwo(int(texture->getWidth())));
        EXPECT_TRUE(isPowerOfTwo(int(texture->getHeight())));
        // The file is decoded a second time apart from the engine's loader, so the drawn texels
        // are compared with the file and not with the loader's own idea of it.
        const Bytes png = readFile(dataPath(file));
        CPicture picture;
        ASSERT_TRUE(decodePng(png.data(), png.size(), picture));
        EXPECT_EQ(texelsDiffering(texture, picture), 0);
    }
}

// The picture a bank or font embeds: the first PNG in its bytes.
CPicture embeddedPicture(const std::string& file, size_t skip = 0)
{
    const Bytes b = readFile(dataPath(file));
    const uint8_t signature[] = {0x89, 'P', 'N', 'G'};
    size_t at = 0;
    // With skip 1, the first match has found 0, which is not 1, so found becomes 1 and ++at steps
    // past that match's first byte; the second match then ends the loop. Without that step the
    // search would find the same signature for ever. When no signature is left, search returns the
    // end, at equals the size and the loop stops.
    for (size_t found = 0;; ++at)
    {
        at = size_t(std::search(b.begin() + at, b.end(), signature, signature + 4) - b.begin());
        if (at >= b.size() || found++ == skip)
            break;
    }
    // Returned as constructed when no signature was found, and the result of decodePng is not
    // passed on, so callers must check that width is above 0 before they use the picture.
    CPicture picture;
    if (at < b.size())
        decodePng(b.data() + at, b.size() - at, picture);
    return picture;
}

TEST_F(DataOnDevice, HudBankHasItsSpritesOnItsTexture)
{
    CSpriteBank bank;
    ASSERT_TRUE(bank.load("hud.ovs", true, false));
    EXPECT_GE(bank.getSpriteCount(), 43u);
    CTexture* texture = bank.getTexture();
    ASSERT_NE(texture, nullptr);
    EXPECT_TRUE(isPowerOfTwo(int(texture->getWidth())) && isPowerOfTwo(int(texture->getHeight())));
    // Sprites share the bank's one texture, so comparing that texture once after the loop covers
    // the pixels of them all.
    for (uint32_t i = 0; i < bank.getSpriteCount(); ++i)
    {
        const CSprite* s = bank.getSprite(i);
        ASSERT_NE(s, nullptr) << i;
        EXPECT_EQ(s->texture, texture) << i;
        // Inside the picture; the unused ones are empty.
        EXPECT_TRUE(0 <= s->u0 && s->u0 <= s->u1 && s->u1 <= 1 && 0 <= s->v0 && s->v0 <= s->v1 &&
                    s->v1 <= 1)
            << i;
    }
    const CPicture picture = embeddedPicture("hud.ovs");
    ASSERT_GT(picture.width, 0);
    EXPECT_EQ(texelsDiffering(texture, picture), 0);
}

TEST_F(DataOnDevice, LoginFontHasEveryGlyphOnItsPictures)
{
    CFont font;
    ASSERT_TRUE(font.load("login.ovf"));
    EXPECT_EQ(font.getGlyphCount(), 256u);
    ASSERT_GE(font.getImageCount(), 1u);
    for (uint32_t i = 0; i < font.getImageCount(); ++i)
    {
        SCOPED_TRACE(i);
        CTexture* t = font.getTexture(i);
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(isPowerOfTwo(int(t->getWidth())) && isPowerOfTwo(int(t->getHeight())));
        // Texture i is paired with the i-th PNG counted from 0, so the font's pictures must lie in
        // the file in the order of their image indices.
        const CPicture picture = embeddedPicture("login.ovf", i);
        ASSERT_GT(picture.width, 0);
        EXPECT_EQ(texelsDiffering(t, picture), 0);
    }
    // Counts the glyphs that have a texture. The final check wants at least 126 - 33 + 1 = 94 of
    // them; the space, code 32, is outside that range and needs no picture.
    int drawn = 0;
    for (uint32_t c = 0; c < 256; ++c)
    {
        const CGlyph* g = font.getGlyph(c);
        ASSERT_NE(g, nullptr);
        if (!g->sprite.texture)
            continue;
        ++drawn;
        // Must hold before the cast in the next check, which would turn -1 into 4294967295.
        ASSERT_GE(g->imageIndex, 0) << c;
        EXPECT_EQ(g->sprite.texture, font.getTexture(uint32_t(g->imageIndex))) << c;
    }
    // Every printable ASCII character has a picture.
    EXPECT_GE(drawn, 126 - 33 + 1);
}

// Uses no fixture, since sound needs no device, so it registers the data itself. The sample and
// the stream live in inner scopes and are destroyed before releaseSound shuts the mixer down.
TEST(DataSounds, EveryCueAndTheMusicLoadThroughTheMixer)
{
    ASSERT_TRUE(registerData());
    ASSERT_TRUE(initSound());
    const std::vector<std::string> cues = filesEndingIn(".wav");
    EXPECT_EQ(cues.size(), 4u);
    for (const std::string& file : cues)
    {
        SCOPED_TRACE(file);
        CSoundSample sample;
        EXPECT_TRUE(sample.load(file.c_str()));
        sample.play(false);
        // A channel other than -1 shows that the mixer really took the sample on, which a
        // successful load alone does not prove.
        EXPECT_NE(sample.getChannel(), -1);
        sample.stop();
    }
    {
        CSoundStream music;
        ASSERT_TRUE(music.open("zik.mp3"));
        EXPECT_GT(music.getLength(), 5000);
        music.play(true);
        EXPECT_NE(music.getChannel(), -1);
        music.stop();
    }
    releaseSound();
}

// ---- the level, read by both programs ----

std::vector<CLevelBox> g_boxes;
// The reader's callbacks are plain functions that receive only the item, so the lists they fill
// have to be reachable from namespace scope.
std::vector<CLevelStartPoint> g_starts;
std::vector<CLevelCamera> g_cameras;

// Stores a copy, so nothing here depends on how long the reader keeps the item behind the pointer.
// The two callbacks below do the same.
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
// readLevel takes a callback for spheres too; this one drops them, as no test here looks at
// spheres.
void noSphere(const CLevelSphere*) {}

// Two tests read the level in one process. Without the clearing, the second reading would add to
// the first and leave 32 start points instead of 16.
bool readTheLevel()
{
    g_boxes.clear();
    g_starts.clear();
    g_cameras.clear();
    return readLevel(DATAGEN_LEVEL_FILE, noSphere, keepBox, keepStart, keepCamera);
}

// Compares three views of one level: the lists from the shared reader, the server's scene, and the
// display model. The reader's lists come first because the sizes and order of the other two are
// checked against them.
TEST(DataLevel, BothProgramsReadItAndTheDisplayModelHoldsTheServersBoxes)
{
    // The shared reader, as the client reads it.
    ASSERT_TRUE(readTheLevel());
    ASSERT_FALSE(g_boxes.empty());
    EXPECT_EQ(g_starts.size(), 16u);
    ASSERT_EQ(g_cameras.size(), 1u);
    EXPECT_EQ(CVector3(g_cameras[0].pos[0], g_cameras[0].pos[1], g_cameras[0].pos[2]),
              CVector3(0, -40, 25));

    // The server's scene: a geom per box, the start points in file order.
    createWorld();
    loadScene(DATAGEN_LEVEL_FILE);
    EXPECT_EQ(Entities.size(), g_boxes.size());
    ASSERT_EQ(StartPointList.size(), g_starts.size());
    for (size_t i = 0; i < g_starts.size(); ++i)
        EXPECT_EQ(CVector3(StartPointList[i].x, StartPointList[i].y, StartPointList[i].z),
                  CVector3(g_starts[i].pos[0], g_starts[i].pos[1], g_starts[i].pos[2]))
            << i;

    CNode display;
    ASSERT_TRUE(loadNodeFile(dataPath("phyBox.ovm"), display));
    display.update(0.0f); // as the client does every frame
    // Meshes already matched to an earlier box. The set goes into findBoxMesh along with the next
    // box, so that one mesh does not stand for two boxes.
    std::set<const CNode*> used;
    // Walks g_boxes in step with Entities, so the scene must keep the boxes in file order. The
    // size comparison above is only an EXPECT and lets the test go on, hence the ASSERT on b
    // before it is used as an index.
    size_t b = 0;
    for (const CSceneEntity& e : Entities)
    {
        SCOPED_TRACE("box " + std::to_string(b + 1));
        ASSERT_LT(b, g_boxes.size());
        EXPECT_EQ(e.getScore(), g_boxes[b].score);
        EXPECT_EQ(e.Bounce, g_boxes[b].bounce);
        ++b;
        const dReal* p = dGeomGetPosition(e.Geom);
        const dReal* r = dGeomGetRotation(e.Geom); // rows of 4
        dVector3 lengths;
        // ODE returns full side lengths, not half extents.
        dGeomBoxGetLengths(e.Geom, lengths);
        // Turns a vector from the box's axes to the world's. ODE pads each matrix row to four
        // numbers, so the rows begin at 0, 4 and 8. For a quarter turn about z, r[1] is -1 and
        // r[4] is 1, and (1, 0, 0) becomes (0, 1, 0).
        auto rotate = [r](const CVector3& c)
        {
            return CVector3(float(r[0] * c.x + r[1] * c.y + r[2] * c.z),
                            float(r[4] * c.x + r[5] * c.y + r[6] * c.z),
                            float(r[8] * c.x + r[9] * c.y + r[10] * c.z));
        };
        const CNode* match = findBoxMesh(
            display, CVector3(float(p[0]), float(p[1]), float(p[2])),
            CVector3(float(lengths[0]), float(lengths[1]), float(lengths[2])), rotate, used);
        ASSERT_NE(match, nullptr) << "no mesh where the server has the box";
        used.insert(match);
    }
    // The lists are globals and would keep their contents after the test, so they are emptied
    // here, while the world still exists, because the entities refer to geoms.
    Entities.clear();
    StartPointList.clear();
    destroyWorld();
}

// ---- the contact sheet ----

// The client's player materials: colour = sphere texture x texture factor,
// alpha the factor's; the front adds the reflection and draws the outside.
struct CPlayerMaterials
{
    CMaterial front, back;

    // Loads textures through g_renderer, so the device must be open before one of these is
    // constructed.
    CPlayerMaterials()
    {
        CTexture* sphere = g_renderer->loadTexture("ptexsphere.png", 1);
        CTexture* reflection = g_renderer->loadTexture("ptexspec.png", 1);
        for (CMaterial* m : {&front, &back})
        {
            // Source alpha over inverse source alpha: with the factor's alpha at 0xC0, 192 / 255
            // or about three quarters of the colour comes from the part and the rest from what was
            // drawn before it.
            m->addRenderState(D3DRS_ALPHABLENDENABLE, 1);
            m->addRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
            m->addRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            m->addRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
            m->addTexture(0, sphere);
            m->addStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
            m->addStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            m->addStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
            // Alpha comes from the texture factor alone, so the alpha channel of the sphere
            // texture has no effect on the blending.
            m->addStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
            m->addStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
        }
        front.addTexture(1, reflection);
        // Maps the components of the reflection vector from -1..1 to texture coordinates 0..1 by
        // halving and adding a half: -1 gives 0, 0 gives 0.5 and 1 gives 1.
        CTransform mapping;
        mapping.setPos(CVector3(0.5f, 0.5f, 0));
        mapping.setRotAxes(CVector3(0.5f, 0, 0), CVector3(0, 0.5f, 0), CVector3(0, 0, 1), false);
        front.addTransform(D3DTS_TEXTURE1, mapping);
        front.addStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
        // The pipeline generates these coordinates from the view and the normals, so stage 1 does
        // not use texture coordinates of the mesh.
        front.addStageState(1, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
        front.addStageState(1, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
        front.addStageState(1, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
        front.addStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
        front.addStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
        front.addStageState(1, D3DTSS_COLORARG2, D3DTA_TEXTURE);
        // The two materials drop opposite windings, so a triangle shows in one of the two passes:
        // those facing the viewer with front, those facing away with back.
        front.addRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        back.addRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    }
};

// Draws a player part with the client's material and colour.
void drawPart(CMesh& part, CMaterial& material, uint32_t color)
{
    // The colour is device state and not part of the material, so it is set anew before each part;
    // otherwise the part would take the colour of the one drawn before.
    g_renderer->setRenderState(D3DRS_TEXTUREFACTOR, color);
    part.setMaterial(&material);
    part.draw(0, 2, nullptr);
    // The material is only lent for the draw. In the contact sheet test the materials are declared
    // after the models and so destroyed before them; a mesh that kept the pointer would outlive
    // what it points to.
    part.setMaterial(nullptr);
}

// One cell of the sheet: a picture through a camera, and the same scene's
// outline from the software projection to check it against.
struct CCell
{
    std::string name;
    CVector3 eye, target;
    std::function<void()> draw;
    std::function<void(CPreview&)> outline; // null: the cell is covered whole
};

// An eye that frames bounds seen from direction (the client's lens:
// horizontal field of view pi / 2, so the vertical half angle has tangent 3/4).
CVector3 framingEye(const CBounds& b, const CVector3& direction)
{
    // A half angle with tangent 3/4 has sine 3/5, and a sphere just touches the view's edge planes
    // at distance radius / sine. Radius 3 gives 5, and the factor 1.05 moves the eye out to 5.25
    // for a margin. Only the way direction points matters, but it must not be zero.
    return b.centre() + direction * (1.0f / direction.norm()) * (b.radius() / 0.6f * 1.05f);
}

CPreviewStyle previewStyle(int cull)
{
    CPreviewStyle s;
    s.cull = cull;
    return s;
}

void outlineModel(CPreview& p, const CModel& m, int cull)
{
    // A lone mesh is outlined at the origin because the cells draw it without a transform; meshes
    // in a tree take their node's world transform.
    if (m.mesh)
        p.draw(meshData(*m.mesh), CTransform(), previewStyle(cull));
    if (m.node)
        for (CNode* n : allNodes(*m.node))
            if (const CMesh* mesh = meshOf(n))
                p.draw(meshData(*mesh), n->getWorld(), previewStyle(cull));
}

// Pixels away from the outline's edges show the scene inside it and the
// background outside it; returns those that do not.
int outlineMismatches(const std::vector<uint32_t>& f, const CPreview& p, int& inside)
{
    int wrong = 0;
    inside = 0;
    // The outermost pixels are skipped so that the 3 x 3 neighbourhood below stays inside the
    // picture.
    for (int y = 1; y + 1 < H; ++y)
        for (int x = 1; x + 1 < W; ++x)
        {
            const bool in = p.idAt(x, y) != 0;
            bool edge = false;
            // A pixel is on an edge when one of its neighbours is covered and it is not, or the
            // reverse. Those are not judged, because two rasterizers may settle a border pixel
            // differently.
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    edge = edge || (p.idAt(x + dx, y + dy) != 0) != in;
            if (edge)
                continue;
            // Handed back so the caller can demand a minimum: an empty outline over an empty frame
            // would otherwise pass with no mismatch.
            inside += in ? 1 : 0;
            // Counts a pixel that is drawn outside the outline or still background inside it.
            wrong += (f[size_t(y) * W + size_t(x)] != BACKGROUND) != in ? 1 : 0;
        }
    return wrong;
}

TEST_F(DataOnDevice, ContactSheetShowsEveryModelWhereTheSoftwareProjectionPutsIt)
{
    ASSERT_TRUE(readTheLevel());
    CModel level, ramp, sky, box, close1, close2, open1, open2;
    const std::pair<const char*, CModel*> files[] = {
        {"phyBox.ovm", &level},  {"rampe2.ovm", &ramp},     {"skybox.ovm", &sky},
        {"pbox.ovm", &box},      {"psclose1.ovm", &close1}, {"psclose2.ovm", &close2},
        {"psopen1.ovm", &open1}, {"psopen2.ovm", &open2}};
    for (const auto& f : files)
    {
        ASSERT_TRUE(loadModel(f.first, *f.second)) << f.first;
        if (f.second->node)
            ASSERT_TRUE(f.second->node->prepare()) << f.first;
        else
            ASSERT_TRUE(f.second->mesh->compile()) << f.first;
    }
    level.node->update(0.0f); // the client's calls: the level at time 0, the ramp never
    CPlayerMaterials players;

    // The sky centred on the eye, a hundred times its size, drawn first.
    CTransform skyPlace;
    auto drawSky = [&](const CVector3& eye)
    {
        skyPlace.identity();
        skyPlace.setScale(CVector3(100, 100, 100));
        skyPlace.setPos(eye);
        sky.mesh->draw(0, 2, &skyPlace);
    };
    // Blending needs what lies behind to be in the frame already, so the order runs from far to
    // near: inner sides of both halves, the box between them, then the outer sides.
    auto drawBall = [&](CModel& first, CModel& second)
    {
        const uint32_t colour1 = 0xC0E04040, colour2 = 0xC04060E0;
        drawPart(*first.mesh, players.back, colour1);
        drawPart(*second.mesh, players.back, colour2);
        box.mesh->draw(0, 2, nullptr);
        drawPart(*first.mesh, players.front, colour1);
        drawPart(*second.mesh, players.front, colour2);
    };
    // Called with alpha 0xFF, so nothing shows through. Both sides are drawn, which is why the
    // outlines of these cells use no culling.
    auto drawSolidPart = [&](CModel& part, uint32_t colour)
    {
        drawPart(*part.mesh, players.back, colour);
        drawPart(*part.mesh, players.front, colour);
    };
    const CVector3 camera(g_cameras[0].pos[0], g_cameras[0].pos[1], g_cameras[0].pos[2]);
    const CVector3 platform(0, 40, 22);
    const CVector3 sun(0.45f, 1.0f, 0.42f);
    // Fixed bounds for the closed and open ball, so both cells have the same eye and can be
    // compared.
    const CBounds ball{CVector3(-1, -1, -1), CVector3(1, 1, 1)};
    const CVector3 side(1.4f, -1.7f, 1.0f);

    // The lambdas hold references to the locals above and run only in the loop further down. Where
    // eye and target are both left at zero, the framing loop fills them in before that.
    std::vector<CCell> cells = {
        {"level from its camera, with the decoration and the sky", camera, CVector3(0, 0.1f, 0),
         [&]
         {
             drawSky(camera);
             level.node->draw(0, 2, nullptr);
             ramp.node->draw(0, 2, nullptr);
         },
         nullptr},
        {"display model", CVector3(), CVector3(), [&] { level.node->draw(0, 2, nullptr); },
         [&](CPreview& p) { outlineModel(p, level, PREVIEW_CULL_CCW); }},
        {"decoration", CVector3(), CVector3(), [&] { ramp.node->draw(0, 2, nullptr); },
         [&](CPreview& p) { outlineModel(p, ramp, PREVIEW_CULL_CCW); }},
        {"sky from the platform toward the sun", platform, platform + sun,
         [&] { drawSky(platform); }, nullptr},
        {"down the ramp from the platform", platform + CVector3(0, 4, 1.5f), CVector3(0, 10, 6),
         [&]
         {
             drawSky(platform + CVector3(0, 4, 1.5f));
             level.node->draw(0, 2, nullptr);
             ramp.node->draw(0, 2, nullptr);
         },
         nullptr},
        {"closed ball", framingEye(ball, side), CVector3(), [&] { drawBall(close1, close2); },
         [&](CPreview& p)
         {
             // The box is drawn in this cell too but is not in the outline, which holds as long as
             // the closed halves cover it. The open ball lets it show, so that cell adds it.
             outlineModel(p, close1, PREVIEW_CULL_NONE);
             outlineModel(p, close2, PREVIEW_CULL_NONE);
         }},
        {"open ball", framingEye(ball, side), CVector3(), [&] { drawBall(open1, open2); },
         [&](CPreview& p)
         {
             outlineModel(p, open1, PREVIEW_CULL_NONE);
             outlineModel(p, open2, PREVIEW_CULL_NONE);
             outlineModel(p, box, PREVIEW_CULL_CCW);
         }},
        {"box inside the ball", CVector3(), CVector3(), [&] { box.mesh->draw(0, 2, nullptr); },
         [&](CPreview& p) { outlineModel(p, box, PREVIEW_CULL_CCW); }},
        {"closed ball, upper half", CVector3(), CVector3(),
         [&] { drawSolidPart(close1, 0xFFE04040); },
         [&](CPreview& p) { outlineModel(p, close1, PREVIEW_CULL_NONE); }},
        {"closed ball, lower half", CVector3(), CVector3(),
         [&] { drawSolidPart(close2, 0xFF4060E0); },
         [&](CPreview& p) { outlineModel(p, close2, PREVIEW_CULL_NONE); }},
        {"open ball, left wing", CVector3(), CVector3(), [&] { drawSolidPart(open1, 0xFFE04040); },
         [&](CPreview& p) { outlineModel(p, open1, PREVIEW_CULL_NONE); }},
        {"open ball, right wing", CVector3(), CVector3(), [&] { drawSolidPart(open2, 0xFF4060E0); },
         [&](CPreview& p) { outlineModel(p, open2, PREVIEW_CULL_NONE); }},
    };
    // Cells without an eye frame their model from above and in front.
    const CModel* framed[] = {nullptr, &level, &ramp,   nullptr, nullptr, nullptr,
                              nullptr, &box,   &close1, &close2, &open1,  &open2};
    // framed[i] belongs to cells[i], so a cell added or moved needs the same change in that table.
    // Entry 7, for example, is the box and goes with "box inside the ball".
    for (size_t i = 0; i < cells.size(); ++i)
        if (framed[i])
        {
            CBounds b;
            if (framed[i] == &level)
            {
                // The boxes, with the water around them.
                for (const CLevelBox& box : g_boxes)
                {
                    // Half the diagonal reaches the corners however the box is turned, so its
                    // rotation need not be known. A box of 2 x 2 x 1 has diagonal 3 and r 1.5.
                    const float r = 0.5f * CVector3(box.size[0], box.size[1], box.size[2]).norm();
                    b.add(CVector3(box.pos[0] - r, box.pos[1] - r, box.pos[2] - r));
                    b.add(CVector3(box.pos[0] + r, box.pos[1] + r, box.pos[2] + r));
                }
            }
            else if (framed[i]->node)
                b = worldBounds(*framed[i]->node);
            else
                b = boundsOf(meshData(*framed[i]->mesh).positions);
            const CVector3 direction =
                framed[i]->node ? CVector3(0.35f, -0.8f, 0.7f) : CVector3(1.4f, -1.7f, 1.0f);
            cells[i].eye = framingEye(b, direction);
            cells[i].target = b.centre();
        }

    CMatrix4x4 projection;
    // The lens framingEye assumes: a horizontal angle of pi / 2 at 4:3 makes the vertical half
    // angle's tangent 3/4. Changing either value here means changing the 0.6 there.
    projection.setPerspective(3.1415927f * 0.5f, 4.0f / 3.0f, 0.1f, 10000.0f);
    constexpr int COLUMNS = 4, CELL_W = W / 2, CELL_H = H / 2;
    // Rounds up: 12 cells give (12 + 3) / 4 = 3 rows, so the sheet is 4 * 320 = 1280 by 3 * 240 =
    // 720 pixels.
    const int rows = int(cells.size() + COLUMNS - 1) / COLUMNS;
    std::vector<uint32_t> sheet(size_t(COLUMNS * CELL_W) * size_t(rows * CELL_H), 0xFF000000u);
    for (size_t i = 0; i < cells.size(); ++i)
    {
        const CCell& cell = cells[i];
        SCOPED_TRACE(cell.name);
        // Each cell through a camera node looking at its target.
        CCamera eye;
        eye.setPosition(cell.eye);
        auto* target = new CNode;
        target->setPosition(cell.target);
        eye.setTarget(target);
        // Run after both positions are set, so the world transform read on the next line already
        // faces the target.
        eye.update(0.0f);
        g_renderer->setMatrix(D3DTS_VIEW, eye.getWorld());
        g_renderer->setTransformRaw(D3DTS_PROJECTION, projection);
        g_renderer->clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, BACKGROUND >> 16,
                          (BACKGROUND >> 8) & 0xFF, BACKGROUND & 0xFF, 1.0f, 0);
        g_renderer->beginScene();
        cell.draw();
        g_renderer->endScene();
        const std::vector<uint32_t> f = frame();
        ASSERT_EQ(f.size(), size_t(W) * H);

        if (cell.outline)
        {
            // The same size as the window, so that idAt(x, y) and the frame's y * W + x name the
            // same pixel.
            CPreview outline(W, H);
            outline.lookAt(cell.eye, cell.target);
            cell.outline(outline);
            int inside = 0;
            const int wrong = outlineMismatches(f, outline, inside);
            // At least one percent of the window, more than 3072 pixels, must be judged inside, so
            // a model that is missing or far too small in the outline cannot pass.
            EXPECT_GT(inside, W * H / 100);
            EXPECT_EQ(wrong, 0) << wrong << " of " << inside;
        }
        else
        {
            int background = 0;
            for (uint32_t c : f)
                background += c == BACKGROUND ? 1 : 0;
            EXPECT_EQ(background, 0) << "the sky leaves holes";
        }

        // Halved into the sheet, 2 x 2 pixels averaged.
        const int cx = int(i % COLUMNS) * CELL_W, cy = int(i / COLUMNS) * CELL_H;
        // Cell 5 lies in column 1 and row 1, so its top left corner is at cx 320, cy 240.
        for (int y = 0; y < CELL_H; ++y)
            for (int x = 0; x < CELL_W; ++x)
            {
                uint32_t sum[3] = {};
                for (int k = 0; k < 4; ++k)
                {
                    // k / 2 picks the row and k % 2 the column of the block: sheet pixel (5, 3)
                    // takes (10, 6), (11, 6), (10, 7) and (11, 7).
                    const uint32_t c = f[size_t(2 * y + k / 2) * W + size_t(2 * x + k % 2)];
                    sum[0] += (c >> 16) & 0xFF;
                    sum[1] += (c >> 8) & 0xFF;
                    sum[2] += c & 0xFF;
                }
                // The channels are summed apart so that none carries into its neighbour, and the
                // division drops the fraction: a sum of 10 gives 2.
                sheet[size_t(cy + y) * COLUMNS * CELL_W + size_t(cx + x)] =
                    0xFF000000u | (sum[0] / 4) << 16 | (sum[1] / 4) << 8 | sum[2] / 4;
            }
    }
    // A cell that failed only EXPECT checks does not stop the test, so the sheet is still written
    // and shows it. A failed ASSERT returns earlier and writes none.
    EXPECT_TRUE(savePicture(std::string(DATAGEN_PREVIEW_DIR) + "/contact_sheet.png", sheet,
                            COLUMNS * CELL_W, rows * CELL_H));
}

} // namespace
