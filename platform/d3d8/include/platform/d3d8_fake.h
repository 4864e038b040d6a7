// A recording Direct3D object and device for unit tests. While installed,
// Direct3DCreate8 returns a fake whose every call is appended to `calls` as
// text ("SetRenderState(137, 0)"); chosen calls and chosen vertex-processing
// flags can be made to fail. Nothing here needs a window or GL.
#pragma once

#include "platform/d3d8.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace platform
{

class CFakeObject;

class CFakeD3D8
{
public:
    struct Adapter
    {
        std::string description;
        std::vector<D3DDISPLAYMODE> modes;
        D3DCAPS8 caps;
        D3DDISPLAYMODE desktop;
    };

    // One adapter "Fake adapter" with 640 x 480 and 800 x 600 at 60 Hz in
    // X8R8G8B8, caps of 8 stages, a 1024 x 768 X8R8G8B8 desktop.
    CFakeD3D8();
    // Uninstalls. Objects still alive then keep working but stop recording.
    ~CFakeD3D8();
    CFakeD3D8(const CFakeD3D8&) = delete;
    CFakeD3D8& operator=(const CFakeD3D8&) = delete;

    void install();
    void uninstall();

    // --- configuration
    std::vector<Adapter> adapters;
    // Direct3DCreate8 returns null.
    bool failCreate = false;
    // Method names whose calls fail ("CreateDevice", "GetRenderTarget", ...).
    std::set<std::string> failing;
    // CreateDevice fails when its behaviour holds one of these flags.
    std::set<DWORD> failingBehaviour;
    // The client size a windowed back buffer of size 0 takes.
    UINT windowWidth = 640;
    UINT windowHeight = 480;

    // --- record
    std::vector<std::string> calls;
    // Called after each call is recorded, to look at the world at that moment.
    std::function<void(const std::string& call)> onCall;
    // The calls whose text starts with prefix, in order.
    std::vector<std::string> callsStartingWith(const std::string& prefix) const;

    // Of the last successful CreateDevice; the parameters as passed in.
    D3DPRESENT_PARAMETERS presentParams = {};
    DWORD behaviour = 0;
    HWND window = nullptr;
    // Every CreateDevice attempt's behaviour flags, in order.
    std::vector<DWORD> behaviourTried;
    // What the device was last given (every call recorded, failed ones too).
    std::map<uint32_t, D3DMATRIX> transforms;
    std::map<uint32_t, DWORD> renderStates;
    std::map<std::pair<DWORD, uint32_t>, DWORD> stageStates;
    std::map<DWORD, IDirect3DBaseTexture8*> textures;

    // Fake objects made through this fake and not yet released.
    int liveObjects() const { return int(m_live.size()); }

    // A texture for SetTexture; the caller owns its one reference.
    IDirect3DTexture8* createTexture(const std::string& label, UINT width, UINT height,
                                     D3DFORMAT format);

    // What a fake texture level or buffer holds now; null for anything that
    // is not a live fake of this recorder.
    const std::vector<uint8_t>* textureLevel(IDirect3DBaseTexture8* texture, UINT level,
                                             UINT* pitch = nullptr) const;
    const std::vector<uint8_t>* bufferBytes(IDirect3DVertexBuffer8* buffer) const;
    const std::vector<uint8_t>* bufferBytes(IDirect3DIndexBuffer8* buffer) const;

    // For the fake objects.
    // "tex1", "tex2", "vb1", ...: the label of the next object of a kind.
    std::string nextLabel(const std::string& kind);
    void record(const std::string& call);
    bool fails(const std::string& method) const { return failing.count(method) != 0; }
    void attach(CFakeObject* object) { m_live.insert(object); }
    void detach(CFakeObject* object) { m_live.erase(object); }

private:
    std::set<CFakeObject*> m_live;
    std::map<std::string, int> m_labels;
    bool m_installed = false;
};

} // namespace platform
