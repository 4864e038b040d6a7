// What the layer's parts share: the key and button state kept from SDL
// events, the focus, the device list and the device object every kind of
// device derives from.
#pragma once

#include "platform/dinput8.h"

#include <SDL.h>

#include <deque>
#include <vector>

namespace platform
{
namespace dinput
{

class CDevice;

struct State
{
    bool listening = false;
    bool focused = true;
    bool keys[256] = {};    // by DIK code
    BYTE vkOfKey[256] = {}; // the virtual key each held key went down as
    BYTE vk[256] = {};      // the Win32 keyboard state
    bool buttons[8] = {};
    DWORD sequence = 0;
    std::vector<CDevice*> devices;
};

State& state();
// Starts following the SDL events on first use.
void ensureListening();
void setFocus(bool focused);
void liftEverything();
// Keyboard grab and relative mouse mode follow the exclusive devices that
// are acquired.
void applyHolds();
bool keyboardHeld();
bool mouseHeld();
// One line on stderr: the SDL call that failed and SDL's reason.
void reportSdlFailure(const char* call);

// The events of each kind of device, from the routing.
void onKey(SDL_Scancode scancode, bool down);
void onMouseButton(Uint8 sdlButton, bool down);
void onButton(int index, bool down);
void onMotion(int dx, int dy, int dz);
void onPadAxis(SDL_JoystickID pad, Uint8 axis, Sint16 value);
void onPadButton(SDL_JoystickID pad, Uint8 button, bool down);
void onPadRemoved(SDL_JoystickID pad);

enum class DeviceKind
{
    Keyboard,
    Mouse,
    Pad
};

// The COM-shaped device: reference counting, cooperative level, acquisition,
// properties and buffered records. Each kind says what its objects, data
// format, state and information are.
class CDevice : public IDirectInputDevice8A
{
public:
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKA callback, LPVOID ref, DWORD flags) override;
    HRESULT GetProperty(REFDIPROP property, DIPROPHEADER* header) override;
    HRESULT SetProperty(REFDIPROP property, const DIPROPHEADER* header) override;
    HRESULT Acquire() override;
    HRESULT Unacquire() override;
    HRESULT GetDeviceState(DWORD size, LPVOID data) override;
    HRESULT GetDeviceData(DWORD recordSize, DIDEVICEOBJECTDATA* records, DWORD* count,
                          DWORD flags) override;
    HRESULT SetDataFormat(const DIDATAFORMAT* format) override;
    HRESULT SetCooperativeLevel(HWND window, DWORD flags) override;
    HRESULT GetDeviceInfo(DIDEVICEINSTANCEA* info) override;
    HRESULT Poll() override;

    // Called for every event the layer turns into input.
    void record(DWORD offset, DWORD data);
    void focusLost();
    // Not readable until acquired again.
    void inputLost();
    void dropRecords();

    DeviceKind kind() const { return m_kind; }
    bool holds() const { return m_acquired && m_exclusive; }
    HWND window() const { return m_window; }

protected:
    explicit CDevice(DeviceKind kind);
    ~CDevice() override;

    virtual const DIDATAFORMAT& dataFormat() const = 0;
    virtual std::vector<DIDEVICEOBJECTINSTANCEA> objects() const = 0;
    // data holds dataFormat().dwDataSize bytes.
    virtual void readState(void* data) = 0;
    virtual void describe(DIDEVICEINSTANCEA& info) const = 0;
    // Movements kept since the last state read are dropped.
    virtual void clearMotion() {}
    virtual HRESULT getRange(DIPROPHEADER* header) { return rangeOf(header); }
    virtual HRESULT setRange(const DIPROPHEADER* header) { return rangeOf(header); }
    // A device that is gone cannot be acquired.
    virtual bool attached() const { return true; }

    bool acquired() const { return m_acquired; }

    static void addObject(std::vector<DIDEVICEOBJECTINSTANCEA>& list, const GUID& guid,
                          DWORD offset, DWORD type, const char* name);
    // Every axis of the keyboard and the mouse is relative, so no object has
    // a range.
    HRESULT rangeOf(const DIPROPHEADER* header) const;

private:
    HRESULT readable();

    DeviceKind m_kind;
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
};

CDevice* newKeyboard();
CDevice* newMouse();
// The attached game controller with this instance, or null.
CDevice* newPad(REFGUID instance);
// Each attached game controller until the callback stops.
void enumeratePads(LPDIENUMDEVICESCALLBACKA callback, LPVOID ref);
// The scripted source's controllers unplugged.
void detachVirtualPads();

extern const GUID GUID_Key;
extern const GUID GUID_Button;
extern const GUID GUID_Axis;

} // namespace dinput
} // namespace platform
