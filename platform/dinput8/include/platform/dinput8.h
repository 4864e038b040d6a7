// The DirectInput 8 calls the engine's input makes, over SDL2 events and
// SDL's game controllers, and the Win32 keyboard state and layout
// translation that go with them. Our own
// declarations: only the names and values the code above this layer uses.
//
// The layer keeps its own key and button state from the SDL events that the
// Win32 layer's pump drains (SDL_PushEvent does not change SDL's own state).
// Foreground devices read only while the application has the focus; the
// layer starts focused. All calls belong to the window thread.
#pragma once

#include "platform/win32_types.h"

#include <cstdint>

constexpr DWORD DIRECTINPUT_VERSION = 0x0800;

// Results.
constexpr HRESULT DI_OK = S_OK;
constexpr HRESULT DI_NOEFFECT = S_FALSE;
constexpr HRESULT DI_BUFFEROVERFLOW = S_FALSE;
constexpr HRESULT DIERR_INVALIDPARAM = E_INVALIDARG;
constexpr HRESULT DIERR_NOINTERFACE = E_NOINTERFACE;
constexpr HRESULT DIERR_UNSUPPORTED = E_NOTIMPL;
constexpr HRESULT DIERR_DEVICENOTREG = HRESULT(0x80040154u);
constexpr HRESULT DIERR_OBJECTNOTFOUND = HRESULT(0x80070002u);
constexpr HRESULT DIERR_HANDLE = HRESULT(0x80070006u);
constexpr HRESULT DIERR_OTHERAPPHASPRIO = HRESULT(0x80070005u);
constexpr HRESULT DIERR_ACQUIRED = HRESULT(0x800700AAu);
constexpr HRESULT DIERR_NOTACQUIRED = HRESULT(0x8007000Cu);
constexpr HRESULT DIERR_INPUTLOST = HRESULT(0x8007001Eu);
constexpr HRESULT DIERR_NOTBUFFERED = HRESULT(0x80040207u);
// The device is no longer attached: it cannot be acquired again.
constexpr HRESULT DIERR_UNPLUGGED = HRESULT(0x80040209u);

// Cooperative levels.
constexpr DWORD DISCL_EXCLUSIVE = 0x1;
constexpr DWORD DISCL_NONEXCLUSIVE = 0x2;
constexpr DWORD DISCL_FOREGROUND = 0x4;
constexpr DWORD DISCL_BACKGROUND = 0x8;

// Object types for EnumObjects and in DIDEVICEOBJECTINSTANCEA::dwType; the
// instance number is in bits 8-23.
constexpr DWORD DIDFT_ALL = 0x0;
constexpr DWORD DIDFT_RELAXIS = 0x1;
constexpr DWORD DIDFT_ABSAXIS = 0x2;
constexpr DWORD DIDFT_AXIS = 0x3;
constexpr DWORD DIDFT_PSHBUTTON = 0x4;
constexpr DWORD DIDFT_TGLBUTTON = 0x8;
constexpr DWORD DIDFT_BUTTON = 0xC;
constexpr DWORD DIDFT_POV = 0x10;
constexpr DWORD DIDFT_GETINSTANCE(DWORD type)
{
    return (type >> 8) & 0xFFFF;
}

constexpr BOOL DIENUM_STOP = 0;
constexpr BOOL DIENUM_CONTINUE = 1;

// Device types: the low byte of DIDEVICEINSTANCEA::dwDevType.
constexpr DWORD DI8DEVTYPE_MOUSE = 0x12;
constexpr DWORD DI8DEVTYPE_KEYBOARD = 0x13;
constexpr DWORD DI8DEVTYPE_GAMEPAD = 0x15;

// Device classes for EnumDevices.
constexpr DWORD DI8DEVCLASS_ALL = 0;
constexpr DWORD DI8DEVCLASS_POINTER = 2;
constexpr DWORD DI8DEVCLASS_KEYBOARD = 3;
constexpr DWORD DI8DEVCLASS_GAMECTRL = 4;
constexpr DWORD DIEDFL_ATTACHEDONLY = 0x1;

// GetDeviceData flags.
constexpr DWORD DIGDD_PEEK = 0x1;

// Properties are small integers passed where a GUID pointer goes.
typedef const GUID* REFDIPROP;
#define DIPROP_BUFFERSIZE (reinterpret_cast<REFDIPROP>(uintptr_t(1)))
#define DIPROP_RANGE (reinterpret_cast<REFDIPROP>(uintptr_t(4)))

constexpr DWORD DIPH_DEVICE = 0;
constexpr DWORD DIPH_BYOFFSET = 1;
constexpr DWORD DIPH_BYID = 2;

struct DIPROPHEADER
{
    DWORD dwSize;       // of the whole property record
    DWORD dwHeaderSize; // sizeof(DIPROPHEADER)
    DWORD dwObj;        // 0 for DIPH_DEVICE, else an offset or a type id
    DWORD dwHow;
};
struct DIPROPDWORD
{
    DIPROPHEADER diph;
    DWORD dwData;
};
struct DIPROPRANGE
{
    DIPROPHEADER diph;
    LONG lMin;
    LONG lMax;
};

// A data format is told by its address: c_dfDIKeyboard reads 256 key bytes,
// c_dfDIMouse2 a DIMOUSESTATE2, c_dfDIJoystick2 a DIJOYSTATE2.
struct DIDATAFORMAT
{
    DWORD dwSize;
    DWORD dwDataSize;
};
extern const DIDATAFORMAT c_dfDIKeyboard;
extern const DIDATAFORMAT c_dfDIMouse2;
extern const DIDATAFORMAT c_dfDIJoystick2;

struct DIMOUSESTATE2
{
    LONG lX; // relative movements since the previous read
    LONG lY;
    LONG lZ; // wheel, 120 per notch
    BYTE rgbButtons[8];
};
constexpr DWORD DIMOFS_X = 0;
constexpr DWORD DIMOFS_Y = 4;
constexpr DWORD DIMOFS_Z = 8;
constexpr DWORD DIMOFS_BUTTON0 = 12;

// A game controller's state. Axes are positions within their range
// (DIPROP_RANGE, 0..65535 until set), right and down positive; a POV is in
// hundredths of degrees clockwise from up, 0xFFFFFFFF when centred.
struct DIJOYSTATE2
{
    LONG lX, lY, lZ;
    LONG lRx, lRy, lRz;
    LONG rglSlider[2];
    DWORD rgdwPOV[4];
    BYTE rgbButtons[128];
    LONG lVX, lVY, lVZ, lVRx, lVRy, lVRz;
    LONG rglVSlider[2];
    LONG lAX, lAY, lAZ, lARx, lARy, lARz;
    LONG rglASlider[2];
    LONG lFX, lFY, lFZ, lFRx, lFRy, lFRz;
    LONG rglFSlider[2];
};
constexpr DWORD DIJOFS_X = 0;
constexpr DWORD DIJOFS_Y = 4;
constexpr DWORD DIJOFS_Z = 8;
constexpr DWORD DIJOFS_RX = 12;
constexpr DWORD DIJOFS_RY = 16;
constexpr DWORD DIJOFS_RZ = 20;
constexpr DWORD DIJOFS_POV(DWORD n)
{
    return 32 + 4 * n;
}
constexpr DWORD DIJOFS_BUTTON(DWORD n)
{
    return 48 + n;
}
constexpr DWORD POV_CENTERED = 0xFFFFFFFF;

// What this layer makes of a game controller, in SDL's standard layout:
// axes X and Y the left stick, Z the left trigger, Rx and Ry the right
// stick, Rz the right trigger (a trigger at rest reads its minimum); POV 0
// the pad; the buttons below. Every controller has all of them; what its
// mapping lacks never moves. Enumerated axes first, then the POV, then the
// buttons, each kind in this order.
enum : DWORD
{
    PAD_BUTTON_A = 0,
    PAD_BUTTON_B = 1,
    PAD_BUTTON_X = 2,
    PAD_BUTTON_Y = 3,
    PAD_BUTTON_BACK = 4,
    PAD_BUTTON_GUIDE = 5,
    PAD_BUTTON_START = 6,
    PAD_BUTTON_LEFTSTICK = 7,
    PAD_BUTTON_RIGHTSTICK = 8,
    PAD_BUTTON_LEFTSHOULDER = 9,
    PAD_BUTTON_RIGHTSHOULDER = 10,
    PAD_BUTTONS = 11
};

// A buffered record: dwData bit 7 is set for a press (buttons and keys), or
// the movement for an axis.
struct DIDEVICEOBJECTDATA
{
    DWORD dwOfs;
    DWORD dwData;
    DWORD dwTimeStamp; // GetTickCount when the event arrived
    DWORD dwSequence;
    uintptr_t uAppData;
};

struct DIDEVICEINSTANCEA
{
    DWORD dwSize; // sizeof(DIDEVICEINSTANCEA)
    GUID guidInstance;
    GUID guidProduct;
    DWORD dwDevType;
    CHAR tszInstanceName[260];
    CHAR tszProductName[260];
};

struct DIDEVICEOBJECTINSTANCEA
{
    DWORD dwSize;
    GUID guidType;
    DWORD dwOfs; // offset in the device's state block
    DWORD dwType;
    DWORD dwFlags;
    CHAR tszName[260];
};
typedef BOOL(CALLBACK* LPDIENUMDEVICEOBJECTSCALLBACKA)(const DIDEVICEOBJECTINSTANCEA* object,
                                                       LPVOID ref);
typedef BOOL(CALLBACK* LPDIENUMDEVICESCALLBACKA)(const DIDEVICEINSTANCEA* device, LPVOID ref);

extern const GUID IID_IDirectInput8A;
extern const GUID GUID_SysKeyboard;
extern const GUID GUID_SysMouse;

class IDirectInputDevice8A
{
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual HRESULT EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKA callback, LPVOID ref,
                                DWORD flags) = 0;
    virtual HRESULT GetProperty(REFDIPROP property, DIPROPHEADER* header) = 0;
    // Fails with DIERR_ACQUIRED while the device is acquired.
    virtual HRESULT SetProperty(REFDIPROP property, const DIPROPHEADER* header) = 0;
    // Fails while the application is not in the foreground (foreground level).
    virtual HRESULT Acquire() = 0;
    virtual HRESULT Unacquire() = 0;
    virtual HRESULT GetDeviceState(DWORD size, LPVOID data) = 0;
    // Takes up to *count records (a null buffer discards them; INFINITE means
    // all); *count becomes the number taken. Records are kept only while the
    // device is acquired and its buffer size is above 0.
    virtual HRESULT GetDeviceData(DWORD recordSize, DIDEVICEOBJECTDATA* records, DWORD* count,
                                  DWORD flags) = 0;
    virtual HRESULT SetDataFormat(const DIDATAFORMAT* format) = 0;
    // Exclusive and acquired: a keyboard grabs the window's keyboard, a mouse
    // turns on relative mouse mode.
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) = 0;
    virtual HRESULT GetDeviceInfo(DIDEVICEINSTANCEA* info) = 0;
    virtual HRESULT Poll() = 0;

protected:
    virtual ~IDirectInputDevice8A() = default;
};
typedef IDirectInputDevice8A* LPDIRECTINPUTDEVICE8A;

class IDirectInput8A
{
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    // GUID_SysKeyboard, GUID_SysMouse or the instance of an attached game
    // controller (DIERR_DEVICENOTREG once it is gone).
    virtual HRESULT CreateDevice(REFGUID device, LPDIRECTINPUTDEVICE8A* out, LPVOID outer) = 0;
    // The keyboard, the mouse and the attached game controllers (SDL's game
    // controllers, each with an instance of its own), as the class asks.
    virtual HRESULT EnumDevices(DWORD deviceClass, LPDIENUMDEVICESCALLBACKA callback, LPVOID ref,
                                DWORD flags) = 0;

protected:
    virtual ~IDirectInput8A() = default;
};
typedef IDirectInput8A* LPDIRECTINPUT8A;

HRESULT DirectInput8Create(HINSTANCE instance, DWORD version, REFIID interfaceId, LPVOID* out,
                           LPVOID outer);

// DirectInput key codes: PC set-1 scan codes, 0x80 added for extended keys.
enum : BYTE
{
    DIK_ESCAPE = 0x01,
    DIK_1 = 0x02,
    DIK_2 = 0x03,
    DIK_3 = 0x04,
    DIK_4 = 0x05,
    DIK_5 = 0x06,
    DIK_6 = 0x07,
    DIK_7 = 0x08,
    DIK_8 = 0x09,
    DIK_9 = 0x0A,
    DIK_0 = 0x0B,
    DIK_MINUS = 0x0C,
    DIK_EQUALS = 0x0D,
    DIK_BACK = 0x0E,
    DIK_TAB = 0x0F,
    DIK_Q = 0x10,
    DIK_W = 0x11,
    DIK_E = 0x12,
    DIK_R = 0x13,
    DIK_T = 0x14,
    DIK_Y = 0x15,
    DIK_U = 0x16,
    DIK_I = 0x17,
    DIK_O = 0x18,
    DIK_P = 0x19,
    DIK_LBRACKET = 0x1A,
    DIK_RBRACKET = 0x1B,
    DIK_RETURN = 0x1C,
    DIK_LCONTROL = 0x1D,
    DIK_A = 0x1E,
    DIK_S = 0x1F,
    DIK_D = 0x20,
    DIK_F = 0x21,
    DIK_G = 0x22,
    DIK_H = 0x23,
    DIK_J = 0x24,
    DIK_K = 0x25,
    DIK_L = 0x26,
    DIK_SEMICOLON = 0x27,
    DIK_APOSTROPHE = 0x28,
    DIK_GRAVE = 0x29,
    DIK_LSHIFT = 0x2A,
    DIK_BACKSLASH = 0x2B,
    DIK_Z = 0x2C,
    DIK_X = 0x2D,
    DIK_C = 0x2E,
    DIK_V = 0x2F,
    DIK_B = 0x30,
    DIK_N = 0x31,
    DIK_M = 0x32,
    DIK_COMMA = 0x33,
    DIK_PERIOD = 0x34,
    DIK_SLASH = 0x35,
    DIK_RSHIFT = 0x36,
    DIK_MULTIPLY = 0x37,
    DIK_LMENU = 0x38,
    DIK_SPACE = 0x39,
    DIK_CAPITAL = 0x3A,
    DIK_F1 = 0x3B,
    DIK_F2 = 0x3C,
    DIK_F3 = 0x3D,
    DIK_F4 = 0x3E,
    DIK_F5 = 0x3F,
    DIK_F6 = 0x40,
    DIK_F7 = 0x41,
    DIK_F8 = 0x42,
    DIK_F9 = 0x43,
    DIK_F10 = 0x44,
    DIK_NUMLOCK = 0x45,
    DIK_SCROLL = 0x46,
    DIK_NUMPAD7 = 0x47,
    DIK_NUMPAD8 = 0x48,
    DIK_NUMPAD9 = 0x49,
    DIK_SUBTRACT = 0x4A,
    DIK_NUMPAD4 = 0x4B,
    DIK_NUMPAD5 = 0x4C,
    DIK_NUMPAD6 = 0x4D,
    DIK_ADD = 0x4E,
    DIK_NUMPAD1 = 0x4F,
    DIK_NUMPAD2 = 0x50,
    DIK_NUMPAD3 = 0x51,
    DIK_NUMPAD0 = 0x52,
    DIK_DECIMAL = 0x53,
    DIK_OEM_102 = 0x56,
    DIK_F11 = 0x57,
    DIK_F12 = 0x58,
    DIK_NUMPADENTER = 0x9C,
    DIK_RCONTROL = 0x9D,
    DIK_DIVIDE = 0xB5,
    DIK_SYSRQ = 0xB7,
    DIK_RMENU = 0xB8,
    DIK_PAUSE = 0xC5,
    DIK_HOME = 0xC7,
    DIK_UP = 0xC8,
    DIK_PRIOR = 0xC9,
    DIK_LEFT = 0xCB,
    DIK_RIGHT = 0xCD,
    DIK_END = 0xCF,
    DIK_DOWN = 0xD0,
    DIK_NEXT = 0xD1,
    DIK_INSERT = 0xD2,
    DIK_DELETE = 0xD3,
    DIK_LWIN = 0xDB,
    DIK_RWIN = 0xDC,
    DIK_APPS = 0xDD,
};

// Win32 keyboard state and layout translation, kept by this layer.

// Virtual-key codes; letters and digits are their upper-case ASCII codes.
enum : BYTE
{
    VK_BACK = 0x08,
    VK_TAB = 0x09,
    VK_CLEAR = 0x0C,
    VK_RETURN = 0x0D,
    VK_SHIFT = 0x10,
    VK_CONTROL = 0x11,
    VK_MENU = 0x12,
    VK_PAUSE = 0x13,
    VK_CAPITAL = 0x14,
    VK_ESCAPE = 0x1B,
    VK_SPACE = 0x20,
    VK_PRIOR = 0x21,
    VK_NEXT = 0x22,
    VK_END = 0x23,
    VK_HOME = 0x24,
    VK_LEFT = 0x25,
    VK_UP = 0x26,
    VK_RIGHT = 0x27,
    VK_DOWN = 0x28,
    VK_SNAPSHOT = 0x2C,
    VK_INSERT = 0x2D,
    VK_DELETE = 0x2E,
    VK_LWIN = 0x5B,
    VK_RWIN = 0x5C,
    VK_APPS = 0x5D,
    VK_NUMPAD0 = 0x60,
    VK_MULTIPLY = 0x6A,
    VK_ADD = 0x6B,
    VK_SUBTRACT = 0x6D,
    VK_DECIMAL = 0x6E,
    VK_DIVIDE = 0x6F,
    VK_F1 = 0x70,
    VK_NUMLOCK = 0x90,
    VK_SCROLL = 0x91,
    VK_LSHIFT = 0xA0,
    VK_RSHIFT = 0xA1,
    VK_LCONTROL = 0xA2,
    VK_RCONTROL = 0xA3,
    VK_LMENU = 0xA4,
    VK_RMENU = 0xA5,
    VK_OEM_1 = 0xBA,
    VK_OEM_PLUS = 0xBB,
    VK_OEM_COMMA = 0xBC,
    VK_OEM_MINUS = 0xBD,
    VK_OEM_PERIOD = 0xBE,
    VK_OEM_2 = 0xBF,
    VK_OEM_3 = 0xC0,
    VK_OEM_4 = 0xDB,
    VK_OEM_5 = 0xDC,
    VK_OEM_6 = 0xDD,
    VK_OEM_7 = 0xDE,
    VK_OEM_102 = 0xE2,
};

constexpr UINT MAPVK_VK_TO_VSC = 0;
constexpr UINT MAPVK_VSC_TO_VK = 1;

// 256 bytes by virtual key: bit 7 down, bit 0 toggled (Caps Lock, Num Lock
// and Scroll Lock start from SDL's modifier state). Left and right keys have
// their own entries, and VK_SHIFT, VK_CONTROL and VK_MENU are down with either.
BOOL GetKeyboardState(BYTE* state);
// Negative while down; bit 0 the toggle.
SHORT GetKeyState(int virtualKey);
// MAPVK_VSC_TO_VK: the virtual key of a DIK code under the current layout
// (letters and digits follow the layout; the keypad gives its Num Lock off
// keys); MAPVK_VK_TO_VSC the reverse. 0 when there is none.
UINT MapVirtualKeyA(UINT code, UINT mapType);
// The character a key makes with the modifiers of the given state (Shift,
// Caps Lock, Ctrl; Ctrl with Alt makes none): 1 and the character in the low
// byte of *chars, or 0. Enter 13, Backspace 8, Tab 9, Escape 27, Space ' '.
int ToAscii(UINT virtualKey, UINT scanCode, const BYTE* keyState, WORD* chars, UINT flags);

namespace platform
{

// For tests: the focus the foreground devices follow (the layer starts
// focused). Losing it unacquires every foreground device and lifts every key.
void setInputFocus(bool focused);
bool inputFocus();
// For tests: whether an exclusive device currently holds its window
// (keyboard grab, relative mouse mode).
bool keyboardGrabbed();
bool relativeMouse();

// A scripted input source for tests: each call becomes the SDL event a real
// device would make and goes through the SDL event listeners.
namespace script
{
void keyDown(BYTE dik);
void keyUp(BYTE dik);
void mouseMove(int dx, int dy);
void wheel(int notches);
// Button 0 left, 1 right, 2 middle, 3 and 4 the side buttons.
void mouseButton(int button, bool down);
// Lifts every key and button, sets the toggles of Caps Lock and Num Lock,
// unplugs the virtual game controllers, drops every buffered record and
// restores the focus.
void reset(bool capsLock = false, bool numLock = false);

// A virtual game controller plugged in: a handle above 0, or 0 with the
// reason logged. Its changes reach the devices at once, as the pump would
// bring them.
int attachPad();
// axis as the layer names them: 0 X, 1 Y, 2 Z, 3 Rx, 4 Ry, 5 Rz; the value
// as SDL gives it (sticks -32768..32767, triggers 0..32767).
void padAxis(int pad, int axis, int value);
// button: one of PAD_BUTTON_.
void padButton(int pad, DWORD button, bool down);
void padDirection(int pad, bool up, bool right, bool down, bool left);
void detachPad(int pad);
} // namespace script

} // namespace platform
