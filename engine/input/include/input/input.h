// Keyboard and mouse through DirectInput: per frame, which keys are held,
// the presses counted with auto-repeat, the typed text, the mouse axes and
// the buffered button events. Key indices are DIK codes for the keyboard and
// button numbers for the mouse; indices of 256 or more read nothing.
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

enum
{
    INPUT_OTHER = 0,
    INPUT_MOUSE = 1,
    INPUT_KEYBOARD = 2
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

    // Generic game controllers are not read: these keep the device and report
    // nothing.
    bool update() override;
    using CInputDevice::init;
    virtual bool init(IDirectInputDevice8A* device);

    void readState(const uint8_t* block);
    void readEvents();

protected:
    // Poll and get the state; on failure acquire once and try again. False
    // (with the keys cleared) when the device cannot be read.
    bool readDeviceState(void* block, uint32_t size, bool pollAgain);
    // Reads the pending records into the events, then discards the rest.
    void readBufferedEvents(bool buttonsOnly);

    IDirectInputDevice8A* m_device = nullptr;
    uint32_t m_buttonOffset[INPUT_MAX_KEYS] = {};
    uint32_t m_axisOffset[INPUT_MAX_AXES] = {};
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

private:
    // The device, or null (with the failure logged when DirectInput cannot start).
    IDirectInputDevice8A* createDevice(const GUID& guid, HWND window, bool exclusive);

    CKeyboard* m_keyboard = nullptr;
    CMouse* m_mouse = nullptr;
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
