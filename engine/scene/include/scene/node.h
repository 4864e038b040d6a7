#pragma once

// Scene nodes: a name, a two-stage pose animated by key-frame controllers,
// child nodes and one attached drawable, stored as "RTOM" chunks; cameras
// ("CAMT") are nodes that look at a target node.

#include <cstdint>
#include <memory>
#include <vector>

#include "file/data_stream.h"
#include "math/quaternion.h"
#include "math/transform.h"
#include "math/vector.h"
#include "scene/key_controller.h"
#include "scene/object.h"

constexpr int32_t TAG_NODE = makeTag("RTOM");
constexpr int32_t TAG_CAMERA = makeTag("CAMT");

// Controller flags of the node body.
enum
{
    NODE_POSITION_CONTROLLER = 1,
    NODE_ROTATION_CONTROLLER = 2,
    NODE_THIRD_CONTROLLER = 4
};

// Node chunks nest at most this deep, the root included (camera targets
// count as one level below their camera); deeper files fail to load.
constexpr int32_t NODE_MAX_DEPTH = 256;

// Longest name kept; longer stored names are cut.
constexpr uint32_t NODE_NAME_MAX = 255;

// A node owns its children, controllers and object: resetting, replacing
// or destroying the node destroys them.
class CNode : public ISerializable
{
public:
    CNode();
    CNode(const CNode&) = delete;
    CNode& operator=(const CNode&) = delete;
    ~CNode() override;

    // Reads one chunk: "RTOM" makes a node, "CAMT" a camera; null for another
    // tag or a body that does not load. The stream is left at the chunk's end.
    static CNode* create(IDataStream* stream);

    int32_t classTag() const override { return TAG_NODE; }
    bool load(IDataStream* stream) override;
    bool save(IDataStream* stream) override;
    virtual void reset();
    virtual void clearControllers();
    virtual bool isA(int32_t tag) const { return tag == TAG_NODE; }

    virtual void evalPosition(float time);
    virtual void evalVectorB(float) {}
    virtual void evalRotation(float time);
    virtual void evalVectorC(float) {}

    virtual CVector3 getOffsetPosition() const { return m_offsetPosition; }
    virtual CAxisAngle getOffsetRotation() const { return m_offsetRotation.toAxisAngle(); }
    virtual CVector3 getVectorA() const { return m_vectorA; }
    virtual CVector3 getPosition() const { return m_position; }
    virtual CVector3 getVectorB() const { return m_vectorB; }
    virtual CAxisAngle getRotation() const { return m_rotation.toAxisAngle(); }
    virtual CVector3 getVectorC() const { return m_vectorC; }

    virtual void setOffsetPosition(const CVector3& v) { m_offsetPosition = v; }
    virtual void setOffsetRotation(const CVector3& axis, float angle);
    virtual void setOffsetRotation(const CAxisAngle& rotation);
    virtual void setOffsetRotation(const CQuaternion& q) { m_offsetRotation = q; }
    virtual void setVectorA(const CVector3& v) { m_vectorA = v; }
    virtual void setPosition(const CVector3& v) { m_position = v; }
    virtual void setVectorB(const CVector3& v) { m_vectorB = v; }
    virtual void setRotation(const CQuaternion& q) { m_rotation = q; }
    virtual void setRotation(const CVector3& axis, float angle);
    virtual void setRotation(const CAxisAngle& rotation);
    virtual void setVectorC(const CVector3& v) { m_vectorC = v; }
    // The setters take ownership and destroy the controller they replace.
    virtual void setPositionController(IVectorController* controller);
    virtual void setVectorBController(IVectorController* controller);
    virtual void setRotationController(IRotationController* controller);
    virtual void setVectorCController(IVectorController* controller);

    // Prepares the controllers and compiles the object, down the tree.
    virtual bool prepare();
    // Evaluates the controllers at time and rebuilds local and world
    // transforms, parents before children.
    virtual void update(float time);
    virtual void show(int32_t);
    virtual void prePass(int32_t pass);
    // The object with world when given, else with this node's world; the
    // children always with their own.
    virtual void draw(int32_t pass, int32_t mode, const CTransform* world);

    const char* getName() const { return m_name; }
    void setName(const char* name);
    CNode* getParent() const { return m_parent; }
    size_t childCount() const { return m_children.size(); }
    CNode* getChild(size_t i) const { return m_children[i].get(); }
    // Takes ownership.
    void addChild(CNode* child);
    IObject* getObject() const { return m_object.get(); }
    // Takes ownership and destroys the object it replaces.
    void setObject(IObject* object) { m_object.reset(object); }
    bool isShown() const { return m_shown; }
    void setShown(bool shown) { m_shown = shown; }
    const CTransform& getLocal() const { return m_local; }
    const CTransform& getWorld() const { return m_world; }
    const CQuaternion& getOffsetRotationQuat() const { return m_offsetRotation; }
    const CQuaternion& getRotationQuat() const { return m_rotation; }
    IVectorController* getPositionController() const { return m_positionController.get(); }
    IRotationController* getRotationController() const { return m_rotationController.get(); }
    IVectorController* getVectorCController() const { return m_vectorCController.get(); }

protected:
    friend class CCamera; // sets its target's depth

    // Creates the node of a chunk at a nesting depth (the root's is 0).
    static CNode* createAt(IDataStream* stream, int32_t depth);
    void composeWorld();
    void updateChildren(float time);

    std::unique_ptr<IObject> m_object;
    char m_name[NODE_NAME_MAX + 1];
    CNode* m_parent = nullptr;
    std::vector<std::unique_ptr<CNode>> m_children;
    bool m_shown = true;
    CTransform m_local;
    CTransform m_world;
    CVector3 m_offsetPosition;
    CQuaternion m_offsetRotation;
    CVector3 m_vectorA;
    CVector3 m_position;
    std::unique_ptr<IVectorController> m_positionController;
    CVector3 m_vectorB;
    std::unique_ptr<IVectorController> m_vectorBController;
    CQuaternion m_rotation;
    std::unique_ptr<IRotationController> m_rotationController;
    CVector3 m_vectorC;
    std::unique_ptr<IVectorController> m_vectorCController;
    int32_t m_depth = 0;
};

// The body is a node body, then an "RTOM" chunk (the target), float roll,
// uint8 flags (bit 0: an "LFKC" roll controller chunk follows).
class CCamera : public CNode
{
public:
    CCamera() = default;
    ~CCamera() override;

    int32_t classTag() const override { return TAG_CAMERA; }
    bool load(IDataStream* stream) override;
    bool save(IDataStream* stream) override;
    bool isA(int32_t tag) const override { return tag == TAG_CAMERA; }
    bool prepare() override;
    // Looks from its position at the target's, rolled; the world transform
    // follows the parent's and the children are updated.
    void update(float time) override;
    virtual void evalRoll(float time);

    CNode* getTarget() const { return m_target.get(); }
    // Takes ownership.
    void setTarget(CNode* target) { m_target.reset(target); }
    float getRoll() const { return m_roll; }
    void setRoll(float roll) { m_roll = roll; }
    IFloatController* getRollController() const { return m_rollController.get(); }

private:
    std::unique_ptr<CNode> m_target;
    std::unique_ptr<IFloatController> m_rollController;
    float m_roll = 0.0f;
};
