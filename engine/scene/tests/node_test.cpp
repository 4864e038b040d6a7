/*
 * Builds scene-node files byte by byte and checks how the node tree loads, poses, animates, saves
 * and walks them. NodeBody and the chunk helpers produce the input, readRoot passes it to the node
 * factory, and the tests then query the tree or write it out again to compare bytes. Because the
 * input does not come from the writer under test, load errors and save errors cannot hide each
 * other. World matrices are read after update, which evaluates controllers and carries transforms
 * from parent to child. The last test replaces real objects with recording ones that share a log,
 * so the order of calls can be compared.
 */
#include "scene/node.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "scene/mesh.h"
#include "scene_bytes.h"
#include "testing/memory_stream.h"

namespace
{

// A quarter turn in radians.
constexpr float QUARTER = MATH_PI / 2;
// Sine and cosine of 45 degrees. A quaternion holds half the angle, so (0, 0, S45, S45) is a 90
// degree turn about Z and takes (1, 0, 0) to (0, 1, 0).
const float S45 = std::sqrt(0.5f);

// A node body field by field; the defaults are the reset pose.
struct NodeBody
{
    std::string name = "node";
    // Offset position at 0, offset rotation at 3, vector A at 7, position at 10, vector B at 13,
    // rotation at 16, vector C at 20. The ones at 6 and 19 are the w parts of the two quaternions,
    // which makes both identity turns.
    float pose[23] = {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    uint8_t flags = 0;
    // Written with no count in front, so flags must announce the chunks put here; a mismatch
    // shifts the fields that follow.
    std::vector<Bytes> controllers;
    std::vector<Bytes> children;
    bool hasObject = false;
    Bytes object;

    NodeBody& offsetPosition(float x, float y, float z) { return set(0, {x, y, z}); }
    NodeBody& offsetRotation(float x, float y, float z, float w) { return set(3, {x, y, z, w}); }
    NodeBody& position(float x, float y, float z) { return set(10, {x, y, z}); }
    NodeBody& rotation(float x, float y, float z, float w) { return set(16, {x, y, z, w}); }
    // Overwrites consecutive pose floats from index at, which must leave room for the values
    // within the 23. Returning the body lets calls be chained up to chunk().
    NodeBody& set(int at, std::initializer_list<float> vs)
    {
        for (float v : vs)
            pose[at++] = v;
        return *this;
    }

    // Gives the body without its frame, because a camera chunk embeds it bare while a child or
    // root needs the frame that chunk() adds.
    Bytes bytes() const
    {
        Body b;
        b.str(name);
        for (float v : pose)
            b.f(v);
        b.u8(flags);
        for (const Bytes& c : controllers)
            b.raw(c);
        // The count comes from the vector, so tests that need a wrong count patch the finished
        // bytes.
        b.i32(int32_t(children.size()));
        for (const Bytes& c : children)
            b.raw(c);
        b.u8(hasObject ? 1 : 0);
        if (hasObject)
            b.raw(object);
        return b.bytes;
    }
    // The leading :: is needed, since the member name hides the free function.
    Bytes chunk() const { return ::chunk("RTOM", bytes()); }
};

// Puts the camera's own node body first and unframed, then the target as a framed chunk, the roll,
// and a byte telling whether roll keys follow. Empty rollKeys means no controller; targetTag lets
// a test give the target a wrong tag.
Bytes cameraChunk(const NodeBody& node, const NodeBody& target, float roll, const Bytes& rollKeys,
                  const char* targetTag = "RTOM")
{
    Body b;
    b.raw(node.bytes()).raw(::chunk(targetTag, target.bytes())).f(roll);
    b.u8(rollKeys.empty() ? 0 : 1).raw(rollKeys);
    return chunk("CAMT", b.bytes);
}

// Takes the count apart from the fields so that a test can make them disagree, such as 1000 keys
// announced with the data of one.
Bytes keysChunk(const char* tag, int32_t count, std::initializer_list<float> fields)
{
    return chunk(tag, Body().i32(count).fs(fields).bytes);
}

// Linear vector keys, four floats each: time, x, y, z. {0, 0, 0, 0, 2, 2, 4, 6} is two keys, (0,
// 0, 0) at time 0 and (2, 4, 6) at time 2.
Bytes lvkc(std::initializer_list<float> keys)
{
    return keysChunk("LVKC", int32_t(keys.size() / 4), keys);
}

// Linear float keys, two floats each: time and value.
Bytes lfkc(std::initializer_list<float> keys)
{
    return keysChunk("LFKC", int32_t(keys.size() / 2), keys);
}

// Linear rotation keys: time, quaternion, spins 0.
Bytes lrkc(std::initializer_list<std::initializer_list<float>> keys)
{
    Body b;
    b.i32(int32_t(keys.size()));
    // Each inner list must hold exactly five floats, because the count written above is the number
    // of lists and nothing checks their length.
    for (auto k : keys)
        b.fs(k).i32(0);
    return chunk("LRKC", b.bytes);
}

// One triangle with positions, indices and a primitive record. The leading 3 in the mesh body
// matches the three chunks that follow it.
Bytes triangleMesh()
{
    Body mdpo;
    mdpo.i32(3).fs({0, 0, 0, 1, 0, 0, 0, 1, 0});
    Body mdin;
    mdin.i32(3).u16(0).u16(1).u16(2);
    Body mdpr;
    mdpr.i32(1).i32(0).i32(1).i32(PRIMITIVE_TRIANGLELIST).i32(0);
    Body mesh;
    mesh.i32(3)
        .raw(chunk("MDPO", mdpo.bytes))
        .raw(chunk("MDIN", mdin.bytes))
        .raw(chunk("MDPR", mdpr.bytes))
        .i32(0);
    return chunk("MESH", mesh.bytes);
}

// Reads a root chunk through the factory; the stream must end after it.
std::unique_ptr<CNode> readRoot(const Bytes& bytes)
{
    CMemoryStream stream(bytes);
    std::unique_ptr<CNode> node(CNode::create(&stream));
    // This also holds when loading fails: create must leave the stream behind the root frame
    // whether or not it returns a node. Callers therefore have to pass bytes whose outer frame is
    // honest.
    EXPECT_EQ(stream.tell(), int32_t(bytes.size()));
    return node;
}

// Writes through the node's own writer; a failed write is reported here, and the bytes written so
// far are still returned.
Bytes saved(CNode& node)
{
    CMemoryStream out;
    EXPECT_TRUE(node.writeChunk(&out));
    return out.bytes;
}

// The tolerance is absolute, 1e-5 per component, which suits the small coordinates used in these
// tests.
void expectNear(const CVector3& got, const CVector3& want, const char* what)
{
    EXPECT_NEAR(got.x, want.x, 1e-5f) << what;
    EXPECT_NEAR(got.y, want.y, 1e-5f) << what;
    EXPECT_NEAR(got.z, want.z, 1e-5f) << what;
}

// The origin and the tips of the three axes fix an affine transform completely, so four matching
// points mean matching frames without comparing matrix elements.
void expectSameFrame(const CTransform& got, const CTransform& want)
{
    for (const CVector3& p :
         {CVector3(0, 0, 0), CVector3(1, 0, 0), CVector3(0, 1, 0), CVector3(0, 0, 1)})
        expectNear(transformPoint(got, p), transformPoint(want, p), "frame");
}

// ---- poses -------------------------------------------------------------------------

struct PoseCase
{
    const char* name;
    Bytes file;
    std::vector<size_t> path; // child indices down to the node looked at
    CVector3 point, expected;
};

// The expected points pin the order of composition. With the offset turn, (1, 0, 0) becomes (0, 1,
// 0) and then moves by 5 to (5, 1, 0). With the offset position, the point first moves to (6, 0,
// 0) and the rotation then swings it to (0, 6, 0).
TEST(NodePose, WorldTransformsDownTheTree)
{
    const PoseCase cases[] = {
        {"offset position", NodeBody().offsetPosition(1, 2, 3).chunk(), {}, {0, 0, 0}, {1, 2, 3}},
        {"child of a translated parent",
         []
         {
             NodeBody root;
             root.position(0, 0, 10);
             root.children.push_back(NodeBody().position(1, 0, 0).chunk());
             return root.chunk();
         }(),
         {0},
         {0, 0, 0},
         {1, 0, 10}},
        {"offset rotation, then position",
         NodeBody().offsetRotation(0, 0, S45, S45).position(5, 0, 0).chunk(),
         {},
         {1, 0, 0},
         {5, 1, 0}},
        {"offset position, then rotation",
         NodeBody().offsetPosition(5, 0, 0).rotation(0, 0, S45, S45).chunk(),
         {},
         {1, 0, 0},
         {0, 6, 0}},
        {"child turned with its parent",
         []
         {
             // The child's offset takes (1, 0, 0) to (2, 0, 0), the parent's turn takes that to
             // (0, 2, 0), and the parent's position lifts it to (0, 2, 2).
             NodeBody root;
             root.rotation(0, 0, S45, S45).position(0, 0, 2);
             root.children.push_back(NodeBody().offsetPosition(1, 0, 0).chunk());
             return root.chunk();
         }(),
         {0},
         {1, 0, 0},
         {0, 2, 2}},
        {"grandchild",
         []
         {
             NodeBody child;
             child.position(0, 3, 0);
             child.children.push_back(NodeBody().position(0, 0, 4).chunk());
             NodeBody root;
             root.position(2, 0, 0);
             root.children.push_back(child.chunk());
             return root.chunk();
         }(),
         {0, 0},
         {0, 0, 0},
         {2, 3, 4}},
    };
    for (const PoseCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CNode> root = readRoot(c.file);
        ASSERT_TRUE(root);
        // World matrices are read only after this; one call on the root covers the whole path
        // below it.
        root->update(0.0f);
        const CNode* node = root.get();
        for (size_t i : c.path)
            node = node->getChild(i);
        expectNear(transformPoint(node->getWorld(), c.point), c.expected, "world");
        // A root has no parent to add anything, so its world and local frames must agree.
        if (c.path.empty())
            expectSameFrame(node->getWorld(), node->getLocal());
    }
}

// Each float holds its index plus one, so an expected value names its slot: position reads 11, 12,
// 13 because it starts at index 10. The comparisons are exact, which also shows that loading does
// not normalise the quaternions.
TEST(NodePose, BodyFieldsInOrder)
{
    NodeBody body;
    body.name = "box";
    for (int i = 0; i < 23; ++i)
        body.pose[i] = float(i + 1);
    std::unique_ptr<CNode> node = readRoot(body.chunk());
    ASSERT_TRUE(node);
    EXPECT_STREQ(node->getName(), "box");
    EXPECT_EQ(node->getOffsetPosition(), CVector3(1, 2, 3));
    const CQuaternion& off = node->getOffsetRotationQuat();
    EXPECT_EQ(off.x, 4);
    EXPECT_EQ(off.w, 7);
    EXPECT_EQ(node->getVectorA(), CVector3(8, 9, 10));
    EXPECT_EQ(node->getPosition(), CVector3(11, 12, 13));
    EXPECT_EQ(node->getVectorB(), CVector3(14, 15, 16));
    const CQuaternion& rot = node->getRotationQuat();
    EXPECT_EQ(rot.x, 17);
    EXPECT_EQ(rot.w, 20);
    EXPECT_EQ(node->getVectorC(), CVector3(21, 22, 23));
    EXPECT_EQ(node->getParent(), nullptr);
}

TEST(NodePose, RotationSetters)
{
    CNode node;
    // A zero turn has no axis of its own, so the getter must settle on one; X is the expected
    // answer.
    const CAxisAngle reset = node.getRotation();
    EXPECT_EQ(reset.axis, CVector3(1, 0, 0));
    EXPECT_EQ(reset.angle, 0.0f);

    // Every form of both rotation setters takes effect.
    node.setRotation(CVector3(0, 0, 2), QUARTER);
    EXPECT_NEAR(node.getRotation().angle, QUARTER, 1e-5f);
    expectNear(node.getRotation().axis, {0, 0, 1}, "axis");
    // This replaces the Z turn above rather than adding to it, so the final pose holds only a Y
    // turn and the offset turn set last.
    node.setRotation(CAxisAngle(0, 1, 0, QUARTER));
    expectNear(node.getRotation().axis, {0, 1, 0}, "axis");
    node.setOffsetRotation(CVector3(1, 0, 0), QUARTER);
    expectNear(node.getOffsetRotation().axis, {1, 0, 0}, "offset axis");
    EXPECT_NEAR(node.getOffsetRotation().angle, QUARTER, 1e-5f);
    node.setOffsetRotation(CAxisAngle(0, 0, 1, QUARTER));
    node.update(0.0f);
    // (0, 1, 0) turns to (-1, 0, 0) about Z, then to (0, 0, 1) about Y.
    expectNear(transformPoint(node.getWorld(), {0, 1, 0}), {0, 0, 1}, "both turns");
}

// ---- controllers -------------------------------------------------------------------

struct ControllerCase
{
    const char* name;
    // Bit 1 announces a position chunk, bit 2 a rotation chunk and bit 4 a third one, in that
    // order.
    uint8_t flags;
    std::vector<Bytes> chunks;
    int32_t positionTag, rotationTag; // 0: no controller kept
    float time;
    CVector3 position;
    CVector3 rotatedX; // where the rotation takes (1, 0, 0)
};

TEST(NodeControllers, CreatedByTagAndEvaluated)
{
    const Bytes lin = lvkc({0, 0, 0, 0, 2, 2, 4, 6});
    // Nine floats per key: time, five zeros, then the vector, here 0 and 4 along X. Halfway a
    // straight line would give 2; the expected 2.375 shows that the curve is evaluated.
    const Bytes tcb = keysChunk("TVKC", 2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 4, 0, 0});
    // The turn is complete at time 1. The cases sample exactly there, so the last key must be
    // returned and not wrapped round to the first.
    const Bytes rot = lrkc({{0, 0, 0, 0, 1}, {1, 0, 0, S45, S45}});
    // A single key applies at any time, which is why the case can sample it at 3.0.
    const Bytes trkc = keysChunk("TRKC", 1, {0, 0, 0, 0, 0, 0, 0, 0, S45, S45, 0, 0, 1, 0});
    const Bytes noKeys = keysChunk("LVKC", 0, {});
    const Bytes tooMany = keysChunk("LVKC", 1000, {0, 1, 1, 1});
    const Bytes other = keysChunk("LFKC", 1, {0, 5});
    const CVector3 x(1, 0, 0);
    const ControllerCase cases[] = {
        {"linear position", 1, {lin}, TAG_LINEAR_VECTOR_CONTROLLER, 0, 0.5f, {0.5f, 1, 1.5f}, x},
        {"linear position loops", 1, {lin}, TAG_LINEAR_VECTOR_CONTROLLER, 0, 5.0f, {1, 2, 3}, x},
        {"tcb position", 1, {tcb}, TAG_TCB_VECTOR_CONTROLLER, 0, 0.5f, {2.375f, 0, 0}, x},
        {"linear rotation", 2, {rot}, 0, TAG_LINEAR_ROTATION_CONTROLLER, 1.0f, {}, {0, 1, 0}},
        {"tcb rotation", 2, {trkc}, 0, TAG_TCB_ROTATION_CONTROLLER, 3.0f, {}, {0, 1, 0}},
        {"both",
         3,
         {lin, rot},
         TAG_LINEAR_VECTOR_CONTROLLER,
         TAG_LINEAR_ROTATION_CONTROLLER,
         1.0f,
         {1, 2, 3},
         {0, 1, 0}},
        {"position chunk of another kind", 1, {other}, 0, 0, 1.0f, {}, x},
        {"rotation chunk of a vector kind", 2, {lin}, 0, 0, 1.0f, {}, x},
        {"position without keys", 1, {noKeys}, 0, 0, 1.0f, {}, x},
        {"key count past its chunk", 1, {tooMany}, 0, 0, 1.0f, {}, x},
        {"third controller stepped over",
         5,
         {lin, lin},
         TAG_LINEAR_VECTOR_CONTROLLER,
         0,
         0.5f,
         {0.5f, 1, 1.5f},
         x},
    };
    for (const ControllerCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        NodeBody body;
        body.flags = c.flags;
        body.controllers = c.chunks;
        NodeBody after;
        after.name = "after";
        // The child lies behind the controllers in the file. If a dropped controller left the
        // stream in the wrong place, the child count or this name would come out wrong.
        body.children.push_back(after.chunk());
        std::unique_ptr<CNode> node = readRoot(body.chunk());
        ASSERT_TRUE(node);
        // Whatever happened to the controllers, the rest of the body was read.
        ASSERT_EQ(node->childCount(), 1u);
        EXPECT_STREQ(node->getChild(0)->getName(), "after");
        EXPECT_EQ(node->getVectorCController(), nullptr);
        IVectorController* p = node->getPositionController();
        IRotationController* r = node->getRotationController();
        EXPECT_EQ(p ? p->classTag() : 0, c.positionTag);
        EXPECT_EQ(r ? r->classTag() : 0, c.rotationTag);
        EXPECT_TRUE(node->prepare());
        node->update(c.time);
        expectNear(node->getPosition(), c.position, "position");
        // The offsets are at reset, so the world transform of (1, 0, 0) is the turned vector plus
        // the position.
        expectNear(transformPoint(node->getWorld(), {1, 0, 0}), c.rotatedX + c.position, "turn");
    }
}

// ---- cameras -----------------------------------------------------------------------

TEST(NodeCamera, LooksAtItsTargetUnderItsParent)
{
    NodeBody cam;
    cam.position(0, -10, 0);
    NodeBody child;
    child.offsetPosition(0, 1, 0);
    cam.children.push_back(child.chunk());
    NodeBody target;
    target.position(0, 0, 0);
    NodeBody root;
    root.position(0, 0, 5);
    root.children.push_back(cameraChunk(cam, target, 0.0f, {}));
    std::unique_ptr<CNode> node = readRoot(root.chunk());
    ASSERT_TRUE(node);
    ASSERT_EQ(node->childCount(), 1u);
    auto* camera = dynamic_cast<CCamera*>(node->getChild(0));
    ASSERT_TRUE(camera);
    EXPECT_TRUE(camera->isA(TAG_CAMERA));
    EXPECT_FALSE(camera->isA(TAG_NODE));
    ASSERT_TRUE(camera->getTarget());
    EXPECT_EQ(camera->getTarget()->getParent(), nullptr);

    node->update(0.0f);
    CTransform look;
    look.lookAtRoll({0, -10, 0}, {0, 0, 0}, 0.0f);
    expectSameFrame(camera->getLocal(), look);
    // The world frame follows the parent: the eye is 5 higher, looking along +Y.
    expectNear(transformPoint(camera->getWorld(), {0, 0, 0}), {0, -10, 5}, "eye");
    expectNear(transformPoint(camera->getWorld(), {0, 1, 0}), {0, -9, 5}, "forward");
    // And the camera's children are updated from it.
    expectNear(transformPoint(camera->getChild(0)->getWorld(), {0, 0, 0}), {0, -9, 5}, "child");
}

// At time 0.5 each track is halfway: the eye at (0, -15, 0), the target at (2, 0, 0) and the roll
// at 0.5. The stored roll of 9 is there to prove that the controller overrides it.
TEST(NodeCamera, AnimatedEyeTargetAndRoll)
{
    NodeBody cam;
    cam.flags = NODE_POSITION_CONTROLLER;
    cam.controllers.push_back(lvkc({0, 0, -10, 0, 1, 0, -20, 0}));
    NodeBody target;
    target.flags = NODE_POSITION_CONTROLLER;
    target.controllers.push_back(lvkc({0, 0, 0, 0, 1, 4, 0, 0}));
    const Bytes file = cameraChunk(cam, target, 9.0f, lfkc({0, 0, 1, 1}));
    std::unique_ptr<CNode> node = readRoot(file);
    ASSERT_TRUE(node);
    auto* camera = dynamic_cast<CCamera*>(node.get());
    ASSERT_TRUE(camera && camera->getRollController());
    camera->prepare();
    camera->update(0.5f);
    EXPECT_NEAR(camera->getRoll(), 0.5f, 1e-6f);
    CTransform look;
    look.lookAtRoll({0, -15, 0}, {2, 0, 0}, 0.5f);
    expectSameFrame(camera->getLocal(), look);
    // This camera is the root, so world equals local.
    expectSameFrame(camera->getWorld(), look);
}

TEST(NodeCamera, StoredRollAndBadChunks)
{
    NodeBody cam, target;
    // Keeps the eye away from the target at the origin; with both in one place there would be no
    // direction to look in.
    cam.position(0, -1, 0);
    {
        std::unique_ptr<CNode> node = readRoot(cameraChunk(cam, target, 0.25f, {}));
        auto* camera = dynamic_cast<CCamera*>(node.get());
        ASSERT_TRUE(camera);
        camera->update(3.0f);
        EXPECT_EQ(camera->getRoll(), 0.25f);
        EXPECT_EQ(camera->getRollController(), nullptr);
    }
    // The target must be a plain node chunk. Any of these three wrong tags rejects the whole
    // camera.
    EXPECT_FALSE(readRoot(cameraChunk(cam, target, 0, {}, "CAMT")));
    EXPECT_FALSE(readRoot(cameraChunk(cam, target, 0, {}, "MESH")));
    // Stricter than a node's own controllers, where a chunk of the wrong kind is only stepped
    // over.
    EXPECT_FALSE(readRoot(cameraChunk(cam, target, 0, lvkc({0, 1, 1, 1}))));
    // A roll controller without keys is dropped; the camera keeps its roll.
    std::unique_ptr<CNode> node =
        readRoot(cameraChunk(cam, target, 0.5f, keysChunk("LFKC", 0, {})));
    auto* camera = dynamic_cast<CCamera*>(node.get());
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->getRollController(), nullptr);
    EXPECT_EQ(camera->getRoll(), 0.5f);
}

// ---- malformed input -----------------------------------------------------------------

TEST(NodeLoad, NameOverTheLimitIsCut)
{
    NodeBody body;
    body.name = std::string(300, 'n');
    body.position(7, 8, 9);
    body.children.push_back(NodeBody().chunk());
    std::unique_ptr<CNode> node = readRoot(body.chunk());
    ASSERT_TRUE(node);
    EXPECT_EQ(std::string(node->getName()), std::string(255, 'n'));
    EXPECT_EQ(node->getPosition(), CVector3(7, 8, 9));
    EXPECT_EQ(node->childCount(), 1u);
    CNode made;
    made.setName(std::string(300, 'm').c_str());
    EXPECT_EQ(std::string(made.getName()).size(), 255u);
}

// Builds from the leaf outwards; levels counts the root, so 1 gives a single node without
// children.
Bytes chain(int levels)
{
    Bytes inner = NodeBody().chunk();
    for (int i = 1; i < levels; ++i)
    {
        NodeBody parent;
        parent.children.push_back(inner);
        inner = parent.chunk();
    }
    return inner;
}

TEST(NodeLoad, NestingIsCapped)
{
    std::unique_ptr<CNode> deepest = readRoot(chain(NODE_MAX_DEPTH));
    ASSERT_TRUE(deepest);
    EXPECT_FALSE(readRoot(chain(NODE_MAX_DEPTH + 1)));
    // A camera's target counts as a level below the camera.
    NodeBody cam, target;
    Bytes inner = cameraChunk(cam, target, 0, {});
    // The loop adds NODE_MAX_DEPTH - 1 parents, which puts the camera on the last permitted level
    // and its target one below it.
    for (int i = 1; i < NODE_MAX_DEPTH; ++i)
    {
        NodeBody parent;
        parent.children.push_back(inner);
        inner = parent.chunk();
    }
    EXPECT_FALSE(readRoot(inner));
}

// A wrong child or a size that overruns its container fails the whole node, while a bad object in
// an honest frame is dropped and the node still loads. The root frame is honest in each case, so
// readRoot can also check the final stream position.
TEST(NodeLoad, MalformedBodies)
{
    struct Case
    {
        const char* name;
        std::function<Bytes()> file;
        bool loads;
    };
    const Case cases[] = {
        {"negative child count",
         []
         {
             Bytes b = NodeBody().bytes();
             // The count sits before the object byte.
             b[b.size() - 5] = 0xff, b[b.size() - 2] = 0xff;
             b[b.size() - 4] = 0xff, b[b.size() - 3] = 0xff;
             return chunk("RTOM", b);
         },
         false},
        {"child of another tag",
         []
         {
             NodeBody b;
             b.children.push_back(chunk("MESH", NodeBody().bytes()));
             return b.chunk();
         },
         false},
        {"child count past the children",
         []
         {
             NodeBody b;
             b.children.push_back(NodeBody().chunk());
             Bytes body = b.bytes();
             Bytes child = NodeBody().chunk();
             // Counting from the end: one object byte, the child chunk, then the four count bytes,
             // lowest first. A reader looking for the second child finds only the object byte.
             body[body.size() - 1 - child.size() - 4] = 2; // count 1 -> 2
             return chunk("RTOM", body);
         },
         false},
        {"child chunk larger than its parent",
         []
         {
             NodeBody b;
             Bytes child = NodeBody().chunk();
             // Byte 4 is the lowest byte of the size, straight after the four tag bytes.
             child[4] = 0xf0; // declared size past everything
             b.children.push_back(child);
             return b.chunk();
         },
         false},
        {"controller chunk larger than the node",
         []
         {
             NodeBody b;
             b.flags = NODE_POSITION_CONTROLLER;
             Bytes c = lvkc({0, 1, 1, 1});
             // The second size byte, so this adds 4096. A wrong frame size leaves no known place
             // to resume, so the node fails instead of losing only the controller.
             c[5] = 0x10;
             b.controllers.push_back(c);
             return b.chunk();
         },
         false},
        {"object of another tag",
         []
         {
             NodeBody b;
             b.hasObject = true;
             b.object = chunk("RTOM", NodeBody().bytes());
             return b.chunk();
         },
         true},
        {"object that does not load",
         []
         {
             NodeBody b;
             b.hasObject = true;
             // The inner chunk announces 99 positions and carries none.
             b.object =
                 chunk("MESH", Body().i32(1).raw(chunk("MDPO", Body().i32(99).bytes)).i32(0).bytes);
             return b.chunk();
         },
         true},
        {"name longer than the chunk",
         []
         {
             Bytes b = NodeBody().bytes();
             // Raises the name's length by 4096, far past the end of the body.
             b[1] = 0x10;
             return chunk("RTOM", b);
         },
         false},
        {"missing flags byte and the rest",
         []
         {
             // The body stops after the first three of the 23 pose floats.
             Bytes b = Body().str("x").fs({0, 0, 0}).bytes;
             return chunk("RTOM", b);
         },
         false},
        {"another tag at the root", [] { return chunk("MESH", NodeBody().bytes()); }, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Bytes file = c.file();
        std::unique_ptr<CNode> node = readRoot(file);
        EXPECT_EQ(bool(node), c.loads);
        if (node)
        {
            // Reached only by the two object cases: the node survives, but without an object.
            EXPECT_EQ(node->getObject(), nullptr);
        }
        // The same bytes go through the member reader, which must agree with the factory on what
        // loads.
        CNode viaChunk;
        CMemoryStream stream(file);
        EXPECT_EQ(viaChunk.readChunk(&stream), c.loads);
    }
}

// A file with every kind of chunk a node tree holds.
Bytes fullTree()
{
    NodeBody root;
    root.name = "root";
    root.offsetPosition(1, 2, 3).rotation(0, 0, S45, S45);
    root.flags = NODE_POSITION_CONTROLLER | NODE_ROTATION_CONTROLLER;
    root.controllers = {lvkc({0, 0, 0, 0, 2, 2, 4, 6}),
                        lrkc({{1, 0, 0, 0, 1}, {0, 0, 0, S45, S45}})};
    NodeBody meshNode;
    meshNode.name = "mesh";
    meshNode.flags = NODE_POSITION_CONTROLLER | NODE_ROTATION_CONTROLLER;
    meshNode.controllers = {
        keysChunk("TVKC", 2, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0}),
        keysChunk("TRKC", 1, {0, 0, 0, 0, 0, 0, 0, 0, S45, S45, 0, 0, 1, 1})};
    meshNode.hasObject = true;
    meshNode.object = triangleMesh();
    NodeBody cam, target;
    cam.name = "camera";
    cam.position(0, -10, 3);
    target.name = "target";
    target.flags = NODE_POSITION_CONTROLLER;
    target.controllers = {lvkc({0, 1, 1, 1})};
    // The mesh node and the camera are both children, so cutting this file short also cuts through
    // objects, targets and roll keys.
    root.children = {meshNode.chunk(), cameraChunk(cam, target, 0.5f, lfkc({1, 0, 0, 1}))};
    return root.chunk();
}

TEST(NodeLoad, EveryStrictPrefixFails)
{
    const Bytes file = fullTree();
    // The whole file must load first, or the failures below would prove nothing.
    ASSERT_TRUE(readRoot(file));
    // Drops the eight frame bytes, four of tag and four of size, so that each cut can be framed
    // again with its true length.
    const Bytes body(file.begin() + 8, file.end());
    for (size_t n = 0; n < body.size(); ++n)
    {
        // Cut inside an honest outer frame, so the parsing inside is reached.
        const Bytes cut = chunk("RTOM", Bytes(body.begin(), body.begin() + long(n)));
        CMemoryStream stream(cut);
        std::unique_ptr<CNode> node(CNode::create(&stream));
        EXPECT_FALSE(node) << "body cut at " << n;
        // A plainly truncated file fails at its frame.
        CMemoryStream raw(Bytes(file.begin(), file.begin() + long(n + 8)));
        CNode whole;
        EXPECT_FALSE(whole.readChunk(&raw)) << "file cut at " << n + 8;
    }
}

TEST(NodeSave, SaveThenLoadIsByteIdentical)
{
    const Bytes file = fullTree();
    CNode root;
    CMemoryStream in(file);
    ASSERT_TRUE(root.readChunk(&in));
    EXPECT_EQ(saved(root), file);
}

// There is no reference file for this tree, so its first save is the reference: loading it and
// saving again must give the same bytes. The children, mesh, channel and target are handed over by
// pointer, and the test deletes none of them.
TEST(NodeSave, TreeBuiltInCodeRoundTrips)
{
    CNode root;
    root.setName("made");
    root.setOffsetPosition({1, 2, 3});
    root.setOffsetRotation(CVector3(0, 0, 1), QUARTER);
    root.setVectorA({4, 5, 6});
    root.setVectorB({7, 8, 9});
    root.setVectorC({1, 1, 1});
    auto* child = new CNode;
    child->setPosition({0, 0, 5});
    auto* mesh = new CMesh;
    auto* positions = new CMeshPositions;
    const CVector3 points[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    ASSERT_TRUE(positions->assign(points, 3));
    mesh->addChannel(positions);
    child->setObject(mesh);
    root.addChild(child);
    auto* camera = new CCamera;
    camera->setTarget(new CNode);
    camera->setRoll(0.75f);
    root.addChild(camera);
    EXPECT_EQ(child->getParent(), &root);

    const Bytes first = saved(root);
    std::unique_ptr<CNode> loaded = readRoot(first);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(saved(*loaded), first);
    EXPECT_STREQ(loaded->getName(), "made");
    ASSERT_EQ(loaded->childCount(), 2u);
    auto* loadedMesh = dynamic_cast<CMesh*>(loaded->getChild(0)->getObject());
    ASSERT_TRUE(loadedMesh);
    ASSERT_EQ(loadedMesh->channelCount(), 1u);
    EXPECT_EQ(static_cast<CMeshPositions*>(loadedMesh->getChannel(0))->data()[1], points[1]);
    auto* loadedCamera = dynamic_cast<CCamera*>(loaded->getChild(1));
    ASSERT_TRUE(loadedCamera);
    EXPECT_EQ(loadedCamera->getRoll(), 0.75f);
    // A camera made without a target still stores a loadable file.
    CCamera bare;
    EXPECT_TRUE(readRoot(saved(bare)));
}

// The file holds four nodes, and their poses alone take 4 x 92 = 368 bytes. That is more than the
// largest limit, so no write can finish.
TEST(NodeSave, WriteFailureIsReported)
{
    std::unique_ptr<CNode> root = readRoot(fullTree());
    ASSERT_TRUE(root);
    for (size_t limit : {size_t(0), size_t(10), size_t(100), size_t(300)})
    {
        CMemoryStream out;
        out.writeLimit = limit;
        EXPECT_FALSE(root->writeChunk(&out)) << limit;
    }
}

// ---- walking the tree ------------------------------------------------------------------

struct CCall
{
    std::string what;
    int32_t pass, mode;
    CVector3 origin; // where the matrix puts (0, 0, 0); (-1, -1, -1) without one
};

// Appends each call to a log shared by all recorders, so the order between different nodes can be
// seen. The log belongs to the test, not to the object.
class CRecordingObject : public IObject
{
public:
    CRecordingObject(std::vector<CCall>* log, const char* name) : m_log(log), m_name(name) {}
    bool load(IDataStream*) override { return true; }
    bool save(IDataStream*) override { return true; }
    bool compile() override
    {
        m_log->push_back({m_name + " compile", 0, 0, {-1, -1, -1}});
        // Failing on purpose lets the test show that prepare() on the root still returns true.
        return false;
    }
    void refresh(int32_t) override {}
    void prePass(int32_t pass) override
    {
        m_log->push_back({m_name + " prePass", pass, 0, {-1, -1, -1}});
    }
    void draw(int32_t pass, int32_t mode, const CTransform* world) override
    {
        m_log->push_back({m_name + " draw", pass, mode,
                          world ? transformPoint(*world, {0, 0, 0}) : CVector3(-1, -1, -1)});
    }

private:
    std::vector<CCall>* m_log;
    std::string m_name;
};

// Calls go depth first, a parent before its children and siblings in the order they were added. A
// node without an object still passes calls on to its children.
TEST(NodeWalk, DrawPrePassAndPrepareVisitTheTree)
{
    std::vector<CCall> log;
    CNode root;
    root.setPosition({1, 0, 0});
    root.setObject(new CRecordingObject(&log, "root"));
    auto* child = new CNode;
    child->setPosition({0, 2, 0});
    child->setObject(new CRecordingObject(&log, "child"));
    // A controller without keys must leave the position alone: the child is still expected at (1,
    // 2, 0), its own (0, 2, 0) plus the root's (1, 0, 0).
    child->setPositionController(new CLinearVectorKeyController);
    root.addChild(child);
    auto* empty = new CNode;
    auto* grandchild = new CNode;
    grandchild->setObject(new CRecordingObject(&log, "grandchild"));
    empty->addChild(grandchild);
    root.addChild(empty);

    EXPECT_TRUE(root.prepare()); // even though every compile fails
    root.update(0.0f);
    CTransform given;
    given.setPos({0, 0, 9});
    // The given matrix replaces the world only for the root's own object; the children draw with
    // the worlds that update computed.
    root.draw(3, 2, &given);
    root.prePass(4);
    root.setShown(false);
    // Hiding affects only the root's own object, so this pass logs the child and the grandchild.
    root.draw(0, 1, nullptr);
    // The argument 0 does not mean hide: the node is shown again afterwards.
    root.show(0);
    EXPECT_TRUE(root.isShown());

    const std::vector<std::string> order = {"root compile", "child compile",  "grandchild compile",
                                            "root draw",    "child draw",     "grandchild draw",
                                            "root prePass", "child prePass",  "grandchild prePass",
                                            "child draw",   "grandchild draw"};
    // Stops here on a mismatch, because the checks below index the log up to entry 9.
    ASSERT_EQ(log.size(), order.size());
    for (size_t i = 0; i < log.size(); ++i)
        EXPECT_EQ(log[i].what, order[i]) << i;
    expectNear(log[3].origin, {0, 0, 9}, "the given matrix");
    expectNear(log[4].origin, {1, 2, 0}, "child's own world");
    expectNear(log[5].origin, {1, 0, 0}, "grandchild's own world");
    EXPECT_EQ(log[3].pass, 3);
    EXPECT_EQ(log[4].mode, 2);
    EXPECT_EQ(log[6].pass, 4);
    EXPECT_EQ(log[9].mode, 1);
}

} // namespace
