// The DirectInput object that creates the devices, the layer's test
// controls and the scripted input source.
#include "keys.h"
#include "layer.h"

#include "platform/sdl_events.h"

#include <cstdio>
#include <cstring>

// Creates the DirectInput object, which hands out keyboards, mice and pads, and gives tests
// control over focus and input. The script functions build SDL events and dispatch them, so
// scripted input takes the same path through the listener as real input. They call ensureListening
// first, because an event sent before the listener is added would reach no device.
const GUID IID_IDirectInput8A = {
    0x8a2f7c10, 0x5d31, 0x4e6b, {0x9c, 1, 0x22, 0x41, 0x76, 0x0b, 0xd3, 0x10}};
const GUID GUID_SysKeyboard = {
    0x8a2f7c11, 0x5d31, 0x4e6b, {0x9c, 1, 0x22, 0x41, 0x76, 0x0b, 0xd3, 0x11}};
const GUID GUID_SysMouse = {
    0x8a2f7c12, 0x5d31, 0x4e6b, {0x9c, 1, 0x22, 0x41, 0x76, 0x0b, 0xd3, 0x12}};

namespace platform
{
namespace dinput
{
namespace
{

class CDirectInput final : public IDirectInput8A
{
public:
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT CreateDevice(REFGUID device, LPDIRECTINPUTDEVICE8A* out, LPVOID outer) override
    {
        if (out == nullptr)
            return DIERR_INVALIDPARAM;
        *out = nullptr;
        // Aggregation is not supported. The result was set to null first, so a failed call leaves
        // no stale pointer behind.
        if (outer != nullptr)
            return DIERR_NOINTERFACE;
        // Any other GUID is taken as a pad's, and newPad answers null when it has none to match.
        if (device == GUID_SysKeyboard || device == GUID_SysMouse)
        {
            *out = device == GUID_SysKeyboard ? newKeyboard() : newMouse();
            return DI_OK;
        }
        *out = newPad(device);
        return *out != nullptr ? DI_OK : DIERR_DEVICENOTREG;
    }

    HRESULT EnumDevices(DWORD deviceClass, LPDIENUMDEVICESCALLBACKA callback, LPVOID ref,
                        DWORD) override
    {
        // Values above the last class are refused. A class between them that matches nothing still
        // gives DI_OK, with no callback made.
        if (callback == nullptr || deviceClass > DI8DEVCLASS_GAMECTRL)
            return DIERR_INVALIDPARAM;
        struct Fixed
        {
            DWORD deviceClass;
            const GUID& guid;
            DWORD type;
            const char* name;
        };
        const Fixed fixed[] = {
            {DI8DEVCLASS_KEYBOARD, GUID_SysKeyboard, DI8DEVTYPE_KEYBOARD, "Keyboard"},
            {DI8DEVCLASS_POINTER, GUID_SysMouse, DI8DEVTYPE_MOUSE, "Mouse"},
        };
        for (const Fixed& f : fixed)
        {
            if (deviceClass != DI8DEVCLASS_ALL && deviceClass != f.deviceClass)
                continue;
            // Lives only for the callback, which must copy whatever it wants to keep.
            DIDEVICEINSTANCEA info{};
            info.dwSize = sizeof info;
            info.guidInstance = f.guid;
            info.guidProduct = f.guid;
            info.dwDevType = f.type;
            std::snprintf(info.tszInstanceName, sizeof info.tszInstanceName, "%s", f.name);
            std::snprintf(info.tszProductName, sizeof info.tszProductName, "%s", f.name);
            // Stopping here also skips the pads.
            if (callback(&info, ref) == DIENUM_STOP)
                return DI_OK;
        }
        if (deviceClass == DI8DEVCLASS_ALL || deviceClass == DI8DEVCLASS_GAMECTRL)
            enumeratePads(callback, ref);
        return DI_OK;
    }

private:
    // Private, so the object can only go through Release; it starts with the one reference its
    // creator owns.
    ~CDirectInput() override = default;
    ULONG m_refs = 1;
};

} // namespace
} // namespace dinput

using namespace dinput;

void setInputFocus(bool focused)
{
    ensureListening();
    setFocus(focused);
}

bool inputFocus()
{
    return state().focused;
}

// Tells what the last applyHolds worked out from the devices, not what SDL reports.
bool keyboardGrabbed()
{
    return keyboardHeld();
}

// Stays true when a device wants the mouse but SDL refused relative mode.
bool relativeMouse()
{
    return mouseHeld();
}

namespace script
{
namespace
{
// A code without a key definition becomes SDL_SCANCODE_UNKNOWN, and its event is still sent.
SDL_Scancode scancodeOf(BYTE dik)
{
    const KeyDef* k = keyByDik(dik);
    return k != nullptr ? k->scancode : SDL_SCANCODE_UNKNOWN;
}

void key(BYTE dik, bool down)
{
    ensureListening();
    // Zeroing also leaves the repeat count at 0; the listener ignores key events that are repeats.
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = scancodeOf(dik);
    e.key.keysym.sym = SDL_GetKeyFromScancode(e.key.keysym.scancode);
    dispatchSdlEvent(e);
}
} // namespace

void keyDown(BYTE dik)
{
    key(dik, true);
}

void keyUp(BYTE dik)
{
    key(dik, false);
}

void mouseMove(int dx, int dy)
{
    ensureListening();
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.xrel = dx;
    e.motion.yrel = dy;
    dispatchSdlEvent(e);
}

void wheel(int notches)
{
    ensureListening();
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    // Counted in whole notches; the listener multiplies by 120, so wheel(2) arrives as 240 and
    // wheel(0) is ignored.
    e.wheel.y = notches;
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    dispatchSdlEvent(e);
}

void mouseButton(int button, bool down)
{
    // Indexed in DirectInput's order, left, right, middle. SDL numbers the middle button before
    // the right one, so the index cannot be converted by adding 1.
    static const Uint8 sdlButtons[] = {SDL_BUTTON_LEFT, SDL_BUTTON_RIGHT, SDL_BUTTON_MIDDLE,
                                       SDL_BUTTON_X1, SDL_BUTTON_X2};
    // The array's size in bytes is also its length, since Uint8 is one byte. Buttons outside 0 to
    // 4 are ignored.
    if (button < 0 || button >= int(sizeof sdlButtons))
        return;
    ensureListening();
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = sdlButtons[button];
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    dispatchSdlEvent(e);
}

// Gives each test the same start: focused, nothing pressed, the lock keys as asked, no virtual
// pads and no unread input.
void reset(bool capsLock, bool numLock)
{
    ensureListening();
    setFocus(true);
    liftEverything();
    State& s = state();
    // liftEverything keeps the toggle bits, so the whole table is cleared before the two lock keys
    // are set.
    std::memset(s.vk, 0, sizeof s.vk);
    s.vk[VK_CAPITAL] = capsLock ? 1 : 0;
    s.vk[VK_NUMLOCK] = numLock ? 1 : 0;
    detachVirtualPads();
    // Comes last, so that records queued by the steps above are dropped as well.
    for (CDevice* d : s.devices)
        d->dropRecords();
}
} // namespace script

} // namespace platform

using namespace platform::dinput;

HRESULT DirectInput8Create(HINSTANCE, DWORD version, REFIID interfaceId, LPVOID* out, LPVOID outer)
{
    if (out == nullptr)
        return DIERR_INVALIDPARAM;
    *out = nullptr;
    // The version must match exactly; a lower one is refused too.
    if (version != DIRECTINPUT_VERSION || outer != nullptr)
        return DIERR_INVALIDPARAM;
    if (!(interfaceId == IID_IDirectInput8A))
        return DIERR_NOINTERFACE;
    // Listening starts before a device can be created through this object, so the shared key state
    // is already being followed when the first one reads it.
    ensureListening();
    *out = static_cast<IDirectInput8A*>(new CDirectInput());
    return DI_OK;
}
