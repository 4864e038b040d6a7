// Game controllers over SDL's game-controller interface: their enumeration,
// the device with its state and records, and the virtual controllers of the
// scripted source.
#include "layer.h"

#include "platform/sdl_events.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// Presents SDL game controllers as devices with six ranged axes, one POV and eleven buttons. A
// controller is known by SDL's instance id, packed into the instance GUID by enumeratePads and
// unpacked by newPad. Events reach the devices with that id through eachPad and become buffered
// records, while readState asks SDL for the current values; both scale axes through position, so
// they agree. The script functions drive virtual SDL joysticks, and deliver pushes the resulting
// events through the same dispatch as real ones.
const DIDATAFORMAT c_dfDIJoystick2 = {sizeof(DIDATAFORMAT), sizeof(DIJOYSTATE2)};

namespace platform
{
namespace dinput
{

namespace
{

// An instance carries SDL's instance id in its last four bytes.
const GUID PadInstance = {0x8a2f7c30, 0x5d31, 0x4e6b, {0x9c, 1, 0x22, 0x41, 0, 0, 0, 0}};
const GUID GUID_Pov = {0x8a2f7c23, 0x5d31, 0x4e6b, {0x9c, 1, 0x22, 0x41, 0x76, 0x0b, 0xd3, 0x23}};

constexpr int AXES = 6;
// The layer's axes in order, and SDL's axis for each.
const SDL_GameControllerAxis SdlAxis[AXES] = {
    SDL_CONTROLLER_AXIS_LEFTX,  SDL_CONTROLLER_AXIS_LEFTY,  SDL_CONTROLLER_AXIS_TRIGGERLEFT,
    SDL_CONTROLLER_AXIS_RIGHTX, SDL_CONTROLLER_AXIS_RIGHTY, SDL_CONTROLLER_AXIS_TRIGGERRIGHT};
// Indexed by the layer's axis number, like SdlAxis and AxisName; the three tables must keep the
// same order.
const DWORD AxisOffset[AXES] = {DIJOFS_X, DIJOFS_Y, DIJOFS_Z, DIJOFS_RX, DIJOFS_RY, DIJOFS_RZ};
const char* const AxisName[AXES] = {"X axis",     "Y axis",     "Z axis",
                                    "X rotation", "Y rotation", "Z rotation"};
// Indexed by PAD_BUTTON_ values. These equal SDL's numbers for the same buttons, which is why
// buttonChanged and readState use a button number without a table.
const char* const ButtonName[PAD_BUTTONS] = {"A",
                                             "B",
                                             "X",
                                             "Y",
                                             "Back",
                                             "Guide",
                                             "Start",
                                             "Left stick",
                                             "Right stick",
                                             "Left shoulder",
                                             "Right shoulder"};
constexpr LONG DEFAULT_MAX = 65535;

// The id fills Data4[4] to Data4[7], the four bytes that are zero in PadInstance.
GUID instanceGuid(SDL_JoystickID id)
{
    GUID g = PadInstance;
    std::memcpy(&g.Data4[4], &id, sizeof id);
    return g;
}

// Compares the 12 bytes before the id. On a mismatch id is left as it was.
bool instanceOf(const GUID& g, SDL_JoystickID& id)
{
    if (std::memcmp(&g, &PadInstance, 12) != 0)
        return false;
    std::memcpy(&id, &g.Data4[4], sizeof id);
    return true;
}

// Starts SDL's controller subsystem on first use. The result is remembered, so a failure is
// reported once and later calls return false without another attempt.
bool padsReady()
{
    static bool tried = false;
    static bool ready = false;
    if (!tried)
    {
        tried = true;
        // The devices keep their own foreground rule; SDL's would drop every
        // controller event while no window has the keyboard focus, which the
        // offscreen driver never gives.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        ready = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
        if (!ready)
            reportSdlFailure("SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER)");
    }
    return ready;
}

// Device indices shift as controllers come and go while an instance id stays with its controller,
// so the index is looked up just before use and not stored. Gives -1 when the controller is no
// longer attached.
int deviceIndexOf(SDL_JoystickID id)
{
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == id)
            return i;
    return -1;
}

// Takes the layer's axis number, not SDL's, where the triggers are 4 and 5.
bool isTrigger(int axis)
{
    return axis == 2 || axis == 5;
}

// Opposite directions cancel out: up with right picks row 0, column 2, which is 4500, and up with
// down alone picks the middle cell, centred.
DWORD povAngle(bool up, bool right, bool down, bool left)
{
    // By vertical then horizontal direction, -1, 0 or 1, down and right positive.
    static const DWORD angles[3][3] = {
        {31500, 0, 4500}, {27000, POV_CENTERED, 9000}, {22500, 18000, 13500}};
    return angles[int(down) - int(up) + 1][int(right) - int(left) + 1];
}

class CPadDevice final : public CDevice
{
public:
    // Takes over the opened controller; the destructor closes it.
    CPadDevice(SDL_JoystickID id, SDL_GameController* pad)
        : CDevice(DeviceKind::Pad), m_id(id), m_pad(pad)
    {
        std::fill(m_max, m_max + AXES, DEFAULT_MAX);
        // Directions already held are taken in here, since no press event will come for them. With
        // up held at creation, a later press of right then gives 4500 and not 9000.
        for (int bit = 0; bit < 4; ++bit)
            if (SDL_GameControllerGetButton(
                    pad, SDL_GameControllerButton(SDL_CONTROLLER_BUTTON_DPAD_UP + bit)))
                m_pad4 |= 1 << bit;
        m_angle = currentAngle();
    }

    SDL_JoystickID id() const { return m_id; }

    void axisMoved(Uint8 sdlAxis, Sint16 value)
    {
        for (int a = 0; a < AXES; ++a)
            if (SdlAxis[a] == sdlAxis)
                record(AxisOffset[a], DWORD(position(a, value)));
    }

    void buttonChanged(Uint8 button, bool down)
    {
        if (button < PAD_BUTTONS)
        {
            record(DIJOFS_BUTTON(button), down ? 0x80 : 0);
            return;
        }
        // SDL's four pad directions follow directly after the right shoulder, so they map to bits
        // 0 to 3. Buttons beyond them, such as paddles, are ignored.
        const int bit = button - SDL_CONTROLLER_BUTTON_DPAD_UP;
        if (bit < 0 || bit > 3)
            return;
        // The mask is built from the events and not read from SDL, which may already be ahead:
        // with several events waiting, each record gets the angle that held at its own event.
        m_pad4 = down ? (m_pad4 | 1 << bit) : (m_pad4 & ~(1 << bit));
        // Up, down, left, right in SDL's order.
        const DWORD angle = povAngle(m_pad4 & 1, m_pad4 & 8, m_pad4 & 2, m_pad4 & 4);
        // The nine table entries differ, so a real change of one direction gives a new angle; what
        // is filtered here is an event that repeats a known state.
        if (angle != m_angle)
        {
            m_angle = angle;
            record(DIJOFS_POV(0), angle);
        }
    }

    void unplugged()
    {
        m_attached = false;
        inputLost();
    }

private:
    // SDL counts the opens of a controller, so closing here leaves another device on the same
    // controller working.
    ~CPadDevice() override { SDL_GameControllerClose(m_pad); }

    const DIDATAFORMAT& dataFormat() const override { return c_dfDIJoystick2; }

    std::vector<DIDEVICEOBJECTINSTANCEA> objects() const override
    {
        std::vector<DIDEVICEOBJECTINSTANCEA> list;
        for (int a = 0; a < AXES; ++a)
            addObject(list, GUID_Axis, AxisOffset[a], DIDFT_ABSAXIS | DWORD(a) << 8, AxisName[a]);
        addObject(list, GUID_Pov, DIJOFS_POV(0), DIDFT_POV, "Pad");
        for (DWORD b = 0; b < PAD_BUTTONS; ++b)
            addObject(list, GUID_Button, DIJOFS_BUTTON(b), DIDFT_PSHBUTTON | b << 8, ButtonName[b]);
        return list;
    }

    void readState(void* data) override
    {
        DIJOYSTATE2 s{};
        LONG* axes[AXES] = {&s.lX, &s.lY, &s.lZ, &s.lRx, &s.lRy, &s.lRz};
        for (int a = 0; a < AXES; ++a)
            *axes[a] = position(a, SDL_GameControllerGetAxis(m_pad, SdlAxis[a]));
        // The three POVs that do not exist must read centred; the zero from the initialiser would
        // mean up.
        for (DWORD& pov : s.rgdwPOV)
            pov = POV_CENTERED;
        s.rgdwPOV[0] = currentAngle();
        for (int b = 0; b < int(PAD_BUTTONS); ++b)
            s.rgbButtons[b] =
                SDL_GameControllerGetButton(m_pad, SDL_GameControllerButton(b)) ? 0x80 : 0;
        std::memcpy(data, &s, sizeof s);
    }

    void describe(DIDEVICEINSTANCEA& info) const override
    {
        // Two controllers of one model can share the product GUID; the instance GUID tells them
        // apart.
        info.guidInstance = instanceGuid(m_id);
        const SDL_JoystickGUID product = SDL_JoystickGetGUID(SDL_GameControllerGetJoystick(m_pad));
        std::memcpy(&info.guidProduct, product.data, sizeof info.guidProduct);
        info.dwDevType = DI8DEVTYPE_GAMEPAD;
        const char* name = SDL_GameControllerName(m_pad);
        if (name == nullptr)
            name = "Game controller";
        std::snprintf(info.tszInstanceName, sizeof info.tszInstanceName, "%s", name);
        std::snprintf(info.tszProductName, sizeof info.tszProductName, "%s", name);
    }

    HRESULT getRange(DIPROPHEADER* header) override
    {
        int axis = -1;
        // findAxis also checks the record size, so it must succeed before the header is treated as
        // a DIPROPRANGE.
        if (const HRESULT hr = findAxis(header, axis); FAILED(hr))
            return hr;
        if (axis < 0)
            return DIERR_INVALIDPARAM; // the whole device has no one range
        DIPROPRANGE* range = reinterpret_cast<DIPROPRANGE*>(header);
        range->lMin = m_min[axis];
        range->lMax = m_max[axis];
        return DI_OK;
    }

    HRESULT setRange(const DIPROPHEADER* header) override
    {
        int axis = -1;
        if (const HRESULT hr = findAxis(header, axis); FAILED(hr))
            return hr;
        const DIPROPRANGE* range = reinterpret_cast<const DIPROPRANGE*>(header);
        // An empty or reversed range is refused before any axis has changed.
        if (range->lMin >= range->lMax)
            return DIERR_INVALIDPARAM;
        // With axis -1 the range goes to all six axes, otherwise to the one found.
        for (int a = 0; a < AXES; ++a)
            if (axis < 0 || a == axis)
            {
                m_min[a] = range->lMin;
                m_max[a] = range->lMax;
            }
        return DI_OK;
    }

    bool attached() const override { return m_attached; }

    // axis -1 for the whole device.
    HRESULT findAxis(const DIPROPHEADER* header, int& axis) const
    {
        if (header->dwSize != sizeof(DIPROPRANGE))
            return DIERR_INVALIDPARAM;
        axis = -1;
        if (header->dwHow == DIPH_DEVICE)
            return header->dwObj == 0 ? DI_OK : DIERR_INVALIDPARAM;
        for (int a = 0; a < AXES; ++a)
        {
            // The same type value that objects() reports, so an enumerated dwType can be passed
            // back as dwObj: the X rotation, axis 3, is 0x302.
            const DWORD type = DIDFT_ABSAXIS | DWORD(a) << 8;
            if ((header->dwHow == DIPH_BYID && header->dwObj == type) ||
                (header->dwHow == DIPH_BYOFFSET && header->dwObj == AxisOffset[a]))
            {
                axis = a;
                return DI_OK;
            }
        }
        // The pad and the buttons have no range.
        return rangeOf(header);
    }

    // SDL's value in the axis's range: a stick's centre is the middle, a
    // trigger at rest the minimum.
    LONG position(int axis, Sint16 value) const
    {
        const double lo = m_min[axis];
        // Worked out in double, because the distance between two LONG limits can exceed what a
        // LONG holds.
        const double span = double(m_max[axis]) - lo;
        // A stick's -32768 is treated as -32767 to make both halves equal, so 0 becomes exactly
        // 0.5. In a range of -1000 to 1000 that is 0; in the default range it is 32767.5, rounded
        // to 32768. A trigger divides by its one-sided travel, so 0 gives the minimum and 32767
        // the maximum.
        const double t = isTrigger(axis) ? std::max(0, int(value)) / 32767.0
                                         : (std::max(-32767, int(value)) + 32767) / 65534.0;
        return LONG(std::lround(lo + span * t));
    }

    DWORD currentAngle() const
    {
        auto held = [this](SDL_GameControllerButton b)
        { return SDL_GameControllerGetButton(m_pad, b) != 0; };
        return povAngle(held(SDL_CONTROLLER_BUTTON_DPAD_UP), held(SDL_CONTROLLER_BUTTON_DPAD_RIGHT),
                        held(SDL_CONTROLLER_BUTTON_DPAD_DOWN),
                        held(SDL_CONTROLLER_BUTTON_DPAD_LEFT));
    }

    SDL_JoystickID m_id;
    SDL_GameController* m_pad;
    bool m_attached = true;
    LONG m_min[AXES] = {};
    LONG m_max[AXES] = {};
    // The pad's directions as the events tell them, and the last recorded angle.
    int m_pad4 = 0;
    DWORD m_angle = POV_CENTERED;
};

// Several devices may be open on one controller, so f runs for all that match. f must not add or
// remove devices, since the loop is walking the list. The kind is tested before the cast because
// keyboards and mice are in the same list.
template <class F>
void eachPad(SDL_JoystickID id, F f)
{
    for (CDevice* d : state().devices)
        if (d->kind() == DeviceKind::Pad && static_cast<CPadDevice*>(d)->id() == id)
            f(static_cast<CPadDevice*>(d));
}

} // namespace

CDevice* newPad(REFGUID instance)
{
    SDL_JoystickID id = 0;
    // The GUID is tested first, so one that is not a controller instance does not start SDL's
    // controller subsystem.
    if (!instanceOf(instance, id) || !padsReady())
        return nullptr;
    const int index = deviceIndexOf(id);
    if (index < 0 || !SDL_IsGameController(index))
        return nullptr;
    SDL_GameController* pad = SDL_GameControllerOpen(index);
    if (pad == nullptr)
    {
        reportSdlFailure("SDL_GameControllerOpen");
        return nullptr;
    }
    // The device starts with one reference, which belongs to the caller.
    return new CPadDevice(id, pad);
}

void enumeratePads(LPDIENUMDEVICESCALLBACKA callback, LPVOID ref)
{
    if (!padsReady())
        return;
    const int count = SDL_NumJoysticks();
    // Name and GUIDs are asked by index, so no controller is opened just to be listed. Joysticks
    // without a game-controller mapping are skipped.
    for (int i = 0; i < count; ++i)
    {
        if (!SDL_IsGameController(i))
            continue;
        DIDEVICEINSTANCEA info{};
        info.dwSize = sizeof info;
        info.guidInstance = instanceGuid(SDL_JoystickGetDeviceInstanceID(i));
        const SDL_JoystickGUID product = SDL_JoystickGetDeviceGUID(i);
        std::memcpy(&info.guidProduct, product.data, sizeof info.guidProduct);
        info.dwDevType = DI8DEVTYPE_GAMEPAD;
        const char* name = SDL_GameControllerNameForIndex(i);
        if (name == nullptr)
            name = "Game controller";
        std::snprintf(info.tszInstanceName, sizeof info.tszInstanceName, "%s", name);
        std::snprintf(info.tszProductName, sizeof info.tszProductName, "%s", name);
        if (callback(&info, ref) == DIENUM_STOP)
            break;
    }
}

void onPadAxis(SDL_JoystickID pad, Uint8 axis, Sint16 value)
{
    eachPad(pad, [&](CPadDevice* d) { d->axisMoved(axis, value); });
}

void onPadButton(SDL_JoystickID pad, Uint8 button, bool down)
{
    eachPad(pad, [&](CPadDevice* d) { d->buttonChanged(button, down); });
}

void onPadRemoved(SDL_JoystickID pad)
{
    eachPad(pad, [](CPadDevice* d) { d->unplugged(); });
}

} // namespace dinput

namespace script
{

namespace
{

// The joystick stays open from attachPad until detachPad closes it.
struct VirtualPad
{
    int handle;
    SDL_Joystick* joystick;
};

std::vector<VirtualPad>& virtualPads()
{
    static std::vector<VirtualPad> pads;
    return pads;
}

SDL_Joystick* joystickOf(int pad)
{
    for (const VirtualPad& p : virtualPads())
        if (p.handle == pad)
            return p.joystick;
    return nullptr;
}

// The virtual values take effect at SDL's next joystick update; its events
// go to the devices at once rather than at the next pump.
void deliver()
{
    SDL_JoystickUpdate();
    SDL_Event e;
    // The type range covers SDL's joystick and controller events; keyboard, mouse and window
    // events stay queued for the pump.
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_JOYAXISMOTION, SDL_CONTROLLERSENSORUPDATE) == 1)
        dispatchSdlEvent(e);
}

} // namespace

int attachPad()
{
    // Handles start at 1 because 0 reports failure. The number moves on after a success and is not
    // used again after a detach.
    static int next = 1;
    dinput::ensureListening();
    if (!dinput::padsReady())
        return 0;
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    // Button numbers run from 0 to the right direction, hence the 1 added to make a count.
    desc.nbuttons = SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 1;
    desc.name = "Virtual game controller";
    // SDL maps such a controller one to one: joystick axis and button n are
    // the controller's.
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0)
    {
        dinput::reportSdlFailure("SDL_JoystickAttachVirtualEx");
        return 0;
    }
    SDL_Joystick* joystick = SDL_JoystickOpen(index);
    if (joystick == nullptr)
    {
        dinput::reportSdlFailure("SDL_JoystickOpen");
        // Without this the controller would stay plugged in with no handle to remove it by.
        SDL_JoystickDetachVirtual(index);
        return 0;
    }
    // A raw trigger rests at its minimum.
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_JOYSTICK_AXIS_MIN);
    // Left at raw 0, the middle of the raw axis, a trigger would read as half pulled.
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, SDL_JOYSTICK_AXIS_MIN);
    deliver();
    virtualPads().push_back({next, joystick});
    return next++;
}

void padAxis(int pad, int axis, int value)
{
    SDL_Joystick* joystick = joystickOf(pad);
    if (joystick == nullptr || axis < 0 || axis >= dinput::AXES)
        return;
    // Clamped first so that the trigger's doubling below still fits a Sint16: 0 becomes -32767,
    // 16384 becomes 1 and 32767 stays 32767.
    value = std::clamp(value, -32768, 32767);
    // A trigger's 0..32767 spans the whole raw axis.
    if (dinput::isTrigger(axis))
        value = std::max(0, value) * 2 - 32767;
    SDL_JoystickSetVirtualAxis(joystick, dinput::SdlAxis[axis], Sint16(value));
    deliver();
}

void padButton(int pad, DWORD button, bool down)
{
    SDL_Joystick* joystick = joystickOf(pad);
    if (joystick == nullptr || button >= PAD_BUTTONS)
        return;
    SDL_JoystickSetVirtualButton(joystick, int(button), down ? SDL_PRESSED : SDL_RELEASED);
    deliver();
}

void padDirection(int pad, bool up, bool right, bool down, bool left)
{
    SDL_Joystick* joystick = joystickOf(pad);
    if (joystick == nullptr)
        return;
    const bool held[4] = {up, down, left, right}; // SDL's order
    // All four directions are set before one delivery, but each changed button is still an event
    // of its own, so going from up to right can record an angle in between.
    for (int i = 0; i < 4; ++i)
        SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_DPAD_UP + i,
                                     held[i] ? SDL_PRESSED : SDL_RELEASED);
    deliver();
}

void detachPad(int pad)
{
    auto& pads = virtualPads();
    auto it = std::find_if(pads.begin(), pads.end(),
                           [pad](const VirtualPad& p) { return p.handle == pad; });
    if (it == pads.end())
        return;
    // The instance id comes from the open joystick, so the lookup has to precede the close. If SDL
    // no longer lists it, the detach is skipped and the entry is still closed and erased.
    const int index = dinput::deviceIndexOf(SDL_JoystickInstanceID(it->joystick));
    if (index >= 0 && SDL_JoystickDetachVirtual(index) != 0)
        dinput::reportSdlFailure("SDL_JoystickDetachVirtual");
    SDL_JoystickClose(it->joystick);
    pads.erase(it);
    // Brings the removal to the devices now, so that they are marked unplugged before this
    // returns.
    deliver();
}

} // namespace script

void dinput::detachVirtualPads()
{
    // detachPad erases the entry even when SDL's detach fails, so the list shrinks on each pass
    // and the loop ends.
    while (!script::virtualPads().empty())
        script::detachPad(script::virtualPads().back().handle);
}

} // namespace platform
