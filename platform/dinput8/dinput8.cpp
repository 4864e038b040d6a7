// DirectInput 8 over SDL2 events: the key and button state, the focus, the
// devices with their buffered records, and the Win32 keyboard state.
#include "platform/dinput8.h"
#include "platform/sdl_events.h"
#include "platform/win32.h"
#include "platform/win32_sdl.h"

#include "keys.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

// These two objects are recognised by address in SetDataFormat, so a copy with equal contents is
// refused. The second member is the exact buffer size GetDeviceState will demand.
const DIDATAFORMAT c_dfDIKeyboard = {sizeof(DIDATAFORMAT), 256};
const DIDATAFORMAT c_dfDIMouse2 = {sizeof(DIDATAFORMAT), sizeof(DIMOUSESTATE2)};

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

const GUID GUID_Key = {0x8a2f7c20, 0x5d31, 0x4e6b, {0x9c, 1, 0x22, 0x41, 0x76, 0x0b, 0xd3, 0x20}};
const GUID GUID_Button = {
    0x8a2f7c21, 0x5d31, 0x4e6b, {0x9c, 1, 0x22, 0x41, 0x76, 0x0b, 0xd3, 0x21}};
const GUID GUID_Axis = {0x8a2f7c22, 0x5d31, 0x4e6b, {0x9c, 1, 0x22, 0x41, 0x76, 0x0b, 0xd3, 0x22}};

constexpr int MOUSE_BUTTONS = 5; // what SDL reports
// Upper limit for the DIPROP_BUFFERSIZE property; a larger request is reduced to it without an
// error.
constexpr DWORD MAX_BUFFER = 65536;

class CDevice;

// Input state shared by the devices, the Win32 keyboard functions and the script functions. It has
// no lock, so events and readers are expected on one thread.
struct State
{
    bool listening = false;
    // Starts true so that a foreground device can be acquired before the first focus event
    // arrives.
    bool focused = true;
    bool keys[256] = {};    // by DIK code
    // Remembered at key down because NumLock may change before the key comes up; see onKey.
    BYTE vkOfKey[256] = {}; // the virtual key each held key went down as
    // Bit 0x80 means held and bit 1 is the toggle, which flips on a press and outlives the
    // release.
    BYTE vk[256] = {};      // the Win32 keyboard state
    bool buttons[8] = {};
    // One counter for the keyboard and mouse together, so records read from different devices can
    // be merged in the order they happened.
    DWORD sequence = 0;
    // Not owned: a device adds itself in its constructor and takes itself out in its last Release.
    std::vector<CDevice*> devices;
};

State& state()
{
    static State s;
    return s;
}

void onSdlEvent(const SDL_Event& event, void*);

// Hooks into the SDL events once, on the first call that needs input. Events dispatched before
// that are not seen here, which is why the public entry points that depend on key state call this
// first.
void ensureListening()
{
    State& s = state();
    if (s.listening)
        return;
    s.listening = true;
    // Toggles are later tracked by counting presses, so the lock keys need a starting value from
    // SDL; without it a CapsLock already on would read as off.
    const SDL_Keymod mod = SDL_GetModState();
    s.vk[VK_CAPITAL] = (mod & KMOD_CAPS) ? 1 : 0;
    s.vk[VK_NUMLOCK] = (mod & KMOD_NUM) ? 1 : 0;
    addSdlEventListener(onSdlEvent, nullptr);
}

// Derives the side-neutral Shift, Control and Alt entries from their left and right ones. With
// both Shifts held, letting go of one keeps VK_SHIFT down. The toggle bit of the neutral entry is
// preserved.
void refreshSharedKeys()
{
    BYTE* vk = state().vk;
    auto set = [vk](BYTE generic, BYTE left, BYTE right)
    {
        const bool down = ((vk[left] | vk[right]) & 0x80) != 0;
        vk[generic] = BYTE((vk[generic] & 1) | (down ? 0x80 : 0));
    };
    set(VK_SHIFT, VK_LSHIFT, VK_RSHIFT);
    set(VK_CONTROL, VK_LCONTROL, VK_RCONTROL);
    set(VK_MENU, VK_LMENU, VK_RMENU);
}

class CDevice final : public IDirectInputDevice8A
{
public:
    explicit CDevice(bool keyboard) : m_keyboard(keyboard) { state().devices.push_back(this); }

    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0)
        {
            // Must happen while the device is still in the list: applyHolds walks that list, and
            // it is what lifts this device's grab from its window.
            if (m_acquired)
                Unacquire();
            auto& list = state().devices;
            list.erase(std::remove(list.begin(), list.end(), this), list.end());
            delete this;
        }
        return left;
    }

    HRESULT EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKA callback, LPVOID ref, DWORD flags) override
    {
        if (callback == nullptr)
            return DIERR_INVALIDPARAM;
        for (const DIDEVICEOBJECTINSTANCEA& object : objects())
        {
            // The low byte of dwType is the kind of object and the bits above it the instance
            // number, so the mask keeps instance bits from matching the filter.
            if (flags != DIDFT_ALL && (object.dwType & flags & 0xFF) == 0)
                continue;
            if (callback(&object, ref) == DIENUM_STOP)
                break;
        }
        return DI_OK;
    }

    HRESULT GetProperty(REFDIPROP property, DIPROPHEADER* header) override
    {
        if (header == nullptr || header->dwHeaderSize != sizeof(DIPROPHEADER))
            return DIERR_INVALIDPARAM;
        if (property == DIPROP_BUFFERSIZE)
        {
            if (header->dwSize != sizeof(DIPROPDWORD) || header->dwHow != DIPH_DEVICE)
                return DIERR_INVALIDPARAM;
            reinterpret_cast<DIPROPDWORD*>(header)->dwData = m_bufferSize;
            return DI_OK;
        }
        if (property == DIPROP_RANGE)
            return rangeOf(header);
        return DIERR_UNSUPPORTED;
    }

    HRESULT SetProperty(REFDIPROP property, const DIPROPHEADER* header) override
    {
        if (header == nullptr || header->dwHeaderSize != sizeof(DIPROPHEADER))
            return DIERR_INVALIDPARAM;
        if (property == DIPROP_BUFFERSIZE)
        {
            if (header->dwSize != sizeof(DIPROPDWORD) || header->dwHow != DIPH_DEVICE)
                return DIERR_INVALIDPARAM;
            if (m_acquired)
                return DIERR_ACQUIRED;
            // The device is not acquired at this point. If the new size is smaller than what is
            // queued, the newest records are dropped from the back; a size of 0 turns buffering
            // off.
            m_bufferSize =
                std::min(reinterpret_cast<const DIPROPDWORD*>(header)->dwData, MAX_BUFFER);
            while (m_records.size() > m_bufferSize)
                m_records.pop_back();
            return DI_OK;
        }
        if (property == DIPROP_RANGE)
            return rangeOf(header);
        return DIERR_UNSUPPORTED;
    }

    // Needs a data format first, and the focus if the device is a foreground one. A fresh
    // acquisition starts with no motion and no records, whereas repeating the call on an acquired
    // device returns DI_NOEFFECT and leaves pending input alone.
    HRESULT Acquire() override
    {
        if (m_format == nullptr)
            return DIERR_INVALIDPARAM;
        if (m_foreground && !state().focused)
            return DIERR_OTHERAPPHASPRIO;
        if (m_acquired)
            return DI_NOEFFECT;
        m_acquired = true;
        m_lost = false;
        m_dx = m_dy = m_dz = 0;
        m_records.clear();
        applyHolds();
        return DI_OK;
    }

    HRESULT Unacquire() override
    {
        if (!m_acquired)
            return DI_NOEFFECT;
        m_acquired = false;
        applyHolds();
        return DI_OK;
    }

    // Keys and buttons are reported as they are now, while the mouse axes give the movement since
    // the previous read. Reading therefore consumes the motion: after moves of 3 and 4, the first
    // call returns 7 and the next 0.
    HRESULT GetDeviceState(DWORD size, LPVOID data) override
    {
        if (data == nullptr || m_format == nullptr || size != m_format->dwDataSize)
            return DIERR_INVALIDPARAM;
        if (const HRESULT hr = readable(); FAILED(hr))
            return hr;
        const State& s = state();
        if (m_keyboard)
        {
            BYTE* keys = static_cast<BYTE*>(data);
            for (int i = 0; i < 256; ++i)
                keys[i] = s.keys[i] ? 0x80 : 0;
            return DI_OK;
        }
        DIMOUSESTATE2 mouse{};
        mouse.lX = m_dx;
        mouse.lY = m_dy;
        mouse.lZ = m_dz;
        for (int i = 0; i < 8; ++i)
            mouse.rgbButtons[i] = s.buttons[i] ? 0x80 : 0;
        m_dx = m_dy = m_dz = 0;
        std::memcpy(data, &mouse, sizeof mouse);
        return DI_OK;
    }

    HRESULT GetDeviceData(DWORD recordSize, DIDEVICEOBJECTDATA* records, DWORD* count,
                          DWORD flags) override
    {
        if (count == nullptr || recordSize != sizeof(DIDEVICEOBJECTDATA))
            return DIERR_INVALIDPARAM;
        if (m_format == nullptr)
            return DIERR_INVALIDPARAM;
        if (m_bufferSize == 0)
            return DIERR_NOTBUFFERED;
        if (const HRESULT hr = readable(); FAILED(hr))
            return hr;
        // The caller's count is a capacity on entry and the number delivered on return: a count of
        // 10 with 3 records queued yields 3.
        const size_t n = std::min<size_t>(*count, m_records.size());
        if (records != nullptr)
            std::copy(m_records.begin(), m_records.begin() + long(n), records);
        // Null records without DIGDD_PEEK still remove n entries, which is how a caller flushes
        // the buffer; with the flag they stay queued for the next read.
        if ((flags & DIGDD_PEEK) == 0)
            m_records.erase(m_records.begin(), m_records.begin() + long(n));
        *count = DWORD(n);
        // Reported once and then cleared. The records handed out are valid even when the result is
        // DI_BUFFEROVERFLOW, since that is a success code.
        const bool overflowed = m_overflow;
        m_overflow = false;
        return overflowed ? DI_BUFFEROVERFLOW : DI_OK;
    }

    HRESULT SetDataFormat(const DIDATAFORMAT* format) override
    {
        if (m_acquired)
            return DIERR_ACQUIRED;
        if (format != (m_keyboard ? &c_dfDIKeyboard : &c_dfDIMouse2))
            return DIERR_INVALIDPARAM;
        m_format = format;
        return DI_OK;
    }

    HRESULT SetCooperativeLevel(HWND window, DWORD flags) override
    {
        const DWORD mode = flags & (DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE);
        const DWORD ground = flags & (DISCL_FOREGROUND | DISCL_BACKGROUND);
        // Exactly one flag of each pair must be given, and nothing outside the low four bits. For
        // example 0x5 (exclusive, foreground) passes, 0x7 fails for naming both modes and 0x1 for
        // lacking a ground.
        if ((flags & ~DWORD(0xF)) != 0 || mode == 0 || mode == 0x3 || ground == 0 || ground == 0xC)
            return DIERR_INVALIDPARAM;
        if (!IsWindow(window))
            return DIERR_HANDLE;
        if (m_acquired)
            return DIERR_ACQUIRED;
        // Takes effect at the next Acquire, because an acquired device was turned away above and
        // holds() is false until then.
        m_window = window;
        m_exclusive = mode == DISCL_EXCLUSIVE;
        m_foreground = ground == DISCL_FOREGROUND;
        return DI_OK;
    }

    HRESULT GetDeviceInfo(DIDEVICEINSTANCEA* info) override
    {
        if (info == nullptr || info->dwSize != sizeof(DIDEVICEINSTANCEA))
            return DIERR_INVALIDPARAM;
        const GUID& guid = m_keyboard ? GUID_SysKeyboard : GUID_SysMouse;
        info->guidInstance = guid;
        info->guidProduct = guid;
        info->dwDevType = m_keyboard ? DI8DEVTYPE_KEYBOARD : DI8DEVTYPE_MOUSE;
        const char* name = m_keyboard ? "Keyboard" : "Mouse";
        std::snprintf(info->tszInstanceName, sizeof info->tszInstanceName, "%s", name);
        std::snprintf(info->tszProductName, sizeof info->tszProductName, "%s", name);
        return DI_OK;
    }

    HRESULT Poll() override
    {
        if (const HRESULT hr = readable(); FAILED(hr))
            return hr;
        return DI_NOEFFECT; // events arrive by themselves
    }

    // Called for every event the layer turns into input.
    void record(DWORD offset, DWORD data)
    {
        if (!m_acquired || m_bufferSize == 0)
            return;
        // A full buffer keeps its oldest records and loses the new one. It gets no sequence
        // number, so the drop leaves no gap in the numbering.
        if (m_records.size() >= m_bufferSize)
        {
            m_overflow = true;
            return;
        }
        DIDEVICEOBJECTDATA r{};
        r.dwOfs = offset;
        r.dwData = data;
        r.dwTimeStamp = GetTickCount();
        r.dwSequence = ++state().sequence;
        m_records.push_back(r);
    }
    // Feeds both ways of reading: the sums for GetDeviceState and one record per axis that moved
    // for GetDeviceData. A negative step is stored as its two's complement, so -3 becomes
    // 0xFFFFFFFD and the reader casts it back to a signed type.
    void moved(int dx, int dy, int dz)
    {
        if (!m_acquired)
            return;
        m_dx += dx;
        m_dy += dy;
        m_dz += dz;
        if (dx != 0)
            record(DIMOFS_X, DWORD(dx));
        if (dy != 0)
            record(DIMOFS_Y, DWORD(dy));
        if (dz != 0)
            record(DIMOFS_Z, DWORD(dz));
    }
    void focusLost()
    {
        // Background devices keep their acquisition. A foreground one has to be acquired again by
        // its user, as nothing here does so when the focus returns.
        if (m_acquired && m_foreground)
        {
            m_acquired = false;
            m_lost = true;
            applyHolds();
        }
    }
    // Empties what is pending but leaves the acquisition and the buffer size as they are.
    void dropRecords()
    {
        m_records.clear();
        m_overflow = false;
        m_dx = m_dy = m_dz = 0;
    }

    bool keyboard() const { return m_keyboard; }
    bool holds() const { return m_acquired && m_exclusive; }
    HWND window() const { return m_window; }

private:
    ~CDevice() override = default;

    // Gatekeeper for the reading calls. After a focus loss the first of them gets DIERR_INPUTLOST
    // and later ones DIERR_NOTACQUIRED until Acquire succeeds, so a call here can change the
    // device's state.
    HRESULT readable()
    {
        if (m_acquired)
            return DI_OK;
        if (m_lost)
        {
            m_lost = false;
            return DIERR_INPUTLOST;
        }
        return DIERR_NOTACQUIRED;
    }

    // Built afresh on each call from the key table or the fixed mouse layout. The instance number
    // sits above the kind in dwType: a key with DIK code 0x1E gets 0x1E04, the wheel 0x201. The
    // shift binds tighter than the |, so the unparenthesised forms are right.
    std::vector<DIDEVICEOBJECTINSTANCEA> objects() const
    {
        std::vector<DIDEVICEOBJECTINSTANCEA> list;
        auto add = [&list](const GUID& guid, DWORD offset, DWORD type, const char* name)
        {
            DIDEVICEOBJECTINSTANCEA o{};
            o.dwSize = sizeof o;
            o.guidType = guid;
            o.dwOfs = offset;
            o.dwType = type;
            std::snprintf(o.tszName, sizeof o.tszName, "%s", name);
            list.push_back(o);
        };
        if (m_keyboard)
        {
            int count = 0;
            const KeyDef* keys = keyTable(&count);
            for (int i = 0; i < count; ++i)
                add(GUID_Key, keys[i].dik, DIDFT_PSHBUTTON | DWORD(keys[i].dik) << 8, keys[i].name);
            return list;
        }
        add(GUID_Axis, DIMOFS_X, DIDFT_RELAXIS | 0u << 8, "X-axis");
        add(GUID_Axis, DIMOFS_Y, DIDFT_RELAXIS | 1u << 8, "Y-axis");
        add(GUID_Axis, DIMOFS_Z, DIDFT_RELAXIS | 2u << 8, "Wheel");
        static const char* const names[MOUSE_BUTTONS] = {"Button 0", "Button 1", "Button 2",
                                                         "Button 3", "Button 4"};
        for (int i = 0; i < MOUSE_BUTTONS; ++i)
            add(GUID_Button, DIMOFS_BUTTON0 + DWORD(i), DIDFT_PSHBUTTON | DWORD(i) << 8, names[i]);
        return list;
    }

    // Every axis here is relative, so no object has a range.
    HRESULT rangeOf(const DIPROPHEADER* header) const
    {
        if (header->dwSize != sizeof(DIPROPRANGE))
            return DIERR_INVALIDPARAM;
        for (const DIDEVICEOBJECTINSTANCEA& o : objects())
        {
            // A known object answers DIERR_UNSUPPORTED and an unknown one DIERR_OBJECTNOTFOUND.
            // DIPH_DEVICE names no single object and so takes the second path.
            const bool match = (header->dwHow == DIPH_BYID && o.dwType == header->dwObj) ||
                               (header->dwHow == DIPH_BYOFFSET && o.dwOfs == header->dwObj);
            if (match)
                return DIERR_UNSUPPORTED;
        }
        return DIERR_OBJECTNOTFOUND;
    }

    static void applyHolds();

    bool m_keyboard;
    ULONG m_refs = 1;
    const DIDATAFORMAT* m_format = nullptr;
    HWND m_window = nullptr;
    bool m_exclusive = false;
    bool m_foreground = false;
    bool m_acquired = false;
    bool m_lost = false;
    DWORD m_bufferSize = 0;
    std::deque<DIDEVICEOBJECTDATA> m_records;
    bool m_overflow = false;
    LONG m_dx = 0, m_dy = 0, m_dz = 0;
};

struct Holds
{
    bool keyboard = false;
    bool mouse = false;
};
// What the last applyHolds worked out; keyboardGrabbed and relativeMouse answer from it without
// asking SDL.
Holds g_holds;

// Recomputes the holds from the whole device list after an acquisition changes, instead of
// counting up and down. Relative mouse mode thus stays on while another exclusive mouse device is
// still acquired.
void CDevice::applyHolds()
{
    Holds now;
    for (CDevice* d : state().devices)
    {
        const bool holds = d->holds();
        (d->m_keyboard ? now.keyboard : now.mouse) |= holds;
        if (d->m_keyboard)
            if (SDL_Window* w = sdlWindow(d->m_window))
                SDL_SetWindowKeyboardGrab(w, holds ? SDL_TRUE : SDL_FALSE);
    }
    // Relative mode belongs to SDL as a whole, not to a window, so it is switched only when the
    // combined answer changes and the video subsystem is up.
    if (now.mouse != g_holds.mouse && SDL_WasInit(SDL_INIT_VIDEO) != 0)
        SDL_SetRelativeMouseMode(now.mouse ? SDL_TRUE : SDL_FALSE);
    g_holds = now;
}

// Releases keys and buttons directly, without queueing records. The toggle bits survive, so
// CapsLock and NumLock keep their setting.
void liftEverything()
{
    State& s = state();
    std::memset(s.keys, 0, sizeof s.keys);
    std::memset(s.vkOfKey, 0, sizeof s.vkOfKey);
    for (BYTE& v : s.vk)
        v &= 1;
    std::memset(s.buttons, 0, sizeof s.buttons);
}

// Acts on changes only. On a loss, the foreground devices give up their acquisition first and then
// the held keys are cleared, since their key-up events would go to another window.
void setFocus(bool focused)
{
    State& s = state();
    if (s.focused == focused)
        return;
    s.focused = focused;
    if (!focused)
    {
        // A copy: nothing is released here, but keep the loop independent of the list.
        const auto devices = s.devices;
        for (CDevice* d : devices)
            d->focusLost();
        liftEverything();
    }
}

void onKey(SDL_Scancode scancode, bool down)
{
    const BYTE dik = dikFromScancode(scancode);
    if (dik == 0)
        return;
    State& s = state();
    // Drops a repeated down or an up without a down, for instance the release of a key that
    // liftEverything has already cleared. Otherwise the toggle would flip twice or a stray record
    // appear.
    if (s.keys[dik] == down)
        return;
    s.keys[dik] = down;
    if (down)
    {
        const BYTE vk = virtualKeyOf(dik, (s.vk[VK_NUMLOCK] & 1) != 0);
        s.vkOfKey[dik] = vk;
        // Sets the held bit and flips the toggle: from 0, a press gives 0x81, the release 0x01,
        // the next press 0x80 and its release 0.
        if (vk != 0)
            s.vk[vk] = BYTE(0x80 | ((s.vk[vk] & 1) ^ 1));
    }
    else
    {
        // Uses the virtual key chosen at key down. If NumLock changed while a numpad key was held,
        // looking it up again could name a different key and leave the first one stuck down.
        const BYTE vk = s.vkOfKey[dik];
        s.vkOfKey[dik] = 0;
        if (vk != 0)
            s.vk[vk] &= 1;
    }
    refreshSharedKeys();
    for (CDevice* d : s.devices)
        if (d->keyboard())
            d->record(dik, down ? 0x80 : 0);
}

int buttonIndex(Uint8 sdlButton)
{
    switch (sdlButton)
    {
        case SDL_BUTTON_LEFT:
            return 0;
        case SDL_BUTTON_RIGHT:
            return 1;
        case SDL_BUTTON_MIDDLE:
            return 2;
        case SDL_BUTTON_X1:
            return 3;
        case SDL_BUTTON_X2:
            return 4;
        default:
            return -1;
    }
}

// The -1 that buttonIndex returns for an unknown button ends here; the upper limit is the size of
// the buttons array.
void onButton(int index, bool down)
{
    if (index < 0 || index >= 8)
        return;
    State& s = state();
    if (s.buttons[index] == down)
        return;
    s.buttons[index] = down;
    for (CDevice* d : s.devices)
        if (!d->keyboard())
            d->record(DIMOFS_BUTTON0 + DWORD(index), down ? 0x80 : 0);
}

void onMotion(int dx, int dy, int dz)
{
    for (CDevice* d : state().devices)
        if (!d->keyboard())
            d->moved(dx, dy, dz);
}

void onSdlEvent(const SDL_Event& e, void*)
{
    switch (e.type)
    {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            // Auto-repeat is not a new press, and DirectInput reports changes of state.
            if (e.key.repeat == 0)
                onKey(e.key.keysym.scancode, e.type == SDL_KEYDOWN);
            break;
        case SDL_MOUSEMOTION:
            onMotion(e.motion.xrel, e.motion.yrel, 0);
            break;
        case SDL_MOUSEWHEEL:
        {
            // SDL counts notches while DirectInput uses 120 units for one, so two notches away
            // from the user give 240. A flipped wheel has its sign turned back first.
            const int y = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
            if (y != 0)
                onMotion(0, 0, y * 120);
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            onButton(buttonIndex(e.button.button), e.type == SDL_MOUSEBUTTONDOWN);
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

// Factory for the two system devices. They keep no reference to it, so it may be released while
// they are in use.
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
        if (outer != nullptr)
            return DIERR_NOINTERFACE;
        if (device == GUID_SysKeyboard || device == GUID_SysMouse)
        {
            *out = new CDevice(device == GUID_SysKeyboard);
            return DI_OK;
        }
        return DIERR_DEVICENOTREG;
    }

private:
    ~CDirectInput() override = default;
    ULONG m_refs = 1;
};

} // namespace
} // namespace dinput

using namespace dinput;

void setInputFocus(bool focused)
{
    // Comes first so that the state is hooked up and the lock keys are read before the focus
    // changes.
    ensureListening();
    setFocus(focused);
}

bool inputFocus()
{
    return state().focused;
}

bool keyboardGrabbed()
{
    return g_holds.keyboard;
}

bool relativeMouse()
{
    return g_holds.mouse;
}

namespace script
{
namespace
{
SDL_Scancode scancodeOf(BYTE dik)
{
    const KeyDef* k = keyByDik(dik);
    return k != nullptr ? k->scancode : SDL_SCANCODE_UNKNOWN;
}

// Sends a made-up event through the same dispatcher as real ones, so scripted keys pass the same
// duplicate checks and recording. The listener must be registered before the dispatch or the event
// would go unnoticed. The zeroed event has repeat 0, which onSdlEvent requires.
void key(BYTE dik, bool down)
{
    ensureListening();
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
    e.wheel.y = notches;
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    dispatchSdlEvent(e);
}

void mouseButton(int button, bool down)
{
    static const Uint8 sdlButtons[] = {SDL_BUTTON_LEFT, SDL_BUTTON_RIGHT, SDL_BUTTON_MIDDLE,
                                       SDL_BUTTON_X1, SDL_BUTTON_X2};
    // The table's elements are one byte wide, so its sizeof is also its count.
    if (button < 0 || button >= int(sizeof sdlButtons))
        return;
    ensureListening();
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = sdlButtons[button];
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    dispatchSdlEvent(e);
}

// Brings input to a known start: focused, nothing held, the lock keys as given and no pending
// records. Devices stay acquired if they were, but one that had lost its acquisition does not get
// it back.
void reset(bool capsLock, bool numLock)
{
    ensureListening();
    setFocus(true);
    liftEverything();
    State& s = state();
    // liftEverything keeps the toggle bits, so they are wiped here before the two lock keys are
    // set.
    std::memset(s.vk, 0, sizeof s.vk);
    s.vk[VK_CAPITAL] = capsLock ? 1 : 0;
    s.vk[VK_NUMLOCK] = numLock ? 1 : 0;
    for (CDevice* d : s.devices)
        d->dropRecords();
}
} // namespace script

} // namespace platform

using namespace platform::dinput;

// The output is nulled before the version, aggregation and interface checks, so it is null after
// those failures. The caller owns the one reference the new object starts with.
HRESULT DirectInput8Create(HINSTANCE, DWORD version, REFIID interfaceId, LPVOID* out, LPVOID outer)
{
    if (out == nullptr)
        return DIERR_INVALIDPARAM;
    *out = nullptr;
    if (version != DIRECTINPUT_VERSION || outer != nullptr)
        return DIERR_INVALIDPARAM;
    if (!(interfaceId == IID_IDirectInput8A))
        return DIERR_NOINTERFACE;
    ensureListening();
    *out = static_cast<IDirectInput8A*>(new CDirectInput());
    return DI_OK;
}

BOOL GetKeyboardState(BYTE* keys)
{
    if (keys == nullptr)
        return FALSE;
    ensureListening();
    std::memcpy(keys, state().vk, 256);
    return TRUE;
}

SHORT GetKeyState(int virtualKey)
{
    if (virtualKey < 0 || virtualKey > 255)
        return 0;
    ensureListening();
    const BYTE v = state().vk[virtualKey];
    // The held bit is spread over the high byte to make the result negative, so callers may test
    // either < 0 or 0x8000. Held with the toggle on gives 0xFF81, released with it on gives 1.
    return SHORT(((v & 0x80) ? 0xFF80 : 0) | (v & 1));
}

UINT MapVirtualKeyA(UINT code, UINT mapType)
{
    if (code > 255)
        return 0;
    ensureListening();
    if (mapType == MAPVK_VSC_TO_VK)
    {
        // NumLock is taken as off, so the answer depends on the code alone and not on the current
        // keyboard state.
        const UINT vk = virtualKeyOf(BYTE(code), false);
        // This mapping does not tell left from right.
        switch (vk)
        {
            case VK_LSHIFT:
            case VK_RSHIFT:
                return VK_SHIFT;
            case VK_LCONTROL:
            case VK_RCONTROL:
                return VK_CONTROL;
            case VK_LMENU:
            case VK_RMENU:
                return VK_MENU;
            default:
                return vk;
        }
    }
    if (mapType == MAPVK_VK_TO_VSC)
    {
        int count = 0;
        const KeyDef* keys = keyTable(&count);
        for (int i = 0; i < count; ++i)
            if (virtualKeyOf(keys[i].dik, false) == code)
                return keys[i].dik & 0x7F;
    }
    return 0;
}

namespace
{

// What Shift makes of the keys of a US keyboard.
char usShifted(char c)
{
    // The two strings pair up by position: '2' at index 1 becomes '@'. A character not listed is
    // returned unchanged, and 0 needs its own test because strchr would match the terminator.
    static const char plain[] = "1234567890-=[]\\;',./`";
    static const char shifted[] = "!@#$%^&*()_+{}|:\"<>?~";
    const char* p = std::strchr(plain, c);
    return p != nullptr && c != 0 ? shifted[p - plain] : c;
}

// The unshifted character of a punctuation key under the current layout.
char layoutCharacter(UINT virtualKey)
{
    int count = 0;
    const KeyDef* keys = keyTable(&count);
    for (int i = 0; i < count; ++i)
    {
        if (keys[i].vk != virtualKey)
            continue;
        const SDL_Keycode sym = SDL_GetKeyFromScancode(keys[i].scancode);
        // Accepts printable ASCII only. Other results, such as an accented letter, fall through to
        // the US character for that key.
        if (sym > 0x20 && sym < 0x7F)
            return char(sym);
        break;
    }
    switch (virtualKey)
    {
        case VK_OEM_1:
            return ';';
        case VK_OEM_PLUS:
            return '=';
        case VK_OEM_COMMA:
            return ',';
        case VK_OEM_MINUS:
            return '-';
        case VK_OEM_PERIOD:
            return '.';
        case VK_OEM_2:
            return '/';
        case VK_OEM_3:
            return '`';
        case VK_OEM_4:
            return '[';
        case VK_OEM_5:
        case VK_OEM_102:
            return '\\';
        case VK_OEM_6:
            return ']';
        case VK_OEM_7:
            return '\'';
        default:
            return 0;
    }
}

} // namespace

// Turns a key into at most one character using the caller's keyState rather than the shared state.
// Returns 1 with the character stored, or 0 with chars untouched.
int ToAscii(UINT virtualKey, UINT, const BYTE* keyState, WORD* chars, UINT)
{
    if (keyState == nullptr || chars == nullptr || virtualKey > 255)
        return 0;
    auto down = [keyState](BYTE vk) { return (keyState[vk] & 0x80) != 0; };
    const bool shift = down(VK_SHIFT) || down(VK_LSHIFT) || down(VK_RSHIFT);
    const bool control = down(VK_CONTROL) || down(VK_LCONTROL) || down(VK_RCONTROL);
    const bool alt = down(VK_MENU) || down(VK_LMENU) || down(VK_RMENU);
    const bool caps = (keyState[VK_CAPITAL] & 1) != 0;
    if (control && alt)
        return 0; // AltGr: the layouts here give it nothing
    char c = 0;
    if (virtualKey >= 'A' && virtualKey <= 'Z')
    {
        // Control maps letters to 1 to 26, so Ctrl+C gives 3. Otherwise Shift and CapsLock cancel
        // each other: either one alone gives upper case, both together lower case.
        if (control)
            c = char(virtualKey - 'A' + 1);
        else
            c = char((shift != caps) ? virtualKey : virtualKey - 'A' + 'a');
    }
    else if (virtualKey >= '0' && virtualKey <= '9')
        c = control ? 0 : (shift ? usShifted(char(virtualKey)) : char(virtualKey));
    else if (virtualKey >= VK_NUMPAD0 && virtualKey <= VK_NUMPAD0 + 9)
        c = char('0' + (virtualKey - VK_NUMPAD0));
    else
    {
        switch (virtualKey)
        {
            case VK_RETURN:
                c = 13;
                break;
            case VK_BACK:
                c = 8;
                break;
            case VK_TAB:
                c = 9;
                break;
            case VK_ESCAPE:
                c = 27;
                break;
            case VK_SPACE:
                c = ' ';
                break;
            case VK_MULTIPLY:
                c = '*';
                break;
            case VK_ADD:
                c = '+';
                break;
            case VK_SUBTRACT:
                c = '-';
                break;
            case VK_DECIMAL:
                c = '.';
                break;
            case VK_DIVIDE:
                c = '/';
                break;
            default:
                if (!control)
                {
                    // The base character follows the current layout, but Shift is applied by the
                    // US table.
                    c = layoutCharacter(virtualKey);
                    if (shift)
                        c = usShifted(c);
                }
                break;
        }
    }
    if (c == 0)
        return 0;
    *chars = WORD(uint8_t(c));
    return 1;
}
