// The client's frame at 640 x 480 with 16 players in view, against a bare GL
// program drawing the same triangles with the same states, in one run on
// this machine's renderer. Rounds of each alternate, each frame ends with
// glFinish, and the medians of the rounds are compared.
//
// Run from the build directory (it reads data/ there):
//   SDL_VIDEODRIVER=offscreen bench/client_world_bench [frames per round] [rounds]
#include "config.h"
#include "network.h"
#include "player.h"
#include "player_meshes.h"
#include "sky_box.h"
#include "world.h"

#include "file/file_system.h"
#include "math/matrix.h"
#include "platform/win32.h"
#include "render/image.h"
#include "render/material.h"
#include "render/renderer.h"
#include "render/texture.h"
#include "render/vertex_buffer.h"
#include "scene/mesh.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{

// The ratio 4 : 3 matches the 1.3333334 aspect given to both projections.
const int Width = 640, Height = 480;

typedef std::chrono::steady_clock Clock;

// A row-vector 4 x 4 matrix, GL's column-major layout as it stands.
struct CMat
{
	// The translation sits in M[3][0] to M[3][2]. Read column by column, as glLoadMatrixf does,
	// the same sixteen floats are the matrix GL expects for column vectors, so nothing is
	// transposed.
	float M[4][4];
};

// With row vectors the left matrix acts first, so multiply(world, view) takes a point to the world
// and then to the eye.
CMat multiply(const CMat &a, const CMat &b)
{
	CMat r;
	for (int i = 0; i < 4; ++i)
		for (int j = 0; j < 4; ++j)
		{
			r.M[i][j] = 0;
			for (int k = 0; k < 4; ++k)
				r.M[i][j] += a.M[i][k] * b.M[k][j];
		}
	return r;
}

// As the renderer converts a world transform.
CMat worldMatrix(const CTransform &transform)
{
	// Works on a copy, because the argument is const and fill is called on the object before its
	// rows are read.
	CTransform t = transform;
	t.fill();
	return {{{t.m[0], t.m[1], t.m[2], 0},
	         {t.m[3], t.m[4], t.m[5], 0},
	         {t.m[6], t.m[7], t.m[8], 0},
	         {t.pos[0], t.pos[1], t.pos[2], 1}}};
}

// As the renderer converts the view: inverted, then (x, y, z) -> (x, z, -y).
CMat viewMatrix(const CTransform &camera)
{
	// The axis swap turns the game's forward y into GL's backward z: a point 5 ahead of the eye,
	// (0, 5, 0), becomes (0, 0, -5). It is done by reordering the columns of the inverted camera.
	CTransform t;
	camera.getInverse(t);
	t.fill();
	const float *r0 = &t.m[0], *r1 = &t.m[3], *r2 = &t.m[6], *p = t.pos;
	return {{{r0[0], r0[2], -r0[1], 0}, {r1[0], r1[2], -r1[1], 0}, {r2[0], r2[2], -r2[1], 0}, {p[0], p[2], -p[1], 1}}};
}

// The game's projection as the device gets it, then as GL needs it: clip z
// from [0, w] to [-w, w] and the rows top first (clip y negated), as the
// renderer's GL layer does.
CMat projectionMatrix()
{
	CMatrix4x4 p;
	p.setPerspective(3.1415927f * 0.5f, 1.3333334f, 0.1f, 10000.0f);
	CMat m;
	std::memcpy(m.M, p.m, sizeof(m.M));
	// The view hands over negative z for points ahead, while the device's projection takes
	// positive depth. Negating the z row joins the two.
	for (int c = 0; c < 4; ++c)
		m.M[2][c] = -m.M[2][c];
	for (int r = 0; r < 4; ++r)
	{
		// A depth of 0 becomes -w and a depth of w stays w, which are GL's near and far clip
		// limits.
		m.M[r][2] = 2 * m.M[r][2] - m.M[r][3];
		m.M[r][1] = -m.M[r][1];
	}
	return m;
}

// The player meshes' and the scenery's material states in GL terms.
enum TKind
{
	KindScenery,
	KindPlayerBack,
	KindPlayerFront
};

// A copy in main memory of a mesh's vertices, indices and groups, so the bare frame draws without
// touching the client's buffers. Offsets and Stride are in bytes.
struct CBareMesh
{
	std::vector<uint8_t> Vertices;
	uint32_t Stride = 0, Flags = 0, NormalOffset = 0, DiffuseOffset = 0, TexOffset = 0;
	std::vector<uint8_t> Indices;
	bool Index32 = false;
	struct CGroup
	{
		// Start counts indices and Count counts primitives. Type is the Direct3D primitive type,
		// which frame() turns into a GL mode and an index count.
		uint32_t Start, Count, Type;
		// Scenery groups: their own material's states.
		bool DepthWrite;
		uint32_t Cull;
		uint32_t ColorOp;
		bool Clamp;
		std::string Texture;
	};
	std::vector<CGroup> Groups;
};

// One mesh at one place. Mesh is not owned and must outlive the draw. Factor is a player's colour
// as 0xAARRGGBB and is read only for the two player kinds.
struct CBareDraw
{
	const CBareMesh *Mesh;
	CMat World;
	TKind Kind;
	uint32_t Factor;
};

// Goes through the whole list, so the last entry for a state wins. A null material, or one that
// does not set the state, gives the fallback.
uint32_t stateOf(const CMaterial *m, uint32_t state, uint32_t fallback)
{
	if (m)
		for (const auto &e : m->getRenderStates())
			if (e.state == state)
				fallback = e.value;
	return fallback;
}

// Works like stateOf, but an entry must match both the texture stage and the state type.
uint32_t stageOf(const CMaterial *m, uint32_t stage, uint32_t type, uint32_t fallback)
{
	if (m)
		for (const auto &e : m->getStageStates())
			if (e.stage == stage && e.type == type)
				fallback = e.value;
	return fallback;
}

// A mesh without both buffers comes back empty: it has no groups and frame() skips it. The buffers
// are copied whole, because groups index into them by absolute start.
std::unique_ptr<CBareMesh> capture(CMesh &mesh)
{
	std::unique_ptr<CBareMesh> out(new CBareMesh());
	CVertexBuffer *vb = mesh.getVertexBuffer();
	CIndexBuffer *ib = mesh.getIndexBuffer();
	if (!vb || !ib)
		return out;
	out->Stride = vb->getStride();
	out->Flags = vb->getFlags();
	out->NormalOffset = vb->getNormalOffset();
	out->DiffuseOffset = vb->getDiffuseOffset();
	out->TexOffset = vb->getTexCoordOffset(0);
	if (const uint8_t *v = vb->lock(0, 0))
		out->Vertices.assign(v, v + size_t(vb->getVertexCount()) * out->Stride);
	vb->unlock();
	out->Index32 = ib->getIndexSize() == 4;
	if (const uint8_t *i = ib->lock(0, 0))
		out->Indices.assign(i, i + size_t(ib->getIndexCount()) * ib->getIndexSize());
	ib->unlock();
	for (const CPrimitiveGroup &g : mesh.getGroups())
	{
		const CMaterial *m = g.material;
		std::string texture;
		// Only the first texture is taken, as the bare scenery pass uses a single texture unit.
		if (m && !m->getTextures().empty() && m->getTextures()[0].texture)
			texture = m->getTextures()[0].texture->getName();
		// The fallbacks are Direct3D's own defaults for stage 0: depth writes on,
		// counter-clockwise faces culled, modulate and wrapped addressing. The U addressing mode
		// later stands for both directions.
		out->Groups.push_back({uint32_t(g.start), uint32_t(g.count), uint32_t(g.type),
		                       stateOf(m, D3DRS_ZWRITEENABLE, 1) != 0, stateOf(m, D3DRS_CULLMODE, D3DCULL_CCW),
		                       stageOf(m, 0, D3DTSS_COLOROP, D3DTOP_MODULATE),
		                       stageOf(m, 0, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP) == D3DTADDRESS_CLAMP, texture});
	}
	return out;
}

// The same scene drawn with plain GL calls in a window of its own.
class CBareGl
{
public:
	bool open()
	{
		// Attributes count only for windows and contexts made after them. The compatibility
		// profile is needed because the frame uses matrix stacks, client arrays and texture
		// environments.
		SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
		SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
		SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
		SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
		m_Window = SDL_CreateWindow("bare", 0, 0, Width, Height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
		if (!m_Window)
			return false;
		m_Context = SDL_GL_CreateContext(m_Window);
		if (!m_Context)
			return false;
		// Applies to the context just made, which is current now. Without it a swap could wait for
		// the display and the timing would measure that wait.
		SDL_GL_SetSwapInterval(0);
		return true;
	}

	// Texture names belong to a context, so this one must be current before they are deleted.
	void close()
	{
		makeCurrent();
		for (auto &t : m_Textures)
			glDeleteTextures(1, &t.second);
		if (m_Context)
			SDL_GL_DeleteContext(m_Context);
		if (m_Window)
			SDL_DestroyWindow(m_Window);
	}

	void makeCurrent() { SDL_GL_MakeCurrent(m_Window, m_Context); }

	// Loads a texture on first use and answers from the map afterwards. A failed load is stored as
	// 0 too, so its message appears once and the file is not tried again in each frame. The bare
	// context must be current.
	GLuint texture(const std::string &name)
	{
		auto it = m_Textures.find(name);
		if (it != m_Textures.end())
			return it->second;
		CImage image;
		GLuint id = 0;
		if (image.load(("data/" + name).c_str(), IMAGE_A8R8G8B8) && image.format() == IMAGE_A8R8G8B8)
		{
			glGenTextures(1, &id);
			glBindTexture(GL_TEXTURE_2D, id);
			// GL's default minifying filter needs mipmaps. Only level 0 is uploaded, so without
			// this the texture would be incomplete and would not be applied.
			glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
			glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
			// A8R8G8B8 pixels lie in memory as B, G, R, A on a little-endian machine, which is
			// what GL_BGRA with unsigned bytes reads.
			glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width(), image.height(), 0, GL_BGRA, GL_UNSIGNED_BYTE,
			             image.pixels());
		}
		else
			std::fprintf(stderr, "bare GL: cannot load %s\n", name.c_str());
		m_Textures[name] = id;
		return id;
	}

	// Draws the list in its given order, which matters for the blended balls. With swap false the
	// picture stays in the back buffer, where the dump reads it.
	void frame(const std::vector<CBareDraw> &draws, const CMat &view, const CMat &projection, GLuint sphere,
	           GLuint reflection, bool swap = true)
	{
		// The client's renderer draws between bare frames, so the context is chosen anew each
		// time.
		makeCurrent();
		glViewport(0, 0, Width, Height);
		// glClear obeys the depth mask. Scenery without depth writes may have left it off, and the
		// depth clear would then do nothing.
		glDepthMask(GL_TRUE);
		glClearColor(0, 0, 0, 0);
		glClear(GL_COLOR_BUFFER_BIT);
		glClearDepth(1.0);
		glClear(GL_DEPTH_BUFFER_BIT);
		glMatrixMode(GL_PROJECTION);
		glLoadMatrixf(&projection.M[0][0]);
		glDisable(GL_LIGHTING);
		glEnable(GL_DEPTH_TEST);
		glDepthFunc(GL_LEQUAL);
		glEnableClientState(GL_VERTEX_ARRAY);
		for (const CBareDraw &d : draws)
		{
			const CBareMesh &m = *d.Mesh;
			if (m.Vertices.empty())
				continue;
			const CMat modelView = multiply(d.World, view);
			glMatrixMode(GL_MODELVIEW);
			glLoadMatrixf(&modelView.M[0][0]);
			const uint8_t *v = m.Vertices.data();
			glVertexPointer(3, GL_FLOAT, m.Stride, v);
			// Array switches outlast a draw, so each mesh turns them on or off for its own vertex
			// format.
			setArray(GL_NORMAL_ARRAY, m.Flags & VF_NORMAL);
			if (m.Flags & VF_NORMAL)
				glNormalPointer(GL_FLOAT, m.Stride, v + m.NormalOffset);
			setArray(GL_COLOR_ARRAY, m.Flags & VF_DIFFUSE);
			// Without vertex colours white is set, so modulating leaves the texture's colour as it
			// is. It is set per mesh because drawing with a colour array leaves the current colour
			// undefined.
			if (m.Flags & VF_DIFFUSE)
				glColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, m.Stride, v + m.DiffuseOffset);
			else
				glColor4f(1, 1, 1, 1);
			glClientActiveTexture(GL_TEXTURE0);
			glEnableClientState(GL_TEXTURE_COORD_ARRAY);
			glTexCoordPointer(2, GL_FLOAT, m.Stride, v + m.TexOffset);
			for (const CBareMesh::CGroup &g : m.Groups)
			{
				if (d.Kind == KindScenery)
					scenery(g);
				else
					player(d, sphere, reflection);
				GLenum mode = g.Type == 5 ? GL_TRIANGLE_STRIP : g.Type == 6 ? GL_TRIANGLE_FAN : GL_TRIANGLES;
				// A list needs three indices per triangle, a strip or fan two more than its
				// triangles: 12 triangles take 36 or 14 indices.
				GLsizei count = g.Type == 4 ? g.Count * 3 : g.Count + 2;
				// No index buffer is bound, so the last argument is a real pointer. A group
				// starting at index 6 begins 12 bytes in with 16-bit indices and 24 with 32-bit
				// ones.
				glDrawElements(mode, count, m.Index32 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
				               m.Indices.data() + size_t(g.Start) * (m.Index32 ? 4 : 2));
			}
		}
		if (swap)
			SDL_GL_SwapWindow(m_Window);
		// Waits until GL has finished the frame, so the clock includes the drawing and not just
		// the queueing of commands.
		glFinish();
	}

private:
	static void setArray(GLenum array, bool on)
	{
		if (on)
			glEnableClientState(array);
		else
			glDisableClientState(array);
	}

	// As the GL layer culls a Direct3D cull mode over rows kept top first.
	static void cull(uint32_t mode)
	{
		// The projection flips y, which reverses the winding on screen. Clockwise faces, the front
		// ones when Direct3D culls counter-clockwise, therefore arrive counter-clockwise and
		// GL_CCW is front.
		if (mode == D3DCULL_NONE)
		{
			glDisable(GL_CULL_FACE);
			return;
		}
		glEnable(GL_CULL_FACE);
		glFrontFace(mode == D3DCULL_CW ? GL_CW : GL_CCW);
		glCullFace(GL_BACK);
	}

	// Sets up the active texture unit: colour is arg0 combined with arg1 and then multiplied by
	// scale, while alpha is copied from alphaSource alone.
	static void combine(GLenum rgb, GLenum arg0, GLenum arg1, GLenum alphaSource, float scale)
	{
		glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
		glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, rgb);
		glTexEnvi(GL_TEXTURE_ENV, GL_SRC0_RGB, arg0);
		glTexEnvi(GL_TEXTURE_ENV, GL_SRC1_RGB, arg1);
		glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_REPLACE);
		glTexEnvi(GL_TEXTURE_ENV, GL_SRC0_ALPHA, alphaSource);
		glTexEnvf(GL_TEXTURE_ENV, GL_RGB_SCALE, scale);
	}

	// Sets each state a scenery group depends on, since the draw before it may have been a ball
	// with blending and a second texture.
	void scenery(const CBareMesh::CGroup &g)
	{
		glDisable(GL_BLEND);
		glDepthMask(g.DepthWrite ? GL_TRUE : GL_FALSE);
		cull(g.Cull);
		glActiveTexture(GL_TEXTURE1);
		glDisable(GL_TEXTURE_2D);
		glActiveTexture(GL_TEXTURE0);
		glEnable(GL_TEXTURE_2D);
		glBindTexture(GL_TEXTURE_2D, texture(g.Texture));
		// Wrapping is stored in the texture object and not in the unit. Groups sharing a texture
		// may want different modes, so it is set at each draw.
		const GLint wrap = g.Clamp ? GL_CLAMP_TO_EDGE : GL_REPEAT;
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
		const GLenum op = g.ColorOp == D3DTOP_ADD ? GL_ADD : GL_MODULATE;
		// The factor 2 is what sets MODULATE2X apart: a texture value of 0.5 times a vertex colour
		// of 0.5 gives 0.25, doubled to 0.5.
		combine(op, GL_TEXTURE, GL_PRIMARY_COLOR, GL_PRIMARY_COLOR, g.ColorOp == D3DTOP_MODULATE2X ? 2.0f : 1.0f);
	}

	// Unit 0 multiplies the sphere texture by the player's colour, whose alpha alone drives the
	// blending. For the outside, unit 1 adds the reflection on top; for the inside it is switched
	// off.
	void player(const CBareDraw &d, GLuint sphere, GLuint reflection)
	{
		glEnable(GL_BLEND);
		glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
		glBlendEquation(GL_FUNC_ADD);
		glDepthMask(GL_TRUE);
		cull(d.Kind == KindPlayerBack ? D3DCULL_CW : D3DCULL_CCW);
		// Unpacks 0xAARRGGBB into GL's R, G, B, A order: 0x80ff0000 becomes (1, 0, 0, 0.502).
		const float factor[4] = {float((d.Factor >> 16) & 0xff) / 255, float((d.Factor >> 8) & 0xff) / 255,
		                         float(d.Factor & 0xff) / 255, float(d.Factor >> 24) / 255};
		glActiveTexture(GL_TEXTURE0);
		glEnable(GL_TEXTURE_2D);
		glBindTexture(GL_TEXTURE_2D, sphere);
		glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, factor);
		combine(GL_MODULATE, GL_TEXTURE, GL_CONSTANT, GL_CONSTANT, 1.0f);
		glActiveTexture(GL_TEXTURE1);
		if (d.Kind == KindPlayerFront)
		{
			glEnable(GL_TEXTURE_2D);
			glBindTexture(GL_TEXTURE_2D, reflection);
			glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
			glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
			// The reflection vector is computed from the eye-space position and normal, so these
			// coordinates replace any from the vertex buffer on this unit.
			for (GLenum c : {GL_S, GL_T, GL_R})
				glTexGeni(c, GL_TEXTURE_GEN_MODE, GL_REFLECTION_MAP);
			glEnable(GL_TEXTURE_GEN_S);
			glEnable(GL_TEXTURE_GEN_T);
			glEnable(GL_TEXTURE_GEN_R);
			// The last four numbers are the translation. A reflection component of -1 maps to 0, 0
			// to 0.5 and 1 to 1, so the vector's x and y span the whole texture.
			const float m[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1};
			glMatrixMode(GL_TEXTURE);
			glLoadMatrixf(m);
			glMatrixMode(GL_MODELVIEW);
			// Alpha comes from unit 0, so the reflection brightens the ball without changing how
			// much shows through it.
			combine(GL_ADD, GL_PREVIOUS, GL_TEXTURE, GL_PREVIOUS, 1.0f);
		}
		else
			glDisable(GL_TEXTURE_2D);
		glActiveTexture(GL_TEXTURE0);
	}

	SDL_Window *m_Window = nullptr;
	SDL_GLContext m_Context = nullptr;
	std::map<std::string, GLuint> m_Textures;
};

// Takes a copy because sorting reorders it. Five values give the third smallest; an even count
// gives the upper of the middle two, so four values also give the third. An empty list gives 0.
double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

// Builds the client's scene, captures it once as a flat list of draws, then times both ways of
// drawing it. The capture must follow loading and placing, because it copies buffers, materials
// and world matrices as they are at that moment.
int main(int argc, char **argv)
{
	// atoi gives 0 for text that is not a number, so such an argument counts as 1.
	const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
	const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
	setClientConfig(CClientConfig());
	CDirFileSystem data;
	if (!data.setRoot("data/", ""))
	{
		std::fprintf(stderr, "run from the build directory: no data/ here\n");
		return 1;
	}
	CFileSystemList::add(&data, 0);
	if (!CRenderer::create() || !g_renderer->initDirect3D() ||
	    !g_renderer->openWindow(Width, Height, 32, WINDOW_HIDDEN, false, DEVICE_D24S8, nullptr, 60))
	{
		std::fprintf(stderr, "no renderer\n");
		return 1;
	}
	CMatrix4x4 projection;
	projection.setPerspective(3.1415927f * 0.5f, 1.3333334f, 0.1f, 10000.0f);
	g_renderer->setTransformRaw(D3DTS_PROJECTION, projection);
	CWorld world;
	CSkyBox sky;
	world.loadSharedMeshes();
	sky.load();
	world.loadDisplayLevel("phyBox.ovm");

	// The sixteen start points, every other ball open.
	std::vector<std::unique_ptr<CPlayer>> players;
	// Two rows of eight balls, 3 apart from x = -10.5 to 10.5. Ball 9, for example, has i % 8 = 1
	// and stands at x = -7.5, y = 42.
	for (int i = 0; i < 16; ++i)
	{
		players.emplace_back(new CPlayer());
		CPlayer *p = players.back().get();
		p->Id = uint8(i + 1);
		p->Open = i % 2 == 1;
		p->setColors(playerColor(p->Id), playerColor(p->Id));
		p->getMatrix().rotateZ(0.4f * float(i));
		p->getMatrix().setPos(CVector3(-10.5f + 3.0f * float(i % 8), i < 8 ? 38.0f : 42.0f, 19.5f));
		world.addPlayer(p);
	}
	CTransform camera;
	camera.lookAt(CVector3(0, 24, 28), CVector3(0, 40, 19.5f), CVector3(0, 0, 1));

	// The bare program's copy of the frame, captured from the loaded scene
	// in the world's draw order.
	world.updatePlayers(0);
	// Places the sky before its transform is copied into the draw list below.
	sky.update(0, camera);
	std::vector<std::unique_ptr<CBareMesh>> meshes;
	std::vector<CBareDraw> draws;
	std::map<CMesh *, const CBareMesh *> captured;
	// Copies a mesh the first time it is met and reuses that copy for later draws. The returned
	// pointers stay valid while meshes grows, because the vector moves the unique_ptrs and not the
	// objects they own.
	auto meshOf = [&](CMesh *mesh)
	{
		auto it = captured.find(mesh);
		if (it != captured.end())
			return it->second;
		meshes.push_back(capture(*mesh));
		return captured[mesh] = meshes.back().get();
	};
	draws.push_back({meshOf(&sky.getMesh()), worldMatrix(sky.getTransform()), KindScenery, 0});
	for (CNode *root : {&world.getLevel(), &world.getRamp()})
	{
		// Walks the tree breadth first, taking nodes from the front and adding their children at
		// the back. Nodes whose object is not a mesh add no draw, but their children are still
		// visited.
		std::vector<CNode *> todo = {root};
		while (!todo.empty())
		{
			CNode *n = todo.front();
			todo.erase(todo.begin());
			if (CMesh *m = dynamic_cast<CMesh *>(n->getObject()))
				draws.push_back({meshOf(m), worldMatrix(n->getWorld()), KindScenery, 0});
			for (size_t i = 0; i < n->childCount(); ++i)
				todo.push_back(n->getChild(i));
		}
	}
	// Insides, boxes, then outsides. Sixteen balls give 32 + 16 + 32 = 80 draws, as a ball's shell
	// has two parts, each in its own colour.
	for (int pass = 0; pass < 3; ++pass)
		for (auto &p : players)
		{
			const CMat w = worldMatrix(p->getMatrix());
			if (pass == 1)
			{
				// The box carries its own materials, so it is drawn from its groups' states like
				// scenery.
				draws.push_back({meshOf(PlayerMeshes[PlayerMeshBox]), w, KindScenery, 0});
				continue;
			}
			TKind kind = pass == 0 ? KindPlayerBack : KindPlayerFront;
			draws.push_back(
			    {meshOf(PlayerMeshes[p->isOpen() ? PlayerMeshOpen1 : PlayerMeshClose1]), w, kind, p->getColor1()});
			draws.push_back(
			    {meshOf(PlayerMeshes[p->isOpen() ? PlayerMeshOpen2 : PlayerMeshClose2]), w, kind, p->getColor2()});
		}
	// Count holds primitives, so the sum is the number of triangles whichever primitive type a
	// group uses.
	size_t triangles = 0;
	for (const CBareDraw &d : draws)
		for (const auto &g : d.Mesh->Groups)
			triangles += g.Count;

	CBareGl bare;
	if (!bare.open())
	{
		std::fprintf(stderr, "no bare GL window: %s\n", SDL_GetError());
		return 1;
	}
	// Loaded here, while the bare context is still current from open().
	const GLuint sphere = bare.texture("ptexsphere.png");
	const GLuint reflection = bare.texture("ptexspec.png");
	const CMat view = viewMatrix(camera), glProjection = projectionMatrix();

	// Where the client's frame goes, over every frame run (warm-up included).
	struct
	{
		// Sums in milliseconds, divided by Frames when printed.
		double Draw = 0, Present = 0, Finish = 0;
		int Frames = 0;
	} split;
	auto clientFrame = [&]
	{
		world.updatePlayers(1.0 / 60);
		sky.update(1.0f / 60, camera);
		g_renderer->setMatrix(D3DTS_VIEW, camera);
		g_renderer->clearColor(0, 0, 0);
		g_renderer->clearZ(1.0f);
		// Starts after the updates and the clears, so the three parts printed later do not add up
		// to the whole client frame.
		const auto start = Clock::now();
		g_renderer->beginScene();
		sky.draw();
		world.draw();
		g_renderer->endScene();
		const auto drawn = Clock::now();
		g_renderer->present();
		const auto presented = Clock::now();
		glFinish();
		split.Draw += std::chrono::duration<double, std::milli>(drawn - start).count();
		split.Present += std::chrono::duration<double, std::milli>(presented - drawn).count();
		split.Finish += std::chrono::duration<double, std::milli>(Clock::now() - presented).count();
		++split.Frames;
	};
	// The draw list stays as captured, so the bare side does no scene updates; it only multiplies
	// the matrices and issues the draws.
	auto bareFrame = [&] { bare.frame(draws, view, glProjection, sphere, reflection); };

	// With VORLIX_BENCH_DUMP set, the bare frame is written as a binary PPM
	// there, to compare with the client's picture by eye.
	if (const char *dump = std::getenv("VORLIX_BENCH_DUMP"))
	{
		bare.frame(draws, view, glProjection, sphere, reflection, false);
		std::vector<uint8_t> rgb(size_t(Width) * Height * 3);
		glReadBuffer(GL_BACK);
		glPixelStorei(GL_PACK_ALIGNMENT, 1);
		// GL returns the bottom row first. The projection has flipped y, so that row is the top of
		// the picture and the file needs no turning over.
		glReadPixels(0, 0, Width, Height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
		if (FILE *f = std::fopen(dump, "wb"))
		{
			std::fprintf(f, "P6\n%d %d\n255\n", Width, Height);
			std::fwrite(rgb.data(), 1, rgb.size(), f);
			std::fclose(f);
		}
	}

	// A warm-up round of each, then the measured rounds alternating.
	std::vector<double> client, plain;
	// Round -1 is timed but not stored. First-use work such as loading the scenery textures falls
	// there, or in the dump frame when one is asked for.
	for (int r = -1; r < rounds; ++r)
	{
		// Running both sides in each round spreads slow changes in the machine's speed over the
		// two results.
		for (int side = 0; side < 2; ++side)
		{
			auto start = Clock::now();
			for (int f = 0; f < frames; ++f)
				side == 0 ? clientFrame() : bareFrame();
			// The mean over one round: 40 frames in 80 ms count as 2 ms.
			double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / frames;
			if (r >= 0)
				(side == 0 ? client : plain).push_back(ms);
		}
	}
	const double c = median(client), b = median(plain);
	std::printf("draws per frame: %zu, triangles: %zu, %d players, %dx%d\n", draws.size(), triangles, 16, Width,
	            Height);
	std::printf("client frame: %.3f ms (median of %d rounds of %d frames)\n", c, rounds, frames);
	if (split.Frames > 0)
		std::printf("  of which: draws %.3f ms, present %.3f ms, glFinish %.3f ms (means)\n", split.Draw / split.Frames,
		            split.Present / split.Frames, split.Finish / split.Frames);
	std::printf("bare GL frame: %.3f ms\n", b);
	std::printf("ratio client / bare: %.3f (aim: within 1.5)\n", b > 0 ? c / b : 0.0);
	bare.close();
	// The world still lists these players, but it is not used again and _Exit runs no destructors.
	players.clear();
	releaseSharedMeshes();
	std::fflush(nullptr);
	// The scene lives until the end, as in the client.
	std::_Exit(0);
}
