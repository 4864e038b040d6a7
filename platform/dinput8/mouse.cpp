// The mouse device, its movements and its buttons.
#include "layer.h"

#include <cstdio>
#include <cstring>

// Keeps the mouse buttons in the layer's shared state and the movements in each device. onMotion
// and onButton walk the device list and add buffered records. readState combines the shared
// buttons with the device's own sums and then zeroes the sums, so one device's read takes nothing
// from another.
const DIDATAFORMAT c_dfDIMouse2 = {sizeof(DIDATAFORMAT), sizeof(DIMOUSESTATE2)};

namespace platform
{
namespace dinput
{

namespace
{

constexpr int MOUSE_BUTTONS = 5; // what SDL reports

class CMouseDevice final : public CDevice
{
public:
    CMouseDevice() : CDevice(DeviceKind::Mouse) {}

    void moved(int dx, int dy, int dz)
    {
        // Movement before acquisition is dropped, so it cannot show up as a jump in the first
        // read.
        if (!acquired())
            return;
        m_dx += dx;
        m_dy += dy;
        m_dz += dz;
        // An axis that did not move makes no record. A negative step wraps in the cast: -3 is
        // stored as 0xFFFFFFFD and is -3 again when taken as a LONG.
        if (dx != 0)
            record(DIMOFS_X, DWORD(dx));
        if (dy != 0)
            record(DIMOFS_Y, DWORD(dy));
        if (dz != 0)
            record(DIMOFS_Z, DWORD(dz));
    }

private:
    const DIDATAFORMAT& dataFormat() const override { return c_dfDIMouse2; }

    std::vector<DIDEVICEOBJECTINSTANCEA> objects() const override
    {
        std::vector<DIDEVICEOBJECTINSTANCEA> list;
        addObject(list, GUID_Axis, DIMOFS_X, DIDFT_RELAXIS | 0u << 8, "X-axis");
        addObject(list, GUID_Axis, DIMOFS_Y, DIDFT_RELAXIS | 1u << 8, "Y-axis");
        addObject(list, GUID_Axis, DIMOFS_Z, DIDFT_RELAXIS | 2u << 8, "Wheel");
        static const char* const names[MOUSE_BUTTONS] = {"Button 0", "Button 1", "Button 2",
                                                         "Button 3", "Button 4"};
        for (int i = 0; i < MOUSE_BUTTONS; ++i)
            addObject(list, GUID_Button, DIMOFS_BUTTON0 + DWORD(i), DIDFT_PSHBUTTON | DWORD(i) << 8,
                      names[i]);
        return list;
    }

    void readState(void* data) override
    {
        const State& s = state();
        DIMOUSESTATE2 mouse{};
        mouse.lX = m_dx;
        mouse.lY = m_dy;
        mouse.lZ = m_dz;
        for (int i = 0; i < 8; ++i)
            mouse.rgbButtons[i] = s.buttons[i] ? 0x80 : 0;
        // The sums start again from zero: moves of 5 and -2 read as 3, and a second read without
        // motion as 0.
        m_dx = m_dy = m_dz = 0;
        std::memcpy(data, &mouse, sizeof mouse);
    }

    void describe(DIDEVICEINSTANCEA& info) const override
    {
        info.guidInstance = GUID_SysMouse;
        info.guidProduct = GUID_SysMouse;
        info.dwDevType = DI8DEVTYPE_MOUSE;
        std::snprintf(info.tszInstanceName, sizeof info.tszInstanceName, "%s", "Mouse");
        std::snprintf(info.tszProductName, sizeof info.tszProductName, "%s", "Mouse");
    }

    void clearMotion() override { m_dx = m_dy = m_dz = 0; }

    LONG m_dx = 0, m_dy = 0, m_dz = 0;
};

// SDL numbers the middle button 2 and the right one 3, so the index cannot be had by subtracting
// 1. Unknown buttons give -1, which onButton discards.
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

} // namespace

CDevice* newMouse()
{
    return new CMouseDevice();
}

void onMouseButton(Uint8 sdlButton, bool down)
{
    onButton(buttonIndex(sdlButton), down);
}

void onButton(int index, bool down)
{
    if (index < 0 || index >= 8)
        return;
    State& s = state();
    // An unchanged button makes no second record.
    if (s.buttons[index] == down)
        return;
    s.buttons[index] = down;
    for (CDevice* d : s.devices)
        if (d->kind() == DeviceKind::Mouse)
            d->record(DIMOFS_BUTTON0 + DWORD(index), down ? 0x80 : 0);
}

void onMotion(int dx, int dy, int dz)
{
    // The kind check makes the cast valid: CMouseDevice is what carries DeviceKind::Mouse.
    for (CDevice* d : state().devices)
        if (d->kind() == DeviceKind::Mouse)
            static_cast<CMouseDevice*>(d)->moved(dx, dy, dz);
}

} // namespace dinput
} // namespace platform
