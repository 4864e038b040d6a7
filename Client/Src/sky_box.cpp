/*
 * Reads the sky mesh and compiles it, then places it with a transform that update rebuilds and
 * draw uses. Load must come first, and update must run before draw for the sky to sit around the
 * current eye.
 */
#include "sky_box.h"

#include "fatal_error.h"

#include "file/data_stream.h"
#include "file/file_system.h"

void CSkyBox::load()
{
	// Named with its directory, so it is found through the current directory.
	IDataStream *stream = CFileSystemList::open("./data/skybox.ovm", STREAM_READ);
	if (!stream)
		fatalError("Can't open skybox.ovm");
	if (!m_Mesh.readChunk(stream))
		fatalError("Can't load skybox.ovm");
	if (!m_Mesh.compile())
		fatalError("Can't compile skybox.ovm");
	stream->close();
	delete stream;
}

void CSkyBox::update(float, const CTransform &camera)
{
	// Only the camera's position is taken, so its rotation never reaches the sky.
	m_Transform.identity();
	m_Transform.setScale(CVector3(100, 100, 100));
	m_Transform.setPos(camera.getPos());
}

void CSkyBox::draw()
{
	m_Mesh.draw(0, 2, &m_Transform);
}
