/*
 * Keeps a tree of scene nodes that is stored as nested chunks, moved by key controllers and drawn
 * through the objects the nodes hold. CNode::create reads a node and, through createAt and load,
 * its children to a limited depth. update evaluates the controllers, builds the local matrix,
 * joins it to the parent's world matrix and only then goes down to the children. draw uses the
 * world matrices left by the last update, and prepare compiles the objects before that. CCamera
 * adds a target node and a roll, and replaces the local matrix with a look-at matrix.
 */
#include "scene/node.h"

#include <cstring>
#include <new>

namespace
{

bool writeFloat(IDataStream* stream, float value)
{
    // The float travels as its bit pattern, not as a converted number: 1.0 is written as the
    // integer 1065353216. memcpy gets the bits without breaking the aliasing rules.
    int32_t bits;
    std::memcpy(&bits, &value, 4);
    return stream->writeInt(bits);
}

CVector3 readVector(IDataStream* stream)
{
    // Separate initialisers run left to right. Reading inside the constructor's argument list
    // would leave the order of x, y and z to the compiler.
    const float x = stream->readFloat(), y = stream->readFloat(), z = stream->readFloat();
    return CVector3(x, y, z);
}

CQuaternion readQuaternion(IDataStream* stream)
{
    const float x = stream->readFloat(), y = stream->readFloat(), z = stream->readFloat(),
                w = stream->readFloat();
    return CQuaternion(x, y, z, w);
}

bool writeVector(IDataStream* stream, const CVector3& v)
{
    return writeFloat(stream, v.x) && writeFloat(stream, v.y) && writeFloat(stream, v.z);
}

bool writeQuaternion(IDataStream* stream, const CQuaternion& q)
{
    return writeFloat(stream, q.x) && writeFloat(stream, q.y) && writeFloat(stream, q.z) &&
           writeFloat(stream, q.w);
}

// After a body that failed inside a sound chunk frame the stream stands at
// the chunk's end: the error was the body's alone and reading can go on.
bool settleAfterBody(IDataStream* stream, const ChunkHeader& header)
{
    if (stream->tell() != header.end)
        return false;
    stream->clearFailed();
    return true;
}

// Loads a controller chunk into slot. A null controller (a tag of no kind)
// steps over the chunk; a controller that fails to load or holds no keys is
// dropped, slot keeping what it had. False only when the stream cannot go on.
template <typename TController>
bool loadController(IDataStream* stream, const ChunkHeader& header, TController* created,
                    std::unique_ptr<TController>& slot)
{
    // Takes ownership at once, so the controller is freed on each path that does not move it into
    // slot. Null may also mean that allocation failed; the chunk is stepped over just the same.
    std::unique_ptr<TController> controller(created);
    if (!controller)
        return stream->skipChunk(&header);
    if (controller->loadChunkBody(stream, header))
    {
        if (controller->keyCount() > 0)
            slot = std::move(controller);
        return true;
    }
    return settleAfterBody(stream, header);
}

// The caller must have read the chunk header already, since the tag picks the class. Null makes
// loadController skip the chunk.
IVectorController* createVectorController(int32_t tag)
{
    if (tag == TAG_LINEAR_VECTOR_CONTROLLER)
        return new (std::nothrow) CLinearVectorKeyController;
    if (tag == TAG_TCB_VECTOR_CONTROLLER)
        return new (std::nothrow) CTCBVectorKeyController;
    return nullptr;
}

IRotationController* createRotationController(int32_t tag)
{
    if (tag == TAG_LINEAR_ROTATION_CONTROLLER)
        return new (std::nothrow) CLinearRotationKeyController;
    if (tag == TAG_TCB_ROTATION_CONTROLLER)
        return new (std::nothrow) CTCBRotationKeyController;
    return nullptr;
}

} // namespace

// ---- node ------------------------------------------------------------------------

CNode::CNode()
{
    m_name[0] = '\0';
    CNode::reset();
}

CNode::~CNode() = default;

CNode* CNode::create(IDataStream* stream)
{
    return createAt(stream, 0);
}

// Reads one chunk and returns a node the caller owns. A foreign tag, a failed allocation or a
// chunk at NODE_MAX_DEPTH is skipped and gives null, which keeps the recursion bounded.
// CNode::load takes a null child as failure, so one such child fails each node above it as well.
CNode* CNode::createAt(IDataStream* stream, int32_t depth)
{
    if (!stream || stream->failed())
        return nullptr;
    ChunkHeader header;
    if (stream->readChunkHeader(&header) < 0)
        return nullptr;
    CNode* node = nullptr;
    if (depth < NODE_MAX_DEPTH)
    {
        if (header.tag == TAG_NODE)
            node = new (std::nothrow) CNode;
        else if (header.tag == TAG_CAMERA)
            node = new (std::nothrow) CCamera;
    }
    if (!node)
    {
        stream->skipChunk(&header);
        return nullptr;
    }
    // Must be set before the body is read, because load hands m_depth + 1 to the children.
    node->m_depth = depth;
    if (node->loadChunkBody(stream, header))
        return node;
    delete node;
    return nullptr;
}

// Frees the object, the controllers and the whole subtree. m_depth keeps its value.
void CNode::reset()
{
    m_object.reset();
    m_name[0] = '\0';
    m_parent = nullptr;
    m_children.clear();
    m_shown = true;
    m_offsetPosition = CVector3();
    m_offsetRotation = CQuaternion();
    m_vectorA = CVector3();
    m_position = CVector3();
    m_vectorB = CVector3();
    m_rotation = CQuaternion();
    m_vectorC = CVector3();
    clearControllers();
}

void CNode::clearControllers()
{
    m_positionController.reset();
    m_vectorBController.reset();
    m_rotationController.reset();
    m_vectorCController.reset();
}

// Reads the name, transforms, flags, flagged controllers, children and object, in the order save
// writes them. On failure the fields read so far stay changed, so the caller should drop the node,
// as createAt does.
bool CNode::load(IDataStream* stream)
{
    if (!stream)
        return false;
    stream->readString(m_name, sizeof m_name);
    m_offsetPosition = readVector(stream);
    m_offsetRotation = readQuaternion(stream);
    m_vectorA = readVector(stream);
    m_position = readVector(stream);
    m_vectorB = readVector(stream);
    m_rotation = readQuaternion(stream);
    m_vectorC = readVector(stream);
    const uint8_t flags = stream->readByte();
    // One check covers the whole run of reads above, before the flags are used to decide what
    // follows.
    if (stream->failed())
        return false;

    ChunkHeader header;
    if (flags & NODE_POSITION_CONTROLLER)
    {
        // The header has to be read before its tag picks the controller; the short-circuit keeps
        // that order and stops on a bad header.
        if (stream->readChunkHeader(&header) < 0 ||
            !loadController(stream, header, createVectorController(header.tag),
                            m_positionController))
            return false;
    }
    if (flags & NODE_ROTATION_CONTROLLER)
    {
        if (stream->readChunkHeader(&header) < 0 ||
            !loadController(stream, header, createRotationController(header.tag),
                            m_rotationController))
            return false;
    }
    if (flags & NODE_THIRD_CONTROLLER)
    {
        // Stored but not kept.
        if (stream->readChunkHeader(&header) < 0 || !stream->skipChunk(&header))
            return false;
    }

    const int32_t n = stream->readInt();
    if (stream->failed() || n < 0)
        return false;
    for (int32_t i = 0; i < n; ++i)
    {
        // A missing child ends the load, while a controller whose body alone is bad does not.
        CNode* child = createAt(stream, m_depth + 1);
        if (!child)
            return false;
        addChild(child);
    }

    // This byte tells whether an object chunk follows. It is present even when there is none.
    const uint8_t hasObject = stream->readByte();
    if (stream->failed())
        return false;
    if (hasObject)
    {
        // A chunk that is no loadable mesh is not an error; a broken frame is.
        IObject* object = IObject::create(stream);
        if (!object && stream->failed())
            return false;
        if (object)
            m_object.reset(object);
    }
    return true;
}

bool CNode::save(IDataStream* stream)
{
    if (!stream)
        return false;
    bool ok = stream->writeString(m_name) && writeVector(stream, m_offsetPosition) &&
              writeQuaternion(stream, m_offsetRotation) && writeVector(stream, m_vectorA) &&
              writeVector(stream, m_position) && writeVector(stream, m_vectorB) &&
              writeQuaternion(stream, m_rotation) && writeVector(stream, m_vectorC);
    // The flags come from the controllers actually held, and the chunks below follow in the same
    // order, so the reader knows exactly which to expect.
    const int flags = (m_positionController ? NODE_POSITION_CONTROLLER : 0) |
                      (m_rotationController ? NODE_ROTATION_CONTROLLER : 0) |
                      (m_vectorCController ? NODE_THIRD_CONTROLLER : 0);
    ok = ok && stream->writeByte(flags);
    ok = ok && (!m_positionController || m_positionController->writeChunk(stream));
    ok = ok && (!m_rotationController || m_rotationController->writeChunk(stream));
    ok = ok && (!m_vectorCController || m_vectorCController->writeChunk(stream));
    ok = ok && stream->writeInt(int(m_children.size()));
    // Once ok is false nothing more is written, but what went out before stays in the stream.
    for (size_t i = 0; ok && i < m_children.size(); ++i)
        ok = m_children[i]->writeChunk(stream);
    ok = ok && stream->writeByte(m_object ? 1 : 0);
    ok = ok && (!m_object || m_object->writeChunk(stream));
    return ok;
}

// Overwrites m_position only when there is a controller; otherwise the loaded or set value stays.
// The camera also calls this on its target.
void CNode::evalPosition(float time)
{
    if (m_positionController)
        m_positionController->evaluate(time, m_position, true);
}

void CNode::evalRotation(float time)
{
    if (m_rotationController)
        m_rotationController->evaluate(time, m_rotation, true);
}

void CNode::setOffsetRotation(const CVector3& axis, float angle)
{
    m_offsetRotation.fromAxisAngle(CAxisAngle(axis, angle));
}

void CNode::setOffsetRotation(const CAxisAngle& rotation)
{
    m_offsetRotation.fromAxisAngle(rotation);
}

void CNode::setRotation(const CVector3& axis, float angle)
{
    m_rotation.fromAxisAngle(CAxisAngle(axis, angle));
}

void CNode::setRotation(const CAxisAngle& rotation)
{
    m_rotation.fromAxisAngle(rotation);
}

// Takes ownership and frees the controller held before. Null removes it and leaves the last
// position in place.
void CNode::setPositionController(IVectorController* controller)
{
    m_positionController.reset(controller);
}

void CNode::setVectorBController(IVectorController* controller)
{
    m_vectorBController.reset(controller);
}

void CNode::setRotationController(IRotationController* controller)
{
    m_rotationController.reset(controller);
}

void CNode::setVectorCController(IVectorController* controller)
{
    m_vectorCController.reset(controller);
}

void CNode::setName(const char* name)
{
    if (!name)
        name = "";
    // strncpy adds no terminator when the name fills the limit, so the next line sets one. Longer
    // names are cut to NODE_NAME_MAX characters, and null becomes an empty name.
    std::strncpy(m_name, name, NODE_NAME_MAX);
    m_name[NODE_NAME_MAX] = '\0';
}

// Takes ownership, so the child must not sit in another node's list. The parent pointer set here
// is what composeWorld follows.
void CNode::addChild(CNode* child)
{
    if (!child)
        return;
    child->m_parent = this;
    m_children.emplace_back(child);
}

// Results of compile and of the children are not passed on: a mesh that does not compile stops
// neither its node nor the rest of the tree.
bool CNode::prepare()
{
    if (m_positionController)
        m_positionController->prepare();
    if (m_rotationController)
        m_rotationController->prepare();
    if (m_vectorCController)
        m_vectorCController->prepare();
    if (m_object)
        m_object->compile();
    for (auto& child : m_children)
        child->prepare();
    return true;
}

// Reads the parent's world matrix as it stands, so the parent must have been updated first. update
// ensures this by going down the tree only after its own matrix is done.
void CNode::composeWorld()
{
    if (m_parent)
        m_local.multiply(m_world, m_parent->m_world);
    else
        m_world = m_local;
}

void CNode::updateChildren(float time)
{
    for (auto& child : m_children)
        child->update(time);
}

// Controllers run first because the matrix is built from the values they write. The offset
// rotation and position come before the animated pair, and since such steps do not commute,
// changing their order moves the node elsewhere. The values of evalVectorB and evalVectorC do not
// enter the matrix.
void CNode::update(float time)
{
    evalPosition(time);
    evalVectorB(time);
    evalRotation(time);
    evalVectorC(time);
    m_local.identity();
    m_local.setRotQuat(m_offsetRotation);
    m_local.translate(m_offsetPosition);
    m_local.rotateQuat(m_rotation);
    m_local.translate(m_position);
    composeWorld();
    updateChildren(time);
}

void CNode::show(int32_t)
{
    m_shown = true;
}

void CNode::prePass(int32_t pass)
{
    // m_shown hides only this node's own object; the children are visited regardless.
    if (m_object && m_shown)
        m_object->prePass(pass);
    for (auto& child : m_children)
        child->prePass(pass);
}

void CNode::draw(int32_t pass, int32_t mode, const CTransform* world)
{
    // A given world matrix replaces the node's own for this object only. The children get null and
    // so use their own m_world from the last update.
    if (m_object && m_shown)
        m_object->draw(pass, mode, world ? world : &m_world);
    for (auto& child : m_children)
        child->draw(pass, mode, nullptr);
}

// ---- camera ------------------------------------------------------------------------

CCamera::~CCamera() = default;

// Reads the plain node part, then the target chunk, the roll, a flag byte and the optional roll
// controller. The target has to be a TAG_NODE chunk; any other tag fails the camera.
bool CCamera::load(IDataStream* stream)
{
    if (!CNode::load(stream))
        return false;
    ChunkHeader header;
    if (stream->readChunkHeader(&header) < 0 || header.tag != TAG_NODE)
        return false;
    // The target counts as one level below the camera, so a camera at NODE_MAX_DEPTH - 1 cannot
    // have one and fails to load.
    if (m_depth + 1 >= NODE_MAX_DEPTH)
        return false;
    std::unique_ptr<CNode> target(new (std::nothrow) CNode);
    if (!target)
        return false;
    // Set before the body is read, as in createAt, so that the target's own children stay within
    // the depth limit.
    target->m_depth = m_depth + 1;
    // The target is kept even when part of it did not load.
    if (!target->loadChunkBody(stream, header) && !settleAfterBody(stream, header))
        return false;
    m_target = std::move(target);

    m_roll = stream->readFloat();
    const uint8_t flags = stream->readByte();
    if (stream->failed())
        return false;
    if (flags & 1)
    {
        if (stream->readChunkHeader(&header) < 0 || header.tag != TAG_LINEAR_FLOAT_CONTROLLER)
            return false;
        // The tag is already known, so no factory is needed. The cast makes the new controller and
        // the slot agree on one template type. If allocation fails, the chunk is skipped and the
        // camera keeps its fixed roll.
        if (!loadController(
                stream, header,
                static_cast<IFloatController*>(new (std::nothrow) CLinearFloatKeyController),
                m_rollController))
            return false;
    }
    return true;
}

bool CCamera::save(IDataStream* stream)
{
    if (!CNode::save(stream))
        return false;
    // The format needs a target: a camera built without one stores an empty node.
    CNode empty;
    CNode* target = m_target ? m_target.get() : &empty;
    return target->writeChunk(stream) && writeFloat(stream, m_roll) &&
           stream->writeByte(m_rollController ? 1 : 0) &&
           (!m_rollController || m_rollController->writeChunk(stream));
}

// The target is not among the children, so the base version does not reach it and it is prepared
// separately.
bool CCamera::prepare()
{
    CNode::prepare();
    if (m_target)
        m_target->prepare();
    if (m_rollController)
        m_rollController->prepare();
    return true;
}

void CCamera::evalRoll(float time)
{
    if (m_rollController)
        m_rollController->evaluate(time, m_roll, true);
}

// Replaces the node's update rather than extending it: the offsets and the rotation have no part
// in the camera's matrix. The target only has its position evaluated; its own matrices and
// children are not updated here.
void CCamera::update(float time)
{
    CNode::evalPosition(time);
    if (m_target)
        m_target->evalPosition(time);
    evalRoll(time);
    // Without a target the camera looks along its parent's Y axis.
    const CVector3 target = m_target ? m_target->getPosition() : m_position + CVector3(0, 1, 0);
    // Position and target are both taken in the parent's space, and composeWorld applies the
    // parent afterwards. With no target, a camera at (2, 0, 5) looks at (2, 1, 5).
    m_local.lookAtRoll(m_position, target, m_roll);
    composeWorld();
    updateChildren(time);
}
