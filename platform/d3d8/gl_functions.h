// The GL entry points above 1.1, fetched once a context exists.
#pragma once

#include <SDL.h>
#include <SDL_opengl.h>

#include <type_traits>

namespace platform
{
namespace d3d8
{

// Plain function pointers without initial values: nothing here may be called until load has
// returned true. The pointers are fetched through SDL, so the GL library must be loaded and, on
// some platforms, the context must be current.
struct GlFunctions
{
    PFNGLGENFRAMEBUFFERSPROC genFramebuffers;
    PFNGLDELETEFRAMEBUFFERSPROC deleteFramebuffers;
    PFNGLBINDFRAMEBUFFERPROC bindFramebuffer;
    PFNGLFRAMEBUFFERRENDERBUFFERPROC framebufferRenderbuffer;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC checkFramebufferStatus;
    PFNGLGENRENDERBUFFERSPROC genRenderbuffers;
    PFNGLDELETERENDERBUFFERSPROC deleteRenderbuffers;
    PFNGLBINDRENDERBUFFERPROC bindRenderbuffer;
    PFNGLRENDERBUFFERSTORAGEPROC renderbufferStorage;
    PFNGLBLITFRAMEBUFFERPROC blitFramebuffer;
    PFNGLWINDOWPOS2IPROC windowPos2i;
    PFNGLACTIVETEXTUREPROC activeTexture;
    // The type carries the ARB suffix but load asks for the core name; both have the same
    // signature.
    PFNGLCLIENTACTIVETEXTUREARBPROC clientActiveTexture;
    PFNGLBLENDEQUATIONPROC blendEquation;
    PFNGLSECONDARYCOLORPOINTERPROC secondaryColorPointer;
    // A bound sampler object overrides the texture's own filter and wrap settings, which lets
    // applyStages keep those with the stage instead of the texture.
    PFNGLGENSAMPLERSPROC genSamplers;
    PFNGLDELETESAMPLERSPROC deleteSamplers;
    PFNGLBINDSAMPLERPROC bindSampler;
    PFNGLSAMPLERPARAMETERIPROC samplerParameteri;
    PFNGLSAMPLERPARAMETERFPROC samplerParameterf;
    PFNGLSAMPLERPARAMETERFVPROC samplerParameterfv;
    PFNGLPROVOKINGVERTEXPROC provokingVertex;

    // False when an entry point is missing; missing then names the first.
    bool load(const char** missing = nullptr)
    {
        bool ok = true;
        // Takes the member by reference and derives the cast from its declared type, so a new
        // entry point needs just a member and a get line. Fetching goes on after a failure.
        const auto get = [&ok, missing](auto& fn, const char* name)
        {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(
                SDL_GL_GetProcAddress(name));
            // Tested before ok is updated: ok is still true only at the first failure, so later
            // ones do not overwrite the name. With nothing missing, the caller's pointer is left
            // alone.
            if (ok && fn == nullptr && missing != nullptr)
                *missing = name;
            ok = ok && fn != nullptr;
        };
        get(genFramebuffers, "glGenFramebuffers");
        get(deleteFramebuffers, "glDeleteFramebuffers");
        get(bindFramebuffer, "glBindFramebuffer");
        get(framebufferRenderbuffer, "glFramebufferRenderbuffer");
        get(checkFramebufferStatus, "glCheckFramebufferStatus");
        get(genRenderbuffers, "glGenRenderbuffers");
        get(deleteRenderbuffers, "glDeleteRenderbuffers");
        get(bindRenderbuffer, "glBindRenderbuffer");
        get(renderbufferStorage, "glRenderbufferStorage");
        get(blitFramebuffer, "glBlitFramebuffer");
        get(windowPos2i, "glWindowPos2i");
        get(activeTexture, "glActiveTexture");
        get(clientActiveTexture, "glClientActiveTexture");
        get(blendEquation, "glBlendEquation");
        get(secondaryColorPointer, "glSecondaryColorPointer");
        get(genSamplers, "glGenSamplers");
        get(deleteSamplers, "glDeleteSamplers");
        get(bindSampler, "glBindSampler");
        get(samplerParameteri, "glSamplerParameteri");
        get(samplerParameterf, "glSamplerParameterf");
        get(samplerParameterfv, "glSamplerParameterfv");
        get(provokingVertex, "glProvokingVertex");
        return ok;
    }
};

} // namespace d3d8
} // namespace platform
