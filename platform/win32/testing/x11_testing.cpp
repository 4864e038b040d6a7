/*
 * Runs Xvfb as a child process and examines windows through the X connection that SDL already
 * holds. startXvfb learns the display number over a pipe and puts it in the environment, which SDL
 * reads when its video starts, so it has to run before that. The window helpers go through x11Of,
 * which turns an HWND into Xlib handles and syncs first. stopXvfb ends SDL's video and then the
 * server whose process id startXvfb stored.
 */
#include "platform/x11_testing.h"

#include "platform/win32_sdl.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xutil.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform
{
namespace testing
{
namespace
{

// Positive only while a child is running or still has to be reaped.
pid_t g_server = -1;

bool x11Of(HWND window, Display*& display, Window& xwindow)
{
    SDL_Window* sdl = platform::sdlWindow(window);
    if (sdl == nullptr)
        return false;
    SDL_SysWMinfo info;
    // SDL fills the structure only if the caller has stated its version first.
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(sdl, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11)
        return false;
    display = info.info.x11.display;
    xwindow = info.info.x11.window;
    // Waits until the server has handled the requests sent so far, so that later reads see their
    // effect.
    XSync(display, False);
    return true;
}

// Counts the zero bits below a channel mask: 0xFF0000 gives 16 and 0xFF gives 0. A zero mask also
// gives 0 instead of looping forever.
int shiftOf(unsigned long mask)
{
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0)
    {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

} // namespace

bool startXvfb(int width, int height, std::string* error)
{
    auto fail = [error](const std::string& why)
    {
        if (error != nullptr)
            *error = why;
        return false;
    };
    if (g_server > 0)
        return fail("Xvfb already running");
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0)
        return fail("SDL video already running");
    int fds[2];
    if (pipe(fds) != 0)
        return fail(std::strerror(errno));
    // The child inherits the pipe's write end across exec under this same number.
    const std::string fd = std::to_string(fds[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const pid_t pid = fork();
    if (pid < 0)
        return fail(std::strerror(errno));
    if (pid == 0)
    {
        close(fds[0]);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
        {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
               "-nolisten", "tcp", static_cast<char*>(nullptr));
        // Leaves without running the exit handlers or flushing the stdio buffers copied from the
        // parent.
        _exit(127);
    }
    // With the parent's copy closed, a child that dies closes the last write end, and read returns
    // 0 at once instead of waiting for the deadline.
    close(fds[1]);
    g_server = pid;
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The number may arrive in pieces, so only the newline completes it. The deadline is fixed, so
    // partial reads do not extend the wait.
    while (number.find('\n') == std::string::npos)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0)
            break;
        char buffer[32];
        const ssize_t n = read(fds[0], buffer, sizeof(buffer));
        if (n <= 0)
            break;
        number.append(buffer, size_t(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos)
    {
        // Ends and reaps the child, so that a later start is not refused as already running.
        stopXvfb();
        return fail("Xvfb did not start (is it installed?)");
    }
    // "99\n" becomes "99", and DISPLAY becomes ":99".
    number.erase(number.find('\n'));
    setenv("DISPLAY", (":" + number).c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    return true;
}

void stopXvfb()
{
    // SDL must close its X connection while the server is still there to answer.
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0)
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (g_server > 0)
    {
        kill(g_server, SIGTERM);
        int status = 0;
        waitpid(g_server, &status, 0);
        g_server = -1;
    }
}

bool xWindowSize(HWND window, int& width, int& height)
{
    Display* display = nullptr;
    Window xwindow = 0;
    XWindowAttributes attributes;
    if (!x11Of(window, display, xwindow) ||
        XGetWindowAttributes(display, xwindow, &attributes) == 0)
        return false;
    width = attributes.width;
    height = attributes.height;
    return true;
}

bool xWindowViewable(HWND window)
{
    Display* display = nullptr;
    Window xwindow = 0;
    XWindowAttributes attributes;
    return x11Of(window, display, xwindow) &&
           XGetWindowAttributes(display, xwindow, &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

bool readXWindow(HWND window, std::vector<uint8_t>& bgra, int& width, int& height)
{
    Display* display = nullptr;
    Window xwindow = 0;
    // The size comes first because it bounds the image; width and height may be set even when the
    // read then fails.
    if (!xWindowSize(window, width, height) || !x11Of(window, display, xwindow))
        return false;
    XImage* image =
        XGetImage(display, xwindow, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (image == nullptr)
        return false;
    const int rs = shiftOf(image->red_mask);
    const int gs = shiftOf(image->green_mask);
    const int bs = shiftOf(image->blue_mask);
    bgra.resize(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            // The image's own masks locate the channels. With red at 0xFF0000, pixel 0x112233 is
            // stored as 33, 22, 11, FF.
            const unsigned long p = XGetPixel(image, x, y);
            uint8_t* out = &bgra[(size_t(y) * size_t(width) + size_t(x)) * 4];
            out[0] = uint8_t((p & image->blue_mask) >> bs);
            out[1] = uint8_t((p & image->green_mask) >> gs);
            out[2] = uint8_t((p & image->red_mask) >> rs);
            out[3] = 255;
        }
    XDestroyImage(image);
    return true;
}

bool fillXRect(HWND window, int x, int y, int width, int height, uint32_t rgb)
{
    Display* display = nullptr;
    Window xwindow = 0;
    if (!x11Of(window, display, xwindow))
        return false;
    GC gc = XCreateGC(display, xwindow, 0, nullptr);
    // The colour is used directly as the pixel value, which fits a visual with red at 0xFF0000 and
    // blue at 0xFF.
    XSetForeground(display, gc, rgb);
    XFillRectangle(display, xwindow, gc, x, y, unsigned(width), unsigned(height));
    XFreeGC(display, gc);
    // The rectangle has reached the window by the time the call returns.
    XSync(display, False);
    return true;
}

} // namespace testing
} // namespace platform
