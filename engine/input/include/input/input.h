// Keyboard, mouse and game controller through DirectInput: per frame, which
// keys are held, the presses counted with auto-repeat, the typed text, the
// axes and the buffered button events. Key indices are DIK codes for the
// keyboard and button numbers for the mouse and a game controller, whose
// POV directions come after (inputPovKey); indices of 256 or more read
// nothing.
#pragma once

#include "platform/dinput8.h"
#include "platform/win32.h"

#include <cstdint>

constexpr uint32_t INPUT_MAX_KEYS = 256;
constexpr uint32_t INPUT_MAX_AXES = 32;
constexpr uint32_t INPUT_MAX_EVENTS = 512;
constexpr uint32_t INPUT_MAX_TEXT = 512;
// Longest time one update counts toward a held key's repeats: after a stall,
// or reads that failed while unfocused, repeats do not come in a burst.
constexpr uint32_t INPUT_MAX_REPEAT_ELAPSED = 100;
// A game controller's axes are ranged to this, either way from 0.
constexpr int32_t INPUT_AXIS_RANGE = 100000;
constexpr uint32_t INPUT_MAX_POVS = 4;
// A controller's POV directions are keys of their own, after every button
// it can have.
constexpr uint32_t INPUT_POV_KEYS = 128;
enum
{
    INPUT_POV_UP = 0,
    INPUT_POV_RIGHT = 1,
    INPUT_POV_DOWN = 2,
    INPUT_POV_LEFT = 3
};
constexpr uint32_t inputPovKey(uint32_t pov, uint32_t direction)
{
    return INPUT_POV_KEYS + 4 * pov + direction;
}

// From the DirectInput device type: 0x12 mouse to 0x1C supplemental, 1 to 11.
enum
{
    INPUT_OTHER = 0,
    INPUT_MOUSE = 1,
    INPUT_KEYBOARD = 2,
    INPUT_JOYSTICK = 3,
    INPUT_GAMEPAD = 4,
    INPUT_SUPPLEMENTAL = 11
};

struct CInputEvent
{
    uint32_t timeStamp = 0; // milliseconds
    uint32_t key = 0;
    bool pressed = false;
};

struct CInputAxis
{
    char name[32] = {};
    bool relative = false;
    float minimum = 0.0f;
    float maximum = 0.0f;
    float described = 0.0f; // 1 once the range is known
};

class CInputDevice
{
public:
    CInputDevice();
    virtual ~CInputDevice() = default;

    // Once per frame before any query; true when the device was read.
    virtual bool update();
    // One more press of the key, valid until the next update.
    virtual void addPress(uint32_t key);
    virtual bool init(void* device);

    bool isKeyDown(uint32_t key) const;
    // Consumes one counted press of the key when there is one.
    bool keyPressed(uint32_t key);
    const char* getTypedText() const { return m_typedText; }

    const char* getName() const { return m_name; }
    int32_t getKind() const { return m_kind; }
    uint32_t getKeyCount() const { return m_keyCount; }
    uint32_t getAxisCount() const { return m_axisCount; }
    uint32_t getKeysDown() const { return m_keysDown; }
    const char* getKeyName(uint32_t key) const;
    const CInputAxis* getAxis(uint32_t axis) const;
    float getAxisValue(uint32_t axis) const;
    float getAxisDelta(uint32_t axis) const;
    uint32_t getEventCount() const { return m_eventCount; }
    const CInputEvent* getEvent(uint32_t index) const;

protected:
    // A failed read: nothing is held, nothing was pressed or typed.
    void clearKeys();

    char m_name[256];
    int32_t m_kind;
    uint32_t m_keyCount;
    uint32_t m_axisCount;
    uint32_t m_keysDown;
    uint8_t m_keyDown[INPUT_MAX_KEYS];
    float m_axisValue[INPUT_MAX_AXES];
    float m_axisDelta[INPUT_MAX_AXES];
    char m_keyNames[INPUT_MAX_KEYS][32];
    CInputAxis m_axes[INPUT_MAX_AXES];
    uint32_t m_lastTick;
    uint32_t m_repeatDelay;
    uint32_t m_repeatInterval;
    uint32_t m_presses[INPUT_MAX_KEYS];
    uint32_t m_held[INPUT_MAX_KEYS];
    uint8_t m_wasDown[INPUT_MAX_KEYS]; // down at the last read
    uint32_t m_eventCount;
    CInputEvent m_events[INPUT_MAX_EVENTS];
    char m_typedText[INPUT_MAX_TEXT];
    uint32_t m_typedLength;
};

class CDInputDevice : public CInputDevice
{
public:
    CDInputDevice() = default;
    // Unacquires and releases the device.
    ~CDInputDevice() override;

    // A generic game controller: its buttons, axes (ranged to
    // -INPUT_AXIS_RANGE..INPUT_AXIS_RANGE) and POV directions.
    bool update() override;
    using CInputDevice::init;
    virtual bool init(IDirectInputDevice8A* device);

    // The block is the device's state (a DIMOUSESTATE2 for the mouse, a
    // DIJOYSTATE2 for a controller).
    void readState(const uint8_t* block);
    void readEvents();

    // The device is gone: it will never be read again.
    bool isUnplugged() const { return m_unplugged; }

protected:
    // Poll and get the state; on failure acquire once and try again. False
    // (with the keys cleared) when the device cannot be read.
    bool readDeviceState(void* block, uint32_t size, bool pollAgain);
    // Reads the pending records into the events, then discards the rest.
    void readBufferedEvents(bool buttonsOnly);
    // Names the buttons and axes and records their offsets, as far as the
    // tables go.
    void enumButtons();
    void enumAxes();
    void enumPovs();
    void describe();
    void addEvent(uint32_t timeStamp, uint32_t key, bool pressed);
    // A POV's record as the presses and releases of its directions; false
    // for any other record.
    bool readPovRecord(const DIDEVICEOBJECTDATA& record);
    // A POV's angle as four direction keys.
    static void povDirections(uint32_t angle, bool held[4]);

    IDirectInputDevice8A* m_device = nullptr;
    uint32_t m_blockSize = 0;
    uint32_t m_buttonOffset[INPUT_MAX_KEYS] = {};
    uint32_t m_axisOffset[INPUT_MAX_AXES] = {};
    uint32_t m_povCount = 0;
    uint32_t m_povOffset[INPUT_MAX_POVS] = {};
    // The angle the last record left each POV at.
    uint32_t m_povAngle[INPUT_MAX_POVS] = {};
    bool m_unplugged = false;
};

class CKeyboard : public CDInputDevice
{
public:
    bool update() override;
    using CDInputDevice::init;
    virtual bool init(IDirectInputDevice8A* device, bool exclusive);

    bool isExclusive() const { return m_exclusive; }

private:
    bool m_exclusive = false;
    bool m_capsLock = false;
    bool m_numLock = false;
};

class CMouse : public CDInputDevice
{
public:
    bool update() override;
    using CDInputDevice::init;
    bool init(IDirectInputDevice8A* device) override;
};

class CInputManager
{
public:
    // The same device for every caller once it exists, whatever the arguments.
    CKeyboard* getKeyboard(HWND window, bool exclusive);
    CMouse* getMouse(HWND window, bool exclusive);
    // The first attached game controller, or null when there is none. The
    // same one while it stays plugged in; once it is gone, it is deleted and
    // the next call looks again, so one plugged in later is taken.
    CDInputDevice* getGameController(HWND window, bool exclusive);

private:
    // The DirectInput object, or null with the failure logged.
    static IDirectInput8A* directInput();
    // The device, or null (with the failure logged when DirectInput cannot start).
    IDirectInputDevice8A* createDevice(const GUID& guid, HWND window, bool exclusive);

    CKeyboard* m_keyboard = nullptr;
    CMouse* m_mouse = nullptr;
    CDInputDevice* m_gameController = nullptr;
    // A controller that could not be opened is not tried again every frame.
    GUID m_refused = {};
};

extern CInputManager* g_inputManager;
// The shared DirectInput object, created on first need and never released.
extern IDirectInput8A* g_directInput;

inline CInputManager* inputManager()
{
    if (g_inputManager == nullptr)
        g_inputManager = new CInputManager();
    return g_inputManager;
}
