/*
 * Turns the device's stored render, stage and transform states into fixed-function GL state before
 * a draw. Each apply function writes its settings out in full instead of tracking changes, because
 * GL state persists from one draw to the next. Small lookup helpers map D3D enum values to GL
 * ones, and the validators test single state values. Features with no GL counterpart here are
 * reported once through logOnce, and the draw goes on with the nearest form. The functions need a
 * current context and loaded entry points, and applyStages leaves texture unit 0 and the modelview
 * matrix selected.
 */
#include "gl_pipeline.h"

#include "gl_matrix.h"
#include "platform/failure_log.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace platform
{
namespace d3d8
{
namespace
{

// Float states are stored as raw DWORD bits, so 0x3F800000 must become 1.0 and not 1065353216.0.
// Copying the bytes avoids the undefined behaviour of a pointer cast.
float asFloat(DWORD bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof(f));
    return f;
}

// Unpacks ARGB into GL's RGBA order: 0x80FF0000 becomes 1, 0, 0 and about 0.502.
void colorOf(DWORD argb, float out[4])
{
    out[0] = float((argb >> 16) & 0xFF) / 255.0f;
    out[1] = float((argb >> 8) & 0xFF) / 255.0f;
    out[2] = float(argb & 0xFF) / 255.0f;
    out[3] = float(argb >> 24) / 255.0f;
}

bool inRange(DWORD v, DWORD lo, DWORD hi)
{
    return v >= lo && v <= hi;
}

GLenum compareFunc(DWORD f)
{
    // D3D comparisons count from 1, so slot 0 is padding: D3DCMP_LESS is 2 and finds GL_LESS.
    // Larger values than the table holds pass always.
    static const GLenum table[] = {GL_NEVER,   GL_NEVER,    GL_LESS,   GL_EQUAL, GL_LEQUAL,
                                   GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
    return f < 9 ? table[f] : GL_ALWAYS;
}

GLenum blendFactor(DWORD f)
{
    switch (f)
    {
        case D3DBLEND_ZERO:
            return GL_ZERO;
        case D3DBLEND_ONE:
            return GL_ONE;
        case D3DBLEND_SRCCOLOR:
            return GL_SRC_COLOR;
        case D3DBLEND_INVSRCCOLOR:
            return GL_ONE_MINUS_SRC_COLOR;
        case D3DBLEND_SRCALPHA:
            return GL_SRC_ALPHA;
        case D3DBLEND_INVSRCALPHA:
            return GL_ONE_MINUS_SRC_ALPHA;
        case D3DBLEND_DESTALPHA:
            return GL_DST_ALPHA;
        case D3DBLEND_INVDESTALPHA:
            return GL_ONE_MINUS_DST_ALPHA;
        case D3DBLEND_DESTCOLOR:
            return GL_DST_COLOR;
        case D3DBLEND_INVDESTCOLOR:
            return GL_ONE_MINUS_DST_COLOR;
        case D3DBLEND_SRCALPHASAT:
            return GL_SRC_ALPHA_SATURATE;
        // The two BOTH factors also end here; applyRenderStates replaces both factors when the
        // source state holds one of them.
        default:
            return GL_ONE;
    }
}

GLenum stencilOp(DWORD op)
{
    switch (op)
    {
        case D3DSTENCILOP_ZERO:
            return GL_ZERO;
        case D3DSTENCILOP_REPLACE:
            return GL_REPLACE;
        // The names cross over: GL_INCR clamps at the maximum like D3D's INCRSAT, while D3D's
        // plain INCR wraps and needs GL_INCR_WRAP. The decrements follow the same pattern.
        case D3DSTENCILOP_INCRSAT:
            return GL_INCR;
        case D3DSTENCILOP_DECRSAT:
            return GL_DECR;
        case D3DSTENCILOP_INVERT:
            return GL_INVERT;
        case D3DSTENCILOP_INCR:
            return GL_INCR_WRAP;
        case D3DSTENCILOP_DECR:
            return GL_DECR_WRAP;
        default:
            return GL_KEEP;
    }
}

void enable(GLenum cap, bool on)
{
    if (on)
        glEnable(cap);
    else
        glDisable(cap);
}

// A combiner argument: source and operand for a colour or an alpha slot.
void argument(DWORD arg, bool alpha, GLenum& source, GLenum& operand)
{
    // The low four bits name the register; the bits above are modifiers, handled after the switch.
    switch (arg & 0x0F)
    {
        case D3DTA_DIFFUSE:
            source = GL_PRIMARY_COLOR;
            break;
        case D3DTA_CURRENT:
            // On the first stage GL_PREVIOUS is the primary colour, which matches D3D, where the
            // current register starts out as the diffuse colour.
            source = GL_PREVIOUS;
            break;
        case D3DTA_TEXTURE:
            source = GL_TEXTURE;
            break;
        case D3DTA_TFACTOR:
            source = GL_CONSTANT;
            break;
        case D3DTA_SPECULAR:
            logOnce("arg-specular",
                    "the specular colour as a stage argument reads the diffuse one");
            source = GL_PRIMARY_COLOR;
            break;
        default:
            logOnce("arg-temp", "the temporary register as a stage argument reads the current one");
            source = GL_PREVIOUS;
            break;
    }
    // Complement reads one minus the value. An alpha slot can only read alpha, and replicate makes
    // a colour slot do so too, spreading alpha over all three channels.
    const bool complement = (arg & D3DTA_COMPLEMENT) != 0;
    if (alpha || (arg & D3DTA_ALPHAREPLICATE))
        operand = complement ? GL_ONE_MINUS_SRC_ALPHA : GL_SRC_ALPHA;
    else
        operand = complement ? GL_ONE_MINUS_SRC_COLOR : GL_SRC_COLOR;
}

// One half (colour or alpha) of a stage's combiner.
void combine(DWORD op, DWORD arg0, DWORD arg1, DWORD arg2, bool alpha)
{
    const GLenum combineName = alpha ? GL_COMBINE_ALPHA : GL_COMBINE_RGB;
    const GLenum scaleName = alpha ? GL_ALPHA_SCALE : GL_RGB_SCALE;
    const GLenum sources[3] = {alpha ? GLenum(GL_SOURCE0_ALPHA) : GLenum(GL_SOURCE0_RGB),
                               alpha ? GLenum(GL_SOURCE1_ALPHA) : GLenum(GL_SOURCE1_RGB),
                               alpha ? GLenum(GL_SOURCE2_ALPHA) : GLenum(GL_SOURCE2_RGB)};
    const GLenum operands[3] = {alpha ? GLenum(GL_OPERAND0_ALPHA) : GLenum(GL_OPERAND0_RGB),
                                alpha ? GLenum(GL_OPERAND1_ALPHA) : GLenum(GL_OPERAND1_RGB),
                                alpha ? GLenum(GL_OPERAND2_ALPHA) : GLenum(GL_OPERAND2_RGB)};
    // The defaults describe MODULATE of the first two arguments, so each case below states just
    // what differs. The default case also draws as this.
    GLenum mode = GL_MODULATE;
    float scale = 1.0f;
    DWORD args[3] = {arg1, arg2, D3DTA_CURRENT};
    switch (op)
    {
        case D3DTOP_DISABLE: // alpha only: the current alpha passes through
            mode = GL_REPLACE;
            args[0] = D3DTA_CURRENT;
            break;
        case D3DTOP_SELECTARG1:
            mode = GL_REPLACE;
            break;
        case D3DTOP_SELECTARG2:
            mode = GL_REPLACE;
            args[0] = arg2;
            break;
        case D3DTOP_MODULATE:
            break;
        case D3DTOP_MODULATE2X:
            scale = 2.0f;
            break;
        case D3DTOP_MODULATE4X:
            scale = 4.0f;
            break;
        case D3DTOP_ADD:
            mode = GL_ADD;
            break;
        case D3DTOP_ADDSIGNED:
            mode = GL_ADD_SIGNED;
            break;
        case D3DTOP_ADDSIGNED2X:
            mode = GL_ADD_SIGNED;
            scale = 2.0f;
            break;
        case D3DTOP_SUBTRACT:
            mode = GL_SUBTRACT;
            break;
        // GL_INTERPOLATE computes first * third + second * (1 - third), so the blend operations
        // differ only in whose alpha goes into the third slot.
        case D3DTOP_BLENDDIFFUSEALPHA:
            mode = GL_INTERPOLATE;
            args[2] = D3DTA_DIFFUSE | D3DTA_ALPHAREPLICATE;
            break;
        case D3DTOP_BLENDTEXTUREALPHA:
            mode = GL_INTERPOLATE;
            args[2] = D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE;
            break;
        case D3DTOP_BLENDFACTORALPHA:
            mode = GL_INTERPOLATE;
            args[2] = D3DTA_TFACTOR | D3DTA_ALPHAREPLICATE;
            break;
        case D3DTOP_BLENDCURRENTALPHA:
            mode = GL_INTERPOLATE;
            args[2] = D3DTA_CURRENT | D3DTA_ALPHAREPLICATE;
            break;
        case D3DTOP_DOTPRODUCT3:
            // GL_DOT3_RGBA writes the dot product to alpha as well, which is why applyStages skips
            // the alpha half for this operation. The alpha combiner has no dot product mode, hence
            // the modulate.
            mode = alpha ? GL_MODULATE : GL_DOT3_RGBA;
            break;
        case D3DTOP_LERP:
            mode = GL_INTERPOLATE;
            // D3D's arg0 is the weight: 0.25 there with arg1 at 1 and arg2 at 0 gives 0.25.
            args[2] = arg0;
            break;
        default:
            logOnce(alpha ? "alpha-op" : "color-op",
                    "a stage operation without a GL form is drawn as MODULATE");
            break;
    }
    glTexEnvi(GL_TEXTURE_ENV, combineName, GLint(mode));
    // Written even when it is 1, or a MODULATE2X from an earlier draw would go on doubling this
    // stage.
    glTexEnvf(GL_TEXTURE_ENV, scaleName, scale);
    // All three slots are set whatever the mode; modes with fewer arguments ignore the rest.
    for (int i = 0; i < 3; ++i)
    {
        GLenum source;
        GLenum operand;
        argument(args[i], alpha, source, operand);
        glTexEnvi(GL_TEXTURE_ENV, sources[i], GLint(source));
        glTexEnvi(GL_TEXTURE_ENV, operands[i], GLint(operand));
    }
}

GLint addressMode(DWORD mode)
{
    switch (mode)
    {
        case D3DTADDRESS_MIRROR:
            return GL_MIRRORED_REPEAT;
        case D3DTADDRESS_CLAMP:
            return GL_CLAMP_TO_EDGE;
        case D3DTADDRESS_BORDER:
            return GL_CLAMP_TO_BORDER;
        case D3DTADDRESS_MIRRORONCE:
            return GL_MIRROR_CLAMP_TO_EDGE;
        default:
            return GL_REPEAT;
    }
}

// Rewrites the whole sampler object from the stage's states. Levels is the texture's mip count and
// decides whether mip filtering is used.
void applySampler(const GlFunctions& gl, GLuint sampler, const DWORD* st, UINT levels)
{
    gl.samplerParameteri(sampler, GL_TEXTURE_WRAP_S, addressMode(st[D3DTSS_ADDRESSU]));
    gl.samplerParameteri(sampler, GL_TEXTURE_WRAP_T, addressMode(st[D3DTSS_ADDRESSV]));
    gl.samplerParameteri(sampler, GL_TEXTURE_WRAP_R, addressMode(st[D3DTSS_ADDRESSW]));
    float border[4];
    colorOf(st[D3DTSS_BORDERCOLOR], border);
    gl.samplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, border);
    // Filter values from LINEAR upward, anisotropic included, count as linear.
    const bool magLinear = st[D3DTSS_MAGFILTER] >= D3DTEXF_LINEAR;
    const bool minLinear = st[D3DTSS_MINFILTER] >= D3DTEXF_LINEAR;
    gl.samplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
    // D3D keeps the minify and mip filters apart while GL joins them in one enum: linear minify
    // with point mip becomes GL_LINEAR_MIPMAP_NEAREST.
    GLint minFilter = minLinear ? GL_LINEAR : GL_NEAREST;
    // Mip filtering needs more than one level to mean anything.
    if (levels > 1 && st[D3DTSS_MIPFILTER] == D3DTEXF_POINT)
        minFilter = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    else if (levels > 1 && st[D3DTSS_MIPFILTER] >= D3DTEXF_LINEAR)
        minFilter = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    gl.samplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, minFilter);
    gl.samplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, asFloat(st[D3DTSS_MIPMAPLODBIAS]));
}

void setTexGen(GLenum coord, GLint mode)
{
    glTexGeni(coord, GL_TEXTURE_GEN_MODE, mode);
}

} // namespace

void logOnce(const char* key, const char* what)
{
    // Shared by all callers for the life of the process. Only the key decides, so messages with
    // one key print just the first; without this, a state set on each draw would flood stderr.
    static std::set<std::string> seen;
    if (!seen.insert(key).second)
        return;
    std::fprintf(stderr, "Direct3D over GL: %s\n", what);
}

void logGlFailure(const std::string& call, const std::string& reason)
{
    logFailure("Direct3D over GL", call, reason);
}

std::string glErrorText(GLenum error)
{
    // The longest text, with eight hex digits, is 19 characters and fits with its terminator.
    // 0x0502 reads as GL error 0x0502.
    char text[32];
    std::snprintf(text, sizeof text, "GL error 0x%04X", unsigned(error));
    return text;
}

bool validRenderStateValue(uint32_t state, DWORD v)
{
    // Checks just the states listed here. Any other state accepts all values, including the float
    // states, whose bits have no enum range.
    switch (state)
    {
        case D3DRS_ZENABLE:
            return v <= D3DZB_USEW;
        case D3DRS_FILLMODE:
            return inRange(v, D3DFILL_POINT, D3DFILL_SOLID);
        case D3DRS_SHADEMODE:
            return inRange(v, D3DSHADE_FLAT, D3DSHADE_GOURAUD);
        case D3DRS_CULLMODE:
            return inRange(v, D3DCULL_NONE, D3DCULL_CCW);
        case D3DRS_ZFUNC:
        case D3DRS_ALPHAFUNC:
        case D3DRS_STENCILFUNC:
            return inRange(v, D3DCMP_NEVER, D3DCMP_ALWAYS);
        case D3DRS_SRCBLEND:
        case D3DRS_DESTBLEND:
            return inRange(v, D3DBLEND_ZERO, D3DBLEND_BOTHINVSRCALPHA);
        case D3DRS_BLENDOP:
            return inRange(v, D3DBLENDOP_ADD, D3DBLENDOP_MAX);
        case D3DRS_FOGTABLEMODE:
        case D3DRS_FOGVERTEXMODE:
            return v <= D3DFOG_LINEAR;
        case D3DRS_STENCILFAIL:
        case D3DRS_STENCILZFAIL:
        case D3DRS_STENCILPASS:
            return inRange(v, D3DSTENCILOP_KEEP, D3DSTENCILOP_DECR);
        case D3DRS_DIFFUSEMATERIALSOURCE:
        case D3DRS_SPECULARMATERIALSOURCE:
        case D3DRS_AMBIENTMATERIALSOURCE:
        case D3DRS_EMISSIVEMATERIALSOURCE:
            return v <= D3DMCS_COLOR2;
        case D3DRS_VERTEXBLEND:
            return v <= 3 || v == 255;
        case D3DRS_ALPHAREF:
            return v <= 0xFF;
        default:
            return true;
    }
}

bool validStageStateValue(uint32_t type, DWORD v)
{
    switch (type)
    {
        case D3DTSS_COLOROP:
        case D3DTSS_ALPHAOP:
            return inRange(v, D3DTOP_DISABLE, D3DTOP_LERP);
        case D3DTSS_COLORARG0:
        case D3DTSS_COLORARG1:
        case D3DTSS_COLORARG2:
        case D3DTSS_ALPHAARG0:
        case D3DTSS_ALPHAARG1:
        case D3DTSS_ALPHAARG2:
        case D3DTSS_RESULTARG:
            // No bits may be set above the modifiers, and the register must exist: 0x12, the
            // complemented texture, passes, while 0x06 fails because it lies past D3DTA_TEMP.
            return (v & ~DWORD(0x3F)) == 0 && (v & 0x0F) <= D3DTA_TEMP;
        case D3DTSS_ADDRESSU:
        case D3DTSS_ADDRESSV:
        case D3DTSS_ADDRESSW:
            return inRange(v, D3DTADDRESS_WRAP, D3DTADDRESS_MIRRORONCE);
        case D3DTSS_MAGFILTER:
        case D3DTSS_MINFILTER:
        case D3DTSS_MIPFILTER:
            return v <= D3DTEXF_ANISOTROPIC;
        // Two fields in one value: the low half is a coordinate set, the high half a generation
        // mode. 0x00020001 is set 1 with camera-space position.
        case D3DTSS_TEXCOORDINDEX:
            return (v & 0xFFFF) < D3D_MAX_TEXTURE_STAGES &&
                   (v >> 16) <= (D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR >> 16);
        case D3DTSS_TEXTURETRANSFORMFLAGS:
            // The projected flag is removed first, so it may go with any count up to 4.
            return (v & ~DWORD(D3DTTFF_PROJECTED)) <= D3DTTFF_COUNT4;
        default:
            return true;
    }
}

void applyRenderStates(const GlFunctions& gl, const DeviceStates& states, bool pretransformed)
{
    const DWORD* r = states.render;

    // Both the Z and the W buffer setting give an ordinary depth test.
    enable(GL_DEPTH_TEST, r[D3DRS_ZENABLE] != D3DZB_FALSE);
    glDepthFunc(compareFunc(r[D3DRS_ZFUNC]));
    // Pre-transformed vertices sit on the far plane (z = 1), which the
    // device draws with clipping off and GL would clip.
    enable(GL_DEPTH_CLAMP, pretransformed);
    const DWORD bias = r[D3DRS_ZBIAS];
    enable(GL_POLYGON_OFFSET_FILL, bias != 0);
    // A higher D3D bias means closer to the viewer, hence the minus sign: bias 2 pulls the depth
    // forward by two of GL's smallest depth units. The zero factor leaves the slope out.
    glPolygonOffset(0.0f, -float(bias));

    enable(GL_BLEND, r[D3DRS_ALPHABLENDENABLE] != 0);
    GLenum src = blendFactor(r[D3DRS_SRCBLEND]);
    GLenum dst = blendFactor(r[D3DRS_DESTBLEND]);
    // The BOTH values set the two factors at once and override whatever the destination state
    // says.
    if (r[D3DRS_SRCBLEND] == D3DBLEND_BOTHSRCALPHA)
    {
        src = GL_SRC_ALPHA;
        dst = GL_ONE_MINUS_SRC_ALPHA;
    }
    else if (r[D3DRS_SRCBLEND] == D3DBLEND_BOTHINVSRCALPHA)
    {
        src = GL_ONE_MINUS_SRC_ALPHA;
        dst = GL_SRC_ALPHA;
    }
    glBlendFunc(src, dst);
    static const GLenum ops[] = {
        GL_FUNC_ADD, GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX};
    // The operations count from 1, so slot 0 is padding, and values past the table fall back to
    // adding.
    gl.blendEquation(r[D3DRS_BLENDOP] < 6 ? ops[r[D3DRS_BLENDOP]] : GL_FUNC_ADD);

    enable(GL_ALPHA_TEST, r[D3DRS_ALPHATESTENABLE] != 0);
    glAlphaFunc(compareFunc(r[D3DRS_ALPHAFUNC]), float(r[D3DRS_ALPHAREF] & 0xFF) / 255.0f);

    // CCW culling keeps what is clockwise on the device's screen; in the
    // buffer, whose rows run the other way, that is counter-clockwise.
    switch (r[D3DRS_CULLMODE])
    {
        case D3DCULL_CW:
            glEnable(GL_CULL_FACE);
            glFrontFace(GL_CW);
            glCullFace(GL_BACK);
            break;
        case D3DCULL_CCW:
            glEnable(GL_CULL_FACE);
            glFrontFace(GL_CCW);
            glCullFace(GL_BACK);
            break;
        default:
            glDisable(GL_CULL_FACE);
            break;
    }

    // Slot 0 is padding here too, and out-of-range modes are filled solid.
    static const GLenum fills[] = {GL_FILL, GL_POINT, GL_LINE, GL_FILL};
    glPolygonMode(GL_FRONT_AND_BACK, fills[r[D3DRS_FILLMODE] < 4 ? r[D3DRS_FILLMODE] : 3]);
    glShadeModel(r[D3DRS_SHADEMODE] == D3DSHADE_FLAT ? GL_FLAT : GL_SMOOTH);
    // Flat shading in D3D takes its colour from a primitive's first vertex, but GL's default is
    // the last one.
    gl.provokingVertex(GL_FIRST_VERTEX_CONVENTION);
    enable(GL_DITHER, r[D3DRS_DITHERENABLE] != 0);
    enable(GL_NORMALIZE, r[D3DRS_NORMALIZENORMALS] != 0);
    const float pointSize = asFloat(r[D3DRS_POINTSIZE]);
    // Written so that a NaN fails the first comparison and ends up as 1, along with zero, negative
    // sizes and those of 256 or more.
    glPointSize(pointSize > 0.0f && pointSize < 256.0f ? pointSize : 1.0f);

    enable(GL_STENCIL_TEST, r[D3DRS_STENCILENABLE] != 0);
    glStencilFunc(compareFunc(r[D3DRS_STENCILFUNC]), GLint(r[D3DRS_STENCILREF] & 0xFF),
                  GLuint(r[D3DRS_STENCILMASK]));
    glStencilOp(stencilOp(r[D3DRS_STENCILFAIL]), stencilOp(r[D3DRS_STENCILZFAIL]),
                stencilOp(r[D3DRS_STENCILPASS]));

    // Pixel fog when a table mode is set, else vertex fog; both by depth.
    const DWORD fogMode =
        r[D3DRS_FOGTABLEMODE] != D3DFOG_NONE ? r[D3DRS_FOGTABLEMODE] : r[D3DRS_FOGVERTEXMODE];
    // Pre-transformed vertices get no fog here, since their matrices give no eye-space depth to
    // compute it from.
    enable(GL_FOG, r[D3DRS_FOGENABLE] != 0 && fogMode != D3DFOG_NONE && !pretransformed);
    static const GLint fogModes[] = {GL_LINEAR, GL_EXP, GL_EXP2, GL_LINEAR};
    // With fog off the mode can be NONE; slot 0 then still gives GL a legal enum.
    glFogi(GL_FOG_MODE, fogModes[fogMode < 4 ? fogMode : 3]);
    glFogf(GL_FOG_START, asFloat(r[D3DRS_FOGSTART]));
    glFogf(GL_FOG_END, asFloat(r[D3DRS_FOGEND]));
    glFogf(GL_FOG_DENSITY, asFloat(r[D3DRS_FOGDENSITY]));
    float fogColor[4];
    colorOf(r[D3DRS_FOGCOLOR], fogColor);
    glFogfv(GL_FOG_COLOR, fogColor);

    // The eight states are consecutive and share one log key, so several wrapped stages produce a
    // single message.
    for (uint32_t w = D3DRS_WRAP0; w <= D3DRS_WRAP7; ++w)
        if (r[w] != 0)
            logOnce("wrap", "texture coordinate wrapping (WRAP0 to WRAP7) is not drawn");
    if (r[D3DRS_LINEPATTERN] != 0)
        logOnce("linepattern", "line patterns are not drawn");
    if (r[D3DRS_VERTEXBLEND] != D3DVBF_DISABLE)
        logOnce("vertexblend", "vertex blending is not drawn");
    if (r[D3DRS_CLIPPLANEENABLE] != 0)
        logOnce("clipplanes", "user clip planes are not drawn");
}

uint32_t applyStages(const GlFunctions& gl, const DeviceStates& states, const DrawSetup& setup)
{
    float factor[4];
    colorOf(states.render[D3DRS_TEXTUREFACTOR], factor);
    // A disabled stage turns off every stage above it.
    uint32_t active = 0;
    // With MODULATE, DISABLE, MODULATE the count is 1, and the third stage stays off despite its
    // operation. The bound is tested first so a full set of stages does not read past the array.
    while (active < D3D_MAX_TEXTURE_STAGES &&
           states.stage[active][D3DTSS_COLOROP] != D3DTOP_DISABLE)
        ++active;

    // Visits inactive units as well, so that nothing an earlier draw enabled there leaks into this
    // one.
    for (uint32_t u = 0; u < D3D_MAX_TEXTURE_STAGES; ++u)
    {
        gl.activeTexture(GL_TEXTURE0 + u);
        glMatrixMode(GL_TEXTURE);
        // The identity matrix and disabled generation are the baseline that the continue
        // statements further down rely on.
        glLoadIdentity();
        glDisable(GL_TEXTURE_GEN_S);
        glDisable(GL_TEXTURE_GEN_T);
        glDisable(GL_TEXTURE_GEN_R);
        glDisable(GL_TEXTURE_GEN_Q);
        if (u >= active)
        {
            glDisable(GL_TEXTURE_2D);
            gl.bindSampler(u, 0);
            continue;
        }
        const DWORD* st = states.stage[u];
        // A stage without texture reads opaque black.
        const StageTexture& t = setup.textures[u];
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, t.name ? t.name : setup.blackTexture);
        if (t.name)
        {
            const UINT maxLevel = st[D3DTSS_MAXMIPLEVEL];
            // D3DTSS_MAXMIPLEVEL names the most detailed level allowed, which is GL's base level.
            // It is clamped to the last one: 6 on a texture with 4 levels gives 3. It is set on
            // the texture because sampler objects do not hold it.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL,
                            GLint(maxLevel < t.levels ? maxLevel : t.levels - 1));
            applySampler(gl, setup.samplers[u], st, t.levels);
            gl.bindSampler(u, setup.samplers[u]);
        }
        else
        {
            gl.bindSampler(u, 0);
        }

        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
        // The constant colour belongs to the texture unit, so D3D's single texture factor is
        // repeated on each active one.
        glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, factor);
        const DWORD colorOp = st[D3DTSS_COLOROP];
        combine(colorOp, st[D3DTSS_COLORARG0], st[D3DTSS_COLORARG1], st[D3DTSS_COLORARG2], false);
        if (colorOp != D3DTOP_DOTPRODUCT3)
            combine(st[D3DTSS_ALPHAOP], st[D3DTSS_ALPHAARG0], st[D3DTSS_ALPHAARG1],
                    st[D3DTSS_ALPHAARG2], true);

        if (setup.pretransformed)
            continue;
        // Generated coordinates are three-component; the vertex sets two.
        const DWORD generate = st[D3DTSS_TEXCOORDINDEX] & 0xFFFF0000u;
        bool generated = true;
        switch (generate)
        {
            case D3DTSS_TCI_CAMERASPACENORMAL:
                setTexGen(GL_S, GL_NORMAL_MAP);
                setTexGen(GL_T, GL_NORMAL_MAP);
                setTexGen(GL_R, GL_NORMAL_MAP);
                break;
            case D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR:
                setTexGen(GL_S, GL_REFLECTION_MAP);
                setTexGen(GL_T, GL_REFLECTION_MAP);
                setTexGen(GL_R, GL_REFLECTION_MAP);
                break;
            case D3DTSS_TCI_CAMERASPACEPOSITION:
            {
                // Eye planes are taken through the modelview current when set.
                glMatrixMode(GL_MODELVIEW);
                glPushMatrix();
                glLoadIdentity();
                // With the identity modelview, these planes make s, t and r equal to eye x, y and
                // z.
                const float planes[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
                const GLenum coords[3] = {GL_S, GL_T, GL_R};
                for (int i = 0; i < 3; ++i)
                {
                    setTexGen(coords[i], GL_EYE_LINEAR);
                    glTexGenfv(coords[i], GL_EYE_PLANE, planes[i]);
                }
                glPopMatrix();
                // Needed because the matrix load further down must hit the texture matrix and not
                // the modelview.
                glMatrixMode(GL_TEXTURE);
                break;
            }
            default:
                generated = false;
                break;
        }
        if (generated)
        {
            // Q stays ungenerated and so is 1 unless the texture matrix changes it.
            glEnable(GL_TEXTURE_GEN_S);
            glEnable(GL_TEXTURE_GEN_T);
            glEnable(GL_TEXTURE_GEN_R);
        }

        const DWORD flags = st[D3DTSS_TEXTURETRANSFORMFLAGS];
        const DWORD count = flags & 0xFF;
        if (count == D3DTTFF_DISABLE)
            continue;
        // A copy, so the rearranging below does not alter the device's stored transform.
        D3DMATRIX m = setup.transforms[transformSlot(D3DTS_TEXTURE0 + u)];
        // GL's constant 1 sits in the fourth place, so the third and fourth rows trade places: a u
        // offset of 0.25 in _31 moves to _41, where the 1 multiplies it. Generated coordinates
        // have a real third component and keep their rows.
        if (!generated)
        {
            // The device pads two coordinates as (u, v, 1), GL as (s, t, 0, 1).
            for (int c = 0; c < 4; ++c)
            {
                const float t2 = m.m[2][c];
                m.m[2][c] = m.m[3][c];
                m.m[3][c] = t2;
            }
        }
        // GL divides by q: q is the last counted coordinate when projected,
        // else 1.
        for (int row = 0; row < 4; ++row)
        {
            // With a count of 3 the third column is copied into q, so GL divides by the third
            // coordinate; with 4 the column is copied onto itself.
            if ((flags & D3DTTFF_PROJECTED) && count >= 2)
                m.m[row][3] = m.m[row][count - 1];
            else
                m.m[row][3] = row == 3 ? 1.0f : 0.0f;
        }
        glLoadMatrixf(&m.m[0][0]);
    }
    glMatrixMode(GL_MODELVIEW);
    gl.activeTexture(GL_TEXTURE0);
    return active;
}

void applyMatrices(const DrawSetup& setup)
{
    if (setup.pretransformed)
    {
        // Screen pixels to GL, half a pixel over: the device samples pixel i
        // at coordinate i, GL at i + 0.5; depth 0..1 as it is.
        D3DMATRIX p = identityMatrix();
        // Both sizes are divisors below and must not be zero.
        const float w = float(setup.width);
        const float h = float(setup.height);
        p._11 = 2.0f / w;
        p._22 = -2.0f / h;
        p._33 = 2.0f;
        // For width 640, pixel 0 maps to 1/640 - 1, which the viewport turns into 0.5, the centre
        // of GL's first pixel. The vertical terms do the same, and the flip below then puts the
        // top row at GL's row 0.
        p._41 = 1.0f / w - 1.0f;
        p._42 = 1.0f - 1.0f / h;
        // Together with the scale of 2 this takes depth 0 to -1 and depth 1 to 1, which GL's
        // default depth range maps back to 0 and 1.
        p._43 = -1.0f;
        p = topRowFirst(p);
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixf(&p.m[0][0]);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        return;
    }
    // World comes first, then view, and the projection stays separate: GL's eye space is then
    // D3D's camera space, which fog and the generated coordinates depend on.
    const D3DMATRIX modelView = multiply(setup.transforms[transformSlot(D3DTS_WORLD)],
                                         setup.transforms[transformSlot(D3DTS_VIEW)]);
    // The flip is applied last, so it also turns over the half-pixel shift that glProjection adds
    // to y.
    const D3DMATRIX projection = topRowFirst(
        glProjection(setup.transforms[transformSlot(D3DTS_PROJECTION)], setup.width, setup.height));
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(&projection.m[0][0]);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(&modelView.m[0][0]);
}

} // namespace d3d8
} // namespace platform
