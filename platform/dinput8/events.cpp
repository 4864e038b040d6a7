// The state every device reads, the focus, and the routing of the SDL events
// the Win32 layer's pump drains to the devices they concern.
#include "layer.h"

#include "platform/sdl_events.h"
#include "platform/win32_sdl.h"

#include <cstdio>
#include <cstring>

namespace platform
{
namespace dinput
{

namespace
{

// Routes SDL events through one listener to the key, mouse and pad handlers and to the focus, and
// owns the state the devices share. Losing focus tells the devices first, and those that lose
// their acquisition call applyHolds, which derives the keyboard grabs and relative mouse mode from
// the whole device list. The last result is kept, so relative mode is switched only when the wish
// changes.
struct Holds
{
    bool keyboard = false;
    bool mouse = false;
};
Holds g_holds;

void onSdlEvent(const SDL_Event& e, void*)
{
    switch (e.type)
    {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            // Auto-repeat is dropped, so a key held down counts as one press.
            if (e.key.repeat == 0)
                onKey(e.key.keysym.scancode, e.type == SDL_KEYDOWN);
            break;
        case SDL_MOUSEMOTION:
            onMotion(e.motion.xrel, e.motion.yrel, 0);
            break;
        case SDL_MOUSEWHEEL:
        {
            // A flipped wheel reports the opposite sign, which is turned back here. One notch is
            // 120 units, and a purely horizontal scroll has y 0 and sends nothing.
            const int y = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
            if (y != 0)
                onMotion(0, 0, y * 120);
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            onMouseButton(e.button.button, e.type == SDL_MOUSEBUTTONDOWN);
            break;
        case SDL_CONTROLLERAXISMOTION:
            onPadAxis(e.caxis.which, e.caxis.axis, e.caxis.value);
            break;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP:
            onPadButton(e.cbutton.which, e.cbutton.button, e.type == SDL_CONTROLLERBUTTONDOWN);
            break;
        case SDL_CONTROLLERDEVICEREMOVED:
        case SDL_JOYDEVICEREMOVED:
            // The two events keep the id in different members of the union. SDL can send both for
            // one controller, so onPadRemoved may see the same id twice.
            onPadRemoved(e.type == SDL_JOYDEVICEREMOVED ? e.jdevice.which : e.cdevice.which);
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED)
                setFocus(true);
            else if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST)
                setFocus(false);
            break;
        default:
            break;
    }
}

} // namespace

State& state()
{
    static State s;
    return s;
}

void ensureListening()
{
    State& s = state();
    if (s.listening)
        return;
    // The listener must be added only once, or each event would be handled twice.
    s.listening = true;
    const SDL_Keymod mod = SDL_GetModState();
    // The low bit is the toggle state. It is taken from SDL because the lock keys may be on before
    // the first key event arrives.
    s.vk[VK_CAPITAL] = (mod & KMOD_CAPS) ? 1 : 0;
    s.vk[VK_NUMLOCK] = (mod & KMOD_NUM) ? 1 : 0;
    addSdlEventListener(onSdlEvent, nullptr);
}

// Starts from nothing held and looks at each listed device, so one mouse letting go does not end
// relative mode while another still holds it.
void applyHolds()
{
    Holds now;
    for (CDevice* d : state().devices)
    {
        const bool holds = d->holds();
        const bool keyboard = d->kind() == DeviceKind::Keyboard;
        if (keyboard)
            now.keyboard |= holds;
        else if (d->kind() == DeviceKind::Mouse)
            now.mouse |= holds;
        if (keyboard)
            if (SDL_Window* w = sdlWindow(d->window()))
                SDL_SetWindowKeyboardGrab(w, holds ? SDL_TRUE : SDL_FALSE);
    }
    // The device stays acquired without relative mode: the movements still
    // come, only the pointer is not held.
    if (now.mouse != g_holds.mouse && SDL_WasInit(SDL_INIT_VIDEO) != 0 &&
        SDL_SetRelativeMouseMode(now.mouse ? SDL_TRUE : SDL_FALSE) != 0)
        reportSdlFailure("SDL_SetRelativeMouseMode");
    // Stored even if SDL refused, so the call is not repeated until the wish changes.
    g_holds = now;
}

// Call it straight after the failing call, before another SDL call can replace the error text.
void reportSdlFailure(const char* call)
{
    std::fprintf(stderr, "DirectInput: %s failed: %s\n", call, SDL_GetError());
    std::fflush(stderr);
}

bool keyboardHeld()
{
    return g_holds.keyboard;
}

bool mouseHeld()
{
    return g_holds.mouse;
}

// Clears the state without queuing any key-up records.
void liftEverything()
{
    State& s = state();
    std::memset(s.keys, 0, sizeof s.keys);
    std::memset(s.vkOfKey, 0, sizeof s.vkOfKey);
    // Only the toggle bit survives: a lock key that is down and on goes from 0x81 to 0x01.
    for (BYTE& v : s.vk)
        v &= 1;
    std::memset(s.buttons, 0, sizeof s.buttons);
}

void setFocus(bool focused)
{
    State& s = state();
    // Repeated focus events of the same kind do nothing.
    if (s.focused == focused)
        return;
    s.focused = focused;
    // Gaining focus acquires nothing; a device that lost its input has to call Acquire again.
    if (!focused)
    {
        // A copy: nothing is released here, but keep the loop independent of the list.
        const auto devices = s.devices;
        for (CDevice* d : devices)
            d->focusLost();
        liftEverything();
    }
}

} // namespace dinput
} // namespace platform
