/*
 * Loads the meshes, textures and two materials that all balls share, and draws a ball from them.
 * loadSharedMeshes must run before drawing; a missing resource ends the program there. The balls
 * differ by their transform, their open state and two colours, which reach the shared materials
 * through the renderer's texture factor. One drawPlayer call draws either the inside or the
 * outside; for the outside to blend over the inside, the back call has to come first.
 */
#include "player_meshes.h"

#include "fatal_error.h"

#include "file/data_stream.h"
#include "file/file_system.h"
#include "render/material.h"
#include "render/renderer.h"
#include "scene/mesh.h"

#include <string>

// The order must match the PlayerMesh index constants, since drawPlayer and drawPlayerBox pick
// meshes by them.
const char *const PlayerMeshNames[PlayerMeshCount] = {"psopen1.ovm", "psopen2.ovm", "psclose1.ovm", "psclose2.ovm",
                                                      "pbox.ovm"};

CMesh *PlayerMeshes[PlayerMeshCount] = {};
CMaterial *PlayerBackMaterial = nullptr;
CMaterial *PlayerFrontMaterial = nullptr;

namespace
{

CTexture *SphereTexture = nullptr;
CTexture *ReflectionTexture = nullptr;

// The caller owns the returned mesh. The failure branches free nothing, as fatalError ends the
// program.
CMesh *loadMesh(const char *name)
{
	IDataStream *stream = CFileSystemList::open(name, STREAM_READ);
	if (!stream)
		fatalError(std::string("Can't open ") + name);
	CMesh *mesh = new CMesh();
	if (!mesh->readChunk(stream))
		fatalError(std::string("Can't load ") + name);
	if (!mesh->compile())
		fatalError(std::string("Can't compile ") + name);
	stream->close();
	delete stream;
	return mesh;
}

// Both materials: colour = sphere texture x texture factor, alpha = the
// factor's alpha, blended over the scene.
void fillBlendedSphere(CMaterial &material, CTexture *sphere)
{
	// Result = source x alpha + scene x (1 - alpha): a factor alpha of 0x80 mixes the two about
	// equally.
	material.addRenderState(D3DRS_ALPHABLENDENABLE, 1);
	material.addRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
	material.addRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
	material.addRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
	material.addTexture(0, sphere);
	material.addStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
	material.addStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
	material.addStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
	material.addStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
	material.addStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
}

void drawPart(CMesh *mesh, CMaterial *material, const CTransform *model)
{
	if (!mesh)
		return;
	// Set on every draw, because the same mesh serves both the back and the front material.
	mesh->setMaterial(material);
	mesh->draw(0, 2, model);
}

}  // namespace

CTransform playerReflectionMatrix()
{
	CTransform t;
	t.identity();
	// Half scale plus an offset of 0.5 maps a reflection component from -1..1 to the texture's
	// 0..1: -1 gives 0, 0 gives 0.5 and 1 gives 1.
	t.setPos(CVector3(0.5f, 0.5f, 0));
	t.setRotAxes(CVector3(0.5f, 0, 0), CVector3(0, 0.5f, 0), CVector3(0, 0, 1), false);
	return t;
}

void fillPlayerFrontMaterial(CMaterial &material, CTexture *sphere, CTexture *reflection)
{
	fillBlendedSphere(material, sphere);
	// The reflection texture is added, looked up by the camera-space
	// reflection vector.
	material.addTexture(1, reflection);
	material.addTransform(D3DTS_TEXTURE1, playerReflectionMatrix());
	// Two coordinates, u and v, are passed on; the vector's third is not used for the lookup.
	material.addStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
	material.addStageState(1, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
	material.addStageState(1, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
	material.addStageState(1, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
	// Stage 1 adds to the result of stage 0, so the reflection brightens the tinted sphere and is
	// not tinted itself.
	material.addStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
	material.addStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
	material.addStageState(1, D3DTSS_COLORARG2, D3DTA_TEXTURE);
	// Outside faces wind clockwise: culling counter-clockwise ones keeps them.
	material.addRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
}

void fillPlayerBackMaterial(CMaterial &material, CTexture *sphere)
{
	fillBlendedSphere(material, sphere);
	// Culling the outside faces leaves the inside of the ball.
	material.addRenderState(D3DRS_CULLMODE, D3DCULL_CW);
}

void loadSharedMeshes()
{
	for (int i = 0; i < PlayerMeshCount; ++i)
		PlayerMeshes[i] = loadMesh(PlayerMeshNames[i]);
	PlayerBackMaterial = new CMaterial();
	PlayerFrontMaterial = new CMaterial();
	// Without a renderer the texture stays null and the check below ends the program, so
	// g_renderer can be used directly after it.
	SphereTexture = g_renderer ? g_renderer->loadTexture("ptexsphere.png", 1) : nullptr;
	if (!SphereTexture)
		fatalError("Can't create texture from ptexsphere.png");
	ReflectionTexture = g_renderer->loadTexture("ptexspec.png", 1);
	if (!ReflectionTexture)
		fatalError("Can't create texture from ptexspec.png");
	fillPlayerFrontMaterial(*PlayerFrontMaterial, SphereTexture, ReflectionTexture);
	fillPlayerBackMaterial(*PlayerBackMaterial, SphereTexture);
}

void releaseSharedMeshes()
{
	// By reference, so the array's own entries become null. Drawing a part or the box after the
	// release then does nothing, and a second release is harmless.
	for (CMesh *&mesh : PlayerMeshes)
	{
		delete mesh;
		mesh = nullptr;
	}
	delete PlayerBackMaterial;
	PlayerBackMaterial = nullptr;
	delete PlayerFrontMaterial;
	PlayerFrontMaterial = nullptr;
	// The renderer owns the textures it loaded by name.
	SphereTexture = nullptr;
	ReflectionTexture = nullptr;
}

void drawPlayer(const CTransform *model, bool open, uint32 colour1, uint32 colour2, bool back)
{
	if (!g_renderer)
		return;
	// The texture factor is renderer state, not part of the material, so it has to be set before
	// each part. Both parts share one material and differ in colour through this alone.
	g_renderer->setRenderState(D3DRS_TEXTUREFACTOR, colour1);
	CMaterial *material = back ? PlayerBackMaterial : PlayerFrontMaterial;
	drawPart(PlayerMeshes[open ? PlayerMeshOpen1 : PlayerMeshClose1], material, model);
	g_renderer->setRenderState(D3DRS_TEXTUREFACTOR, colour2);
	drawPart(PlayerMeshes[open ? PlayerMeshOpen2 : PlayerMeshClose2], material, model);
}

void drawPlayerBox(const CTransform *model)
{
	// No material is set here: the box is drawn with the one its mesh already has.
	if (PlayerMeshes[PlayerMeshBox])
		PlayerMeshes[PlayerMeshBox]->draw(0, 2, model);
}
