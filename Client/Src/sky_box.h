// The sky: one mesh drawn around the eye, a hundred times its file size,
// moving with the camera but never turning with it.
#ifndef VORLIX_CLIENT_SKY_BOX_H
#define VORLIX_CLIENT_SKY_BOX_H

#include "math/transform.h"
#include "scene/mesh.h"

class CSkyBox
{
public:
	// "./data/skybox.ovm"; each failure ends the program through fatalError.
	void load();
	// Centres the sky on the camera's eye; dt is not used.
	void update(float dt, const CTransform &camera);
	void draw();

	CMesh &getMesh() { return m_Mesh; }
	const CTransform &getTransform() const { return m_Transform; }

private:
	CMesh m_Mesh;
	CTransform m_Transform;
};

#endif
