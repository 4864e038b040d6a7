// A device that cannot be made says why: the SDL or GL call that failed
// and the reason it gave are logged. Each case runs in a child process of
// its own, so SDL starts afresh on the video driver the case names.
#include "platform/d3d8.h"
#include "platform/win32.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <ostream>
#include <string>
#include <unistd.h>

namespace
{

// Each entry of CASES becomes one test. A forked child sends its stderr to a file, selects the
// case's SDL video driver and makes the failing calls; the parent then searches the captured log
// for the expected lines. The child's exit code, stderr.txt and reason.txt carry the results back,
// because the parent does not see memory the child changes after the fork.
const char* const CLASS_NAME = "d3d8 failure test";

HWND makeWindow()
{
    WNDCLASSEX wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = CLASS_NAME;
    // A failed registration already counts as no window, so a caller gets null whichever of the
    // two steps fails.
    if (RegisterClassEx(&wc) == 0)
        return nullptr;
    return CreateWindowEx(0, CLASS_NAME, "", 0, 0, 0, 320, 240, GetDesktopWindow(), nullptr,
                          GetModuleHandle(nullptr), nullptr);
}

HRESULT makeDevice(IDirect3D8* d3d, HWND window)
{
    // The zeroed width and height leave the back buffer to take its size from the window.
    D3DPRESENT_PARAMETERS pp = {};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_FLIP;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    IDirect3DDevice8* device = nullptr;
    const HRESULT hr = d3d->CreateDevice(0, D3DDEVTYPE_HAL, window,
                                         D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
    // Only the result code matters to the cases, so a device that does get made is released at
    // once.
    if (device)
        device->Release();
    return hr;
}

struct Case
{
    const char* what;
    const char* driver;
    // True when the calls failed as they must; reason is what SDL said.
    std::function<bool(std::string& reason)> run;
    // The lines logged (or how they start), with "%" for SDL's reason.
    std::vector<std::string> logged;
};

// GoogleTest finds this by argument lookup and prints the case's text instead of the raw bytes of
// the struct.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.what;
}

class D3d8Failure : public ::testing::TestWithParam<Case>
{
};

TEST_P(D3d8Failure, TheFailingCallAndItsReasonAreLogged)
{
    const Case& c = GetParam();
    CTempDir dir("vorlix_d3d8_failure");
    ASSERT_TRUE(dir.valid());
    CChildProcess child;
    // The child exits with 2 when stderr cannot be redirected, 1 when the calls did not fail as
    // expected or the reason could not be saved, and 0 otherwise.
    ASSERT_TRUE(child.fork(
        [&]
        {
            const int log = open(dir.file("stderr.txt").c_str(), O_WRONLY | O_CREAT, 0644);
            if (log < 0 || dup2(log, 2) < 0)
                return 2;
            // Must come before the case's first SDL call, since SDL reads the variable when video
            // starts. The 1 overwrites a value inherited from the environment.
            setenv("SDL_VIDEODRIVER", c.driver, 1);
            std::string reason;
            const bool failed = c.run(reason);
            return failed && dir.write("reason.txt", reason) ? 0 : 1;
        }));
    ASSERT_EQ(exitCode(child.waitExit(60000)), 0) << dir.read("stderr.txt");
    const std::string reason = dir.read("reason.txt");
    const std::string log = dir.read("stderr.txt");
    EXPECT_FALSE(reason.empty());
    // Taken by value because the placeholder is replaced in place and the case is const.
    for (std::string line : c.logged)
    {
        if (line.find('%') != std::string::npos)
            line.replace(line.find('%'), 1, reason);
        EXPECT_NE(log.find(line), std::string::npos) << line << "\nin:\n" << log;
    }
}

const Case CASES[] = {
    {"no such video driver",
     "nosuchdriver",
     [](std::string& reason)
     {
         const bool noD3d = Direct3DCreate8(D3D_SDK_VERSION) == nullptr;
         // Read before makeWindow can set a new error. Both expected lines are filled from this
         // one text, so the window has to fail for the same reason.
         reason = SDL_GetError();
         return noD3d && makeWindow() == nullptr;
     },
     {"Direct3D over GL: SDL_InitSubSystem(video) failed: %\n",
      "Win32 over SDL: SDL_InitSubSystem(video) failed: %\n"}},
    {"a driver without OpenGL",
     "dummy",
     [](std::string& reason)
     {
         // This window must exist although the driver has no OpenGL. Its logged line is matched
         // without a reason, because the one saved below belongs to the later context failure.
         const HWND window = makeWindow();
         IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
         if (window == nullptr || d3d == nullptr)
             return false;
         const bool noDevice = makeDevice(d3d, window) == D3DERR_NOTAVAILABLE;
         reason = SDL_GetError();
         return noDevice;
     },
     {"Win32 over SDL: SDL_CreateWindow with OpenGL failed: ",
      "Direct3D over GL: SDL_GL_CreateContext failed: %\n"}},
    {"another SDK version",
     "offscreen",
     [](std::string& reason)
     {
         // SDL gives no reason here. The dash only satisfies the parent's check that the reason is
         // not empty, and the expected line has no "%" to fill.
         reason = "-";
         return Direct3DCreate8(D3D_SDK_VERSION + 1) == nullptr;
     },
     {"Direct3D over GL: Direct3DCreate8 failed: SDK version " +
      std::to_string(D3D_SDK_VERSION + 1) + " instead of " + std::to_string(D3D_SDK_VERSION) +
      "\n"}},
    {"a handle that names no window",
     "offscreen",
     [](std::string& reason)
     {
         reason = "-";
         IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
         // No window was created in this child, so the made-up handle has to be refused as a bad
         // argument, not as a missing driver feature.
         return d3d != nullptr &&
                makeDevice(d3d, reinterpret_cast<HWND>(uintptr_t(12345))) == D3DERR_INVALIDCALL;
     },
     {"Direct3D over GL: CreateDevice failed: the window handle names no window\n"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, D3d8Failure, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info)
                         {
                             std::string name;
                             // GoogleTest names take no spaces, so "no such video driver" becomes
                             // "nosuchvideodriver". Cases that differ only in spaces or
                             // punctuation would clash.
                             for (const char* p = info.param.what; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p)))
                                     name += *p;
                             return name;
                         });

} // namespace
