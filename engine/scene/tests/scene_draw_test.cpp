// Meshes and nodes drawing through the renderer on the recording device.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "render/renderer.h"
#include "scene/mesh.h"
#include "scene/node.h"
#include "scene_fake.h"

namespace
{

class SceneDraw : public SceneFake
{
protected:
    // The world translation of the last SetTransform(256).
    CVector3 worldTranslation() const
    {
        // Row 3 holds the translation, as Direct3D multiplies row vectors. If no world matrix was
        // recorded, at() throws and the test fails instead of comparing zeros.
        const D3DMATRIX& m = m_fake.transforms.at(D3DTS_WORLD);
        return CVector3(m.m[3][0], m.m[3][1], m.m[3][2]);
    }
};

CMesh* triangle()
{
    // The caller takes over the mesh: one test keeps it in a unique_ptr, the other hands it to a
    // node.
    auto* mesh = new CMesh;
    auto* positions = new CMeshPositions;
    const CVector3 v[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    positions->assign(v, 3);
    mesh->addChannel(positions);
    return mesh;
}

TEST_F(SceneDraw, MeshSetsTheWorldMatrixInEveryMode)
{
    std::unique_ptr<CMesh> mesh(triangle());
    CTransform world;
    world.setPos({1, 2, 3});
    mesh->draw(0, 1, &world);
    EXPECT_EQ(m_fake.callsStartingWith("SetTransform"),
              std::vector<std::string>{"SetTransform(256)"});
    EXPECT_EQ(worldTranslation(), CVector3(1, 2, 3));
    // The log is emptied before each further draw, so the counts below belong to that draw alone.
    m_fake.calls.clear();
    // Not compiled: the matrix, and nothing drawn.
    mesh->draw(0, 2, &world);
    EXPECT_EQ(m_fake.calls.size(), 1u);
    m_fake.calls.clear();
    mesh->draw(0, 2, nullptr);
    EXPECT_TRUE(m_fake.calls.empty());
}

TEST_F(SceneDraw, NodesDrawTheirMeshesWithTheirWorlds)
{
    CNode root;
    root.setPosition({0, 0, 10});
    auto* child = new CNode;
    child->setPosition({1, 0, 0});
    child->setObject(triangle());
    root.addChild(child);
    auto* hidden = new CNode;
    // This node has a mesh as well, so only its hidden state can keep a second SetTransform out of
    // the log.
    hidden->setObject(triangle());
    hidden->setShown(false);
    root.addChild(hidden);
    root.update(0.0f);
    root.draw(0, 2, nullptr);
    EXPECT_EQ(m_fake.callsStartingWith("SetTransform").size(), 1u);
    // The child's own (1, 0, 0) plus the root's (0, 0, 10).
    EXPECT_EQ(worldTranslation(), CVector3(1, 0, 10));
}

} // namespace
