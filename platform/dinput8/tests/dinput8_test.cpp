// The DirectInput layer driven by the scripted source and by SDL events.
#include "platform/dinput8.h"
#include "platform/dinput8_testing.h"
#include "platform/sdl_events.h"
#include "platform/win32.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using platform::testing::inputTestWindow;

// Gives each test a fresh DirectInput interface, a reset script and a clock standing at one
// second. Devices made through make() are owned by the fixture, so tests must not release them.
class DInput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(inputTestWindow(), nullptr);
        // One second is 1000 ms, so record time stamps start from 1000 in the tests that check
        // them.
        platform::testing::startTestClock(1000000000ull);
        platform::script::reset();
        ASSERT_EQ(DirectInput8Create(GetModuleHandle(nullptr), DIRECTINPUT_VERSION,
                                     IID_IDirectInput8A, reinterpret_cast<void**>(&di), nullptr),
                  DI_OK);
    }
    void TearDown() override
    {
        // Devices go before the interface that created them.
        for (auto* d : devices)
            d->Release();
        // TearDown runs even when an assertion in SetUp failed, so the interface may still be null
        // here.
        if (di)
            di->Release();
        platform::script::reset();
        platform::testing::stopTestClock();
    }

    // Creates a device and configures it fully but leaves it unacquired, because the level, buffer
    // size and data format have to be set before Acquire. A buffer of 0 is for tests that read
    // only the immediate state. Returns null when creation fails, so a caller that goes on using
    // the result should check it.
    IDirectInputDevice8A* make(const GUID& guid, DWORD level, DWORD buffer)
    {
        IDirectInputDevice8A* d = nullptr;
        EXPECT_EQ(di->CreateDevice(guid, &d, nullptr), DI_OK);
        if (d == nullptr)
            return nullptr;
        // Stored before the remaining steps, so the device is released even if one of them fails
        // its check.
        devices.push_back(d);
        EXPECT_EQ(d->SetCooperativeLevel(inputTestWindow(), level), DI_OK);
        EXPECT_EQ(platform::testing::setBufferSize(d, buffer), DI_OK);
        // Any GUID other than the two system ones is taken for a game controller and gets the
        // joystick format.
        const DIDATAFORMAT* format = guid == GUID_SysKeyboard ? &c_dfDIKeyboard
                                     : guid == GUID_SysMouse  ? &c_dfDIMouse2
                                                              : &c_dfDIJoystick2;
        EXPECT_EQ(d->SetDataFormat(format), DI_OK);
        return d;
    }

    IDirectInput8A* di = nullptr;
    std::vector<IDirectInputDevice8A*> devices;
};

// Covers the immediate state through its whole cycle: refused before Acquire, then following each
// key press and release.
TEST_F(DInput, KeyStateFollowsEventsWhileAcquired)
{
    auto* kb = make(GUID_SysKeyboard, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND, 16);
    BYTE keys[256];
    EXPECT_EQ(kb->GetDeviceState(256, keys), DIERR_NOTACQUIRED);
    ASSERT_EQ(kb->Acquire(), DI_OK);
    // DI_NOEFFECT is a success code: a second Acquire does no harm, and a keyboard needs no
    // polling.
    EXPECT_EQ(kb->Acquire(), DI_NOEFFECT);
    EXPECT_EQ(kb->Poll(), DI_NOEFFECT);
    platform::script::keyDown(DIK_A);
    platform::script::keyDown(DIK_RCONTROL);
    ASSERT_EQ(kb->GetDeviceState(256, keys), DI_OK);
    // All 256 entries are compared, so a key that lands at a wrong offset fails as well as one
    // that is missing. 0x80 is the bit for a key held down.
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(keys[i], (i == DIK_A || i == DIK_RCONTROL) ? 0x80 : 0) << i;
    platform::script::keyUp(DIK_A);
    ASSERT_EQ(kb->GetDeviceState(256, keys), DI_OK);
    EXPECT_EQ(keys[DIK_A], 0);
    // The size has to match the data format, which is 256 bytes for the keyboard, so 20 is
    // refused.
    EXPECT_EQ(kb->GetDeviceState(20, keys), DIERR_INVALIDPARAM);
}

// Checks what the buffer keeps, how it is read without being emptied, how it is flushed and what
// happens when it overflows.
TEST_F(DInput, BufferedRecordsAndTheFlushForm)
{
    auto* kb = make(GUID_SysKeyboard, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND, 4);
    platform::script::keyDown(DIK_B); // not acquired: not recorded
    ASSERT_EQ(kb->Acquire(), DI_OK);
    // The clock stood at 1000 ms, so records made from here carry the time stamp 1005.
    platform::testing::advanceTestClock(5000000); // 5 ms
    platform::script::keyUp(DIK_B);
    platform::script::keyDown(DIK_UP);
    DIDEVICEOBJECTDATA r[8];
    DWORD n = 8;
    // DIGDD_PEEK leaves the records in the buffer, which is why the flush further down still
    // counts two.
    ASSERT_EQ(kb->GetDeviceData(sizeof r[0], r, &n, DIGDD_PEEK), DI_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(r[0].dwOfs, DWORD(DIK_B));
    EXPECT_EQ(r[0].dwData & 0x80, 0u);
    EXPECT_EQ(r[0].dwTimeStamp, 1005u);
    EXPECT_EQ(r[1].dwOfs, DWORD(DIK_UP));
    EXPECT_EQ(r[1].dwData & 0x80, 0x80u);
    EXPECT_LT(r[0].dwSequence, r[1].dwSequence);
    // A null array with INFINITE throws all the records away and returns their number in n.
    n = INFINITE;
    EXPECT_EQ(kb->GetDeviceData(sizeof r[0], nullptr, &n, 0), DI_OK);
    EXPECT_EQ(n, 2u);
    n = 8;
    EXPECT_EQ(kb->GetDeviceData(sizeof r[0], r, &n, 0), DI_OK);
    EXPECT_EQ(n, 0u);
    // Five records into a buffer of four: the fifth is lost and reported.
    for (int i = 0; i < 5; ++i)
        (i % 2 ? platform::script::keyUp : platform::script::keyDown)(DIK_C);
    n = 8;
    // DI_BUFFEROVERFLOW is a success code too: the four records that fitted are delivered along
    // with the report of the loss.
    EXPECT_EQ(kb->GetDeviceData(sizeof r[0], r, &n, 0), DI_BUFFEROVERFLOW);
    EXPECT_EQ(n, 4u);
    DIPROPDWORD p{};
    p.diph = {sizeof p, sizeof p.diph, 0, DIPH_DEVICE};
    // The buffer cannot be resized while the device is acquired. The refused call asked for 0
    // records, and reading the property afterwards still gives 4.
    EXPECT_EQ(kb->SetProperty(DIPROP_BUFFERSIZE, &p.diph), DIERR_ACQUIRED);
    ASSERT_EQ(kb->GetProperty(DIPROP_BUFFERSIZE, &p.diph), DI_OK);
    EXPECT_EQ(p.dwData, 4u);
}

// Two devices on the same keyboard differ only in their cooperative level, so a difference in
// behaviour comes from that level alone.
TEST_F(DInput, LosingTheFocusLosesForegroundDevicesOnly)
{
    auto* fg = make(GUID_SysKeyboard, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND, 0);
    auto* bg = make(GUID_SysKeyboard, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND, 0);
    ASSERT_EQ(fg->Acquire(), DI_OK);
    ASSERT_EQ(bg->Acquire(), DI_OK);
    platform::script::keyDown(DIK_SPACE);
    // Through SDL's own window event, as the pump delivers it.
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    // Goes through the event dispatcher instead of setInputFocus, so the handling of SDL's window
    // event is covered as well.
    platform::dispatchSdlEvent(e);
    EXPECT_FALSE(platform::inputFocus());
    BYTE keys[256];
    // The loss is reported once as DIERR_INPUTLOST. After that the device is simply not acquired,
    // so callers have to react to both codes.
    EXPECT_EQ(fg->GetDeviceState(256, keys), DIERR_INPUTLOST);
    EXPECT_EQ(fg->GetDeviceState(256, keys), DIERR_NOTACQUIRED);
    // A foreground device cannot be taken back while the focus is elsewhere.
    EXPECT_EQ(fg->Acquire(), DIERR_OTHERAPPHASPRIO);
    // The background device stayed acquired, but the space key pressed before the loss now reads
    // as up.
    ASSERT_EQ(bg->GetDeviceState(256, keys), DI_OK);
    EXPECT_EQ(keys[DIK_SPACE], 0) << "keys are lifted with the focus";
    e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    platform::dispatchSdlEvent(e);
    // The focus coming back does not acquire the device by itself: DI_OK here, not DI_NOEFFECT,
    // shows that this call did it.
    EXPECT_EQ(fg->Acquire(), DI_OK);
    EXPECT_EQ(fg->GetDeviceState(256, keys), DI_OK);
}

// The keyboard grab and the relative mouse mode last only as long as an exclusive device is
// acquired, and losing the focus ends both.
TEST_F(DInput, ExclusiveDevicesHoldTheWindowWhileAcquired)
{
    auto* kb = make(GUID_SysKeyboard, DISCL_EXCLUSIVE | DISCL_FOREGROUND, 0);
    auto* mouse = make(GUID_SysMouse, DISCL_EXCLUSIVE | DISCL_FOREGROUND, 0);
    EXPECT_FALSE(platform::keyboardGrabbed());
    ASSERT_EQ(kb->Acquire(), DI_OK);
    ASSERT_EQ(mouse->Acquire(), DI_OK);
    EXPECT_TRUE(platform::keyboardGrabbed());
    EXPECT_TRUE(platform::relativeMouse());
    platform::setInputFocus(false);
    EXPECT_FALSE(platform::keyboardGrabbed());
    EXPECT_FALSE(platform::relativeMouse());
    platform::setInputFocus(true);
    // DI_OK instead of DI_NOEFFECT shows that the focus loss had unacquired the keyboard, so it
    // must be acquired again to get the grab back.
    ASSERT_EQ(kb->Acquire(), DI_OK);
    EXPECT_TRUE(platform::keyboardGrabbed());
    EXPECT_EQ(kb->Unacquire(), DI_OK);
    EXPECT_FALSE(platform::keyboardGrabbed());
    // Level checks.
    EXPECT_EQ(kb->SetCooperativeLevel(inputTestWindow(),
                                      DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE | DISCL_FOREGROUND),
              DIERR_INVALIDPARAM);
    // A foreground level needs a window whose focus it can follow, so null is refused with a code
    // of its own.
    EXPECT_EQ(kb->SetCooperativeLevel(nullptr, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND),
              DIERR_HANDLE);
}

// The offscreen driver has no relative mode; a driver that has one logs nothing.
TEST_F(DInput, AFailedRelativeMouseModeIsLoggedWithSdlsReason)
{
    auto* mouse = make(GUID_SysMouse, DISCL_EXCLUSIVE | DISCL_FOREGROUND, 0);
    ::testing::internal::CaptureStderr();
    // SDL's error text stays until replaced, so it is cleared to make sure that what is read after
    // Acquire was set during Acquire.
    SDL_ClearError();
    // Acquire succeeds even when SDL refuses the relative mode; the failure shows up only in the
    // log.
    ASSERT_EQ(mouse->Acquire(), DI_OK);
    // Copied at once, because later SDL calls may overwrite the text.
    const std::string reason = SDL_GetError();
    // Asked while the mouse is still acquired, since the mode belongs to that period.
    const bool held = SDL_GetRelativeMouseMode() == SDL_TRUE;
    EXPECT_EQ(mouse->Unacquire(), DI_OK);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    if (held)
        EXPECT_EQ(logged.find("SDL_SetRelativeMouseMode"), std::string::npos) << logged;
    else
    {
        // With an empty reason the search below would also accept a log line that gives none.
        ASSERT_FALSE(reason.empty());
        EXPECT_NE(logged.find("DirectInput: SDL_SetRelativeMouseMode failed: " + reason + "\n"),
                  std::string::npos)
            << logged;
    }
}

// Compares the two ways of reading the mouse: the state adds movements up until it is read, while
// the buffer keeps each change as its own record.
TEST_F(DInput, MouseStateIsRelativeAndButtonsAreRecorded)
{
    auto* mouse = make(GUID_SysMouse, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND, 32);
    ASSERT_EQ(mouse->Acquire(), DI_OK);
    platform::script::mouseMove(3, -2);
    platform::script::mouseMove(4, 0);
    platform::script::wheel(-1);
    platform::script::mouseButton(1, true);
    DIMOUSESTATE2 s{};
    ASSERT_EQ(mouse->GetDeviceState(sizeof s, &s), DI_OK);
    // The two moves add up: 3 + 4 = 7 across and -2 + 0 = -2 down.
    EXPECT_EQ(s.lX, 7);
    EXPECT_EQ(s.lY, -2);
    // One wheel step counts as 120 units, the Windows wheel delta, and is negative towards the
    // user.
    EXPECT_EQ(s.lZ, -120);
    const BYTE expected[8] = {0, 0x80, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(s.rgbButtons[i], expected[i]) << i;
    // Reading the state resets the axes but not the buttons: button 1 is still held and still
    // reads 0x80.
    ASSERT_EQ(mouse->GetDeviceState(sizeof s, &s), DI_OK);
    EXPECT_EQ(s.lX, 0) << "movements are counted once";
    EXPECT_EQ(s.rgbButtons[1], 0x80);
    DIDEVICEOBJECTDATA r[8];
    DWORD n = 8;
    // The two state reads above took nothing out of the buffer, so the records are all still here.
    ASSERT_EQ(mouse->GetDeviceData(sizeof r[0], r, &n, 0), DI_OK);
    std::vector<std::pair<DWORD, DWORD>> got;
    for (DWORD i = 0; i < n; ++i)
        got.emplace_back(r[i].dwOfs, r[i].dwData);
    // The second move has no vertical part and so leaves no Y record. Negative values arrive as
    // their unsigned 32-bit form, hence the casts.
    const std::vector<std::pair<DWORD, DWORD>> want = {{DIMOFS_X, 3},
                                                       {DIMOFS_Y, DWORD(-2)},
                                                       {DIMOFS_X, 4},
                                                       {DIMOFS_Z, DWORD(-120)},
                                                       {DIMOFS_BUTTON0 + 1, 0x80}};
    EXPECT_EQ(got, want);
}

// Checks how the keyboard and mouse describe themselves: their objects, their device types and the
// requests that do not apply to them.
TEST_F(DInput, ObjectsInfoAndRanges)
{
    auto* kb = make(GUID_SysKeyboard, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND, 0);
    auto* mouse = make(GUID_SysMouse, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND, 0);
    struct Seen
    {
        std::vector<DIDEVICEOBJECTINSTANCEA> objects;
    };
    // Captures nothing, so it converts to the plain callback pointer that EnumObjects takes; the
    // list travels through ref.
    auto collect = [](const DIDEVICEOBJECTINSTANCEA* o, void* ref) -> BOOL
    {
        // Copied, because the pointer is only good during the callback.
        static_cast<Seen*>(ref)->objects.push_back(*o);
        return DIENUM_CONTINUE;
    };
    Seen keys;
    ASSERT_EQ(kb->EnumObjects(collect, &keys, DIDFT_BUTTON), DI_OK);
    DWORD highest = 0;
    bool sawReturn = false;
    for (const auto& o : keys.objects)
    {
        // A key's offset is its DIK code, so the highest offset found tells where the key list
        // ends.
        highest = std::max(highest, o.dwOfs);
        sawReturn |= o.dwOfs == DIK_RETURN && std::string(o.tszName) == "Enter";
    }
    EXPECT_EQ(highest, DWORD(DIK_APPS));
    EXPECT_TRUE(sawReturn);
    Seen axes, buttons;
    ASSERT_EQ(mouse->EnumObjects(collect, &axes, DIDFT_AXIS), DI_OK);
    ASSERT_EQ(mouse->EnumObjects(collect, &buttons, DIDFT_BUTTON), DI_OK);
    ASSERT_EQ(axes.objects.size(), 3u);
    EXPECT_EQ(axes.objects[2].dwOfs, DIMOFS_Z);
    // Mouse axes have to be marked relative, which is also why the range query below must fail.
    EXPECT_NE(axes.objects[0].dwType & DIDFT_RELAXIS, 0u);
    ASSERT_EQ(buttons.objects.size(), 5u);
    EXPECT_EQ(buttons.objects[4].dwOfs, DIMOFS_BUTTON0 + 4);
    DIPROPRANGE range{};
    // With DIPH_BYID the object is named by the dwType value that the enumeration returned.
    range.diph = {sizeof range, sizeof range.diph, axes.objects[0].dwType, DIPH_BYID};
    EXPECT_TRUE(FAILED(mouse->GetProperty(DIPROP_RANGE, &range.diph))) << "relative axes have none";
    DIDEVICEINSTANCEA info{};
    // The caller states the size of the structure before the call, as DirectInput requires.
    info.dwSize = sizeof info;
    ASSERT_EQ(kb->GetDeviceInfo(&info), DI_OK);
    // The low byte holds the main device type; the bits above it hold the subtype and are masked
    // off.
    EXPECT_EQ(info.dwDevType & 0xFF, DI8DEVTYPE_KEYBOARD);
    ASSERT_EQ(mouse->GetDeviceInfo(&info), DI_OK);
    EXPECT_EQ(info.dwDevType & 0xFF, DI8DEVTYPE_MOUSE);
    // A format has to suit the device: the mouse cannot supply a keyboard layout.
    EXPECT_EQ(mouse->SetDataFormat(&c_dfDIKeyboard), DIERR_INVALIDPARAM);
}

// The Win32 keyboard state and the layout translation on the US layout.
TEST_F(DInput, KeyboardStateAndTranslation)
{
    // Num Lock starts on and Caps Lock off, so a single press of Caps Lock below turns its toggle
    // bit to 1.
    platform::script::reset(false, true);
    EXPECT_EQ(GetKeyState(VK_NUMLOCK) & 1, 1);
    platform::script::keyDown(DIK_CAPITAL);
    platform::script::keyUp(DIK_CAPITAL);
    EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, 1);
    // The low bit is the toggle and the sign bit means held. A released Caps Lock is therefore not
    // negative, although its toggle is on.
    EXPECT_GE(GetKeyState(VK_CAPITAL), 0) << "released";
    platform::script::keyDown(DIK_RSHIFT);
    // Either Shift key shows up under the common VK_SHIFT, while the left and right codes stay
    // apart.
    EXPECT_LT(GetKeyState(VK_SHIFT), 0);
    EXPECT_LT(GetKeyState(VK_RSHIFT), 0);
    EXPECT_GE(GetKeyState(VK_LSHIFT), 0);
    platform::script::keyUp(DIK_RSHIFT);
    EXPECT_GE(GetKeyState(VK_SHIFT), 0);

    // One key press to translate, with the modifiers that go with it.
    struct Case
    {
        BYTE dik;
        std::vector<BYTE> held; // virtual keys down in the state
        bool caps;
        int want; // -1: no character
    };
    // Shift and Caps Lock cancel out for letters, and Caps Lock leaves digits alone. Ctrl with A
    // gives 1, the control character, while Ctrl and Alt together give nothing. Keys without a
    // character, such as F5 and the arrows, must return 0.
    const Case cases[] = {
        {DIK_A, {}, false, 'a'},
        {DIK_A, {VK_SHIFT}, false, 'A'},
        {DIK_A, {}, true, 'A'},
        {DIK_A, {VK_SHIFT}, true, 'a'},
        {DIK_A, {VK_CONTROL}, false, 1},
        {DIK_A, {VK_CONTROL, VK_MENU}, false, -1},
        {DIK_A, {VK_MENU}, false, 'a'},
        {DIK_1, {}, true, '1'},
        {DIK_1, {VK_SHIFT}, false, '!'},
        {DIK_SLASH, {VK_SHIFT}, false, '?'},
        {DIK_APOSTROPHE, {VK_SHIFT}, false, '"'},
        {DIK_SPACE, {}, false, ' '},
        {DIK_RETURN, {}, false, 13},
        {DIK_BACK, {}, false, 8},
        {DIK_TAB, {}, false, 9},
        {DIK_ESCAPE, {}, false, 27},
        {DIK_NUMPAD7, {}, false, -1}, // Home
        {DIK_SUBTRACT, {}, false, '-'},
        {DIK_MULTIPLY, {}, false, '*'},
        {DIK_F5, {}, false, -1},
        {DIK_UP, {}, false, -1},
    };
    for (const Case& c : cases)
    {
        // The state is built by hand for each case, so the keys scripted above have no influence
        // on the translation.
        BYTE st[256] = {};
        for (BYTE vk : c.held)
            st[vk] = 0x80;
        // Caps Lock counts through its toggle bit, so it is 1 here and not 0x80 like the held
        // keys.
        st[VK_CAPITAL] = c.caps ? 1 : 0;
        // Filled beforehand so that a result that is never written fails the comparison; only the
        // space, itself 0x20, would not show it.
        WORD out = 0x2020;
        const int n = ToAscii(MapVirtualKeyA(c.dik, MAPVK_VSC_TO_VK), c.dik | 0x80, st, &out, 0);
        if (c.want < 0)
            EXPECT_EQ(n, 0) << int(c.dik);
        else
        {
            EXPECT_EQ(n, 1) << int(c.dik);
            EXPECT_EQ(out & 0xFF, c.want) << int(c.dik);
        }
    }
    // The left Shift maps to the common code, not to VK_LSHIFT.
    EXPECT_EQ(MapVirtualKeyA(DIK_LSHIFT, MAPVK_VSC_TO_VK), UINT(VK_SHIFT));
    // DIK codes fit in one byte, so 256 is the first value past them and maps to no key.
    EXPECT_EQ(MapVirtualKeyA(256, MAPVK_VSC_TO_VK), 0u);
}

// Game controllers: the scripted source plugs in SDL virtual ones.
std::vector<DIDEVICEINSTANCEA> enumerate(IDirectInput8A* di, DWORD deviceClass)
{
    std::vector<DIDEVICEINSTANCEA> found;
    auto collect = [](const DIDEVICEINSTANCEA* d, void* ref) -> BOOL
    {
        // Copied in the order listed; several tests rely on the newest controller being last.
        static_cast<std::vector<DIDEVICEINSTANCEA>*>(ref)->push_back(*d);
        return DIENUM_CONTINUE;
    };
    EXPECT_EQ(di->EnumDevices(deviceClass, collect, &found, DIEDFL_ATTACHEDONLY), DI_OK);
    return found;
}

std::vector<std::string> namesOf(const std::vector<DIDEVICEINSTANCEA>& devices)
{
    std::vector<std::string> names;
    for (const auto& d : devices)
        names.push_back(d.tszProductName);
    return names;
}

// SDL keeps a joystick's mapping for the whole process: each run of a test
// gets a joystick of another product, so that it starts without one.
int attachPlainJoystick(SDL_JoystickID& id)
{
    // Goes up with each call, so the first joystick is product 0x100 and the next 0x101.
    static Uint16 product = 0x100;
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
    desc.naxes = 2;
    desc.nbuttons = 4;
    desc.nhats = 1;
    desc.vendor_id = 0x1234;
    desc.product_id = product++;
    desc.name = "Test stick";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    // The instance id stays with the joystick, while its index can shift when others come or go.
    // Callers keep the id and get the index from indexOf when they need it; on failure the id is
    // -1.
    id = index >= 0 ? SDL_JoystickGetDeviceInstanceID(index) : -1;
    return index;
}

// Finds the joystick's present index, or -1 once it is detached.
int indexOf(SDL_JoystickID id)
{
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == id)
            return i;
    return -1;
}

// Adds a virtual controller to the fixture, along with helpers that check the result code of each
// call, so that tests can compare plain values.
class DInputPad : public DInput
{
protected:
    // The one virtual controller plugged in by the test.
    IDirectInputDevice8A* makePad(DWORD buffer)
    {
        // Kept in the member because tests move the sticks and buttons through this handle after
        // the device is made.
        pad = platform::script::attachPad();
        EXPECT_GT(pad, 0);
        for (const auto& d : enumerate(di, DI8DEVCLASS_GAMECTRL))
            if (std::string(d.tszProductName) == "Virtual game controller")
                return make(d.guidInstance, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND, buffer);
        ADD_FAILURE() << "the controller is not enumerated";
        return nullptr;
    }

    // The meaning of object depends on how: 0 for the whole device, a dwType value for DIPH_BYID,
    // a byte offset for DIPH_BYOFFSET. Pass want to check that a range is refused.
    static void setRange(IDirectInputDevice8A* d, DWORD how, DWORD object, LONG lo, LONG hi,
                         HRESULT want = DI_OK)
    {
        DIPROPRANGE range{};
        range.diph = {sizeof range, sizeof range.diph, object, how};
        range.lMin = lo;
        range.lMax = hi;
        EXPECT_EQ(d->SetProperty(DIPROP_RANGE, &range.diph), want) << lo << ".." << hi;
    }

    static DIJOYSTATE2 stateOf(IDirectInputDevice8A* d)
    {
        DIJOYSTATE2 s{};
        EXPECT_EQ(d->GetDeviceState(sizeof s, &s), DI_OK);
        return s;
    }

    // Empties the buffer, up to 32 records, and keeps only offset and value. An overflow counts as
    // a failure, since DI_OK is expected.
    static std::vector<std::pair<DWORD, DWORD>> records(IDirectInputDevice8A* d)
    {
        DIDEVICEOBJECTDATA r[32];
        DWORD n = 32;
        EXPECT_EQ(d->GetDeviceData(sizeof r[0], r, &n, 0), DI_OK);
        std::vector<std::pair<DWORD, DWORD>> got;
        for (DWORD i = 0; i < n; ++i)
            got.emplace_back(r[i].dwOfs, r[i].dwData);
        return got;
    }

    int pad = 0;
};

// Follows the list of controllers as a pad is plugged in, a joystick gains a mapping and both go
// away again.
TEST_F(DInputPad, GameControllersAreEnumeratedAndPlainJoysticksOnlyOnceMapped)
{
    EXPECT_EQ(namesOf(enumerate(di, DI8DEVCLASS_KEYBOARD)), std::vector<std::string>{"Keyboard"});
    EXPECT_EQ(namesOf(enumerate(di, DI8DEVCLASS_POINTER)), std::vector<std::string>{"Mouse"});
    // Controllers already attached to the machine are noted first, and later counts are relative
    // to them, so real hardware does not upset the test.
    const std::vector<std::string> before = namesOf(enumerate(di, DI8DEVCLASS_GAMECTRL));

    pad = platform::script::attachPad();
    ASSERT_GT(pad, 0);
    std::vector<DIDEVICEINSTANCEA> pads = enumerate(di, DI8DEVCLASS_GAMECTRL);
    ASSERT_EQ(pads.size(), before.size() + 1);
    // Copied, because its GUID is used again once the pad is unplugged.
    const DIDEVICEINSTANCEA virtualPad = pads.back();
    EXPECT_STREQ(virtualPad.tszProductName, "Virtual game controller");
    EXPECT_EQ(virtualPad.dwDevType & 0xFF, DI8DEVTYPE_GAMEPAD);
    const std::vector<std::string> all = namesOf(enumerate(di, DI8DEVCLASS_ALL));
    // The keyboard, the mouse and the new pad make at least three; real controllers would come
    // between the mouse and the pad.
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[0], "Keyboard");
    EXPECT_EQ(all[1], "Mouse");
    EXPECT_EQ(all.back(), "Virtual game controller");

    // A joystick SDL has no mapping for is no game controller, until one is added.
    SDL_JoystickID stick = -1;
    const int index = attachPlainJoystick(stick);
    ASSERT_GE(index, 0) << SDL_GetError();
    // The plain joystick is attached, yet the count is still one more than at the start.
    EXPECT_EQ(enumerate(di, DI8DEVCLASS_GAMECTRL).size(), before.size() + 1);
    char guid[64];
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), guid, sizeof guid);
    // SDL returns 1 for a new mapping, 0 for an updated one and -1 on error, so 0 or more is a
    // success.
    ASSERT_GE(SDL_GameControllerAddMapping(
                  (std::string(guid) + ",Mapped stick,a:b0,b:b1,back:b2,start:b3,leftx:a0,lefty:a1,"
                                       "dpup:h0.1,dpright:h0.2,dpdown:h0.4,dpleft:h0.8,")
                      .c_str()),
              0)
        << SDL_GetError();
    pads = enumerate(di, DI8DEVCLASS_GAMECTRL);
    ASSERT_EQ(pads.size(), before.size() + 2);
    EXPECT_EQ(namesOf(pads).back(), "Mapped stick");
    ASSERT_EQ(SDL_JoystickDetachVirtual(indexOf(stick)), 0);

    // Unplugged, it is neither listed nor made.
    platform::script::detachPad(pad);
    EXPECT_EQ(namesOf(enumerate(di, DI8DEVCLASS_GAMECTRL)), before);
    // Starts as a non-null value that is never dereferenced, to show that a failed CreateDevice
    // sets the pointer to null.
    IDirectInputDevice8A* gone = reinterpret_cast<IDirectInputDevice8A*>(1);
    EXPECT_EQ(di->CreateDevice(virtualPad.guidInstance, &gone, nullptr), DIERR_DEVICENOTREG);
    EXPECT_EQ(gone, nullptr);
    EXPECT_EQ(di->EnumDevices(DI8DEVCLASS_GAMECTRL, nullptr, nullptr, 0), DIERR_INVALIDPARAM);
}

// Checks the fixed set of objects a pad offers, whatever the hardware, and how axis ranges are set
// and refused.
TEST_F(DInputPad, ObjectsAndRanges)
{
    auto* d = makePad(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->SetDataFormat(&c_dfDIMouse2), DIERR_INVALIDPARAM);
    struct Seen
    {
        std::vector<DIDEVICEOBJECTINSTANCEA> objects;
    };
    auto collect = [](const DIDEVICEOBJECTINSTANCEA* o, void* ref) -> BOOL
    {
        static_cast<Seen*>(ref)->objects.push_back(*o);
        return DIENUM_CONTINUE;
    };
    Seen axes, povs, buttons;
    ASSERT_EQ(d->EnumObjects(collect, &axes, DIDFT_AXIS), DI_OK);
    ASSERT_EQ(d->EnumObjects(collect, &povs, DIDFT_POV), DI_OK);
    ASSERT_EQ(d->EnumObjects(collect, &buttons, DIDFT_BUTTON), DI_OK);
    const DWORD axisOffsets[] = {DIJOFS_X, DIJOFS_Y, DIJOFS_Z, DIJOFS_RX, DIJOFS_RY, DIJOFS_RZ};
    ASSERT_EQ(axes.objects.size(), 6u);
    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ(axes.objects[i].dwOfs, axisOffsets[i]);
        // DIDFT_AXIS covers both the relative and the absolute bit, so masking with it and getting
        // DIDFT_ABSAXIS proves that the relative bit is clear.
        EXPECT_EQ(axes.objects[i].dwType & DIDFT_AXIS, DIDFT_ABSAXIS);
    }
    ASSERT_EQ(povs.objects.size(), 1u);
    EXPECT_EQ(povs.objects[0].dwOfs, DIJOFS_POV(0));
    ASSERT_EQ(buttons.objects.size(), size_t(PAD_BUTTONS));
    for (DWORD b = 0; b < PAD_BUTTONS; ++b)
        EXPECT_EQ(buttons.objects[b].dwOfs, DIJOFS_BUTTON(b));

    // 0..65535 until set, for the whole device or one axis by id or offset.
    DIPROPRANGE range{};
    range.diph = {sizeof range, sizeof range.diph, axes.objects[0].dwType, DIPH_BYID};
    ASSERT_EQ(d->GetProperty(DIPROP_RANGE, &range.diph), DI_OK);
    EXPECT_EQ(range.lMin, 0);
    EXPECT_EQ(range.lMax, 65535);
    // The order matters: the device-wide range reaches every axis, then the second call changes RZ
    // alone. Y therefore still ends at 100000 below, and RZ at 1000.
    setRange(d, DIPH_DEVICE, 0, -100000, 100000);
    setRange(d, DIPH_BYOFFSET, DIJOFS_RZ, 0, 1000);
    // A range needs a minimum below its maximum, so 5..5 is refused.
    setRange(d, DIPH_BYOFFSET, DIJOFS_RY, 5, 5, DIERR_INVALIDPARAM);
    // The button exists but has no range, which is a different error from naming no object at all.
    setRange(d, DIPH_BYOFFSET, DIJOFS_BUTTON(0), 0, 1, DIERR_UNSUPPORTED);
    // Offset 7 lies inside the four bytes of the Y axis, which start at 4, so no object begins
    // there.
    setRange(d, DIPH_BYOFFSET, 7, 0, 1, DIERR_OBJECTNOTFOUND);
    for (const auto& want : {std::make_pair(DIJOFS_Y, 100000), std::make_pair(DIJOFS_RZ, 1000)})
    {
        range.diph = {sizeof range, sizeof range.diph, want.first, DIPH_BYOFFSET};
        ASSERT_EQ(d->GetProperty(DIPROP_RANGE, &range.diph), DI_OK);
        EXPECT_EQ(range.lMax, want.second) << want.first;
    }
    DIDEVICEINSTANCEA info{};
    info.dwSize = sizeof info;
    ASSERT_EQ(d->GetDeviceInfo(&info), DI_OK);
    EXPECT_EQ(info.dwDevType & 0xFF, DI8DEVTYPE_GAMEPAD);
    EXPECT_STREQ(info.tszProductName, "Virtual game controller");
}

// Moves each kind of control and reads the result back as immediate state, scaled to a range of
// -100000..100000.
TEST_F(DInputPad, StateFollowsTheSticksTriggersPadAndButtons)
{
    auto* d = makePad(0);
    ASSERT_NE(d, nullptr);
    setRange(d, DIPH_DEVICE, 0, -100000, 100000);
    DIJOYSTATE2 s{};
    EXPECT_EQ(d->GetDeviceState(sizeof s, &s), DIERR_NOTACQUIRED);
    ASSERT_EQ(d->Acquire(), DI_OK);
    s = stateOf(d);
    EXPECT_EQ(s.lX, 0) << "a stick at rest is centred";
    // A trigger travels one way only, so its rest position is the low end of the range and not the
    // middle.
    EXPECT_EQ(s.lZ, -100000) << "a trigger at rest is at its minimum";
    EXPECT_EQ(s.rgdwPOV[0], POV_CENTERED);

    struct AxisCase
    {
        int axis; // the layer's
        int value;
        // A pointer to member, so that each row names the state field its axis should appear in.
        LONG DIJOYSTATE2::*field;
        LONG want;
    };
    // Sticks are scaled around the centre: 16384 of 32767 gives about 50001, and -32767 and -32768
    // both give the minimum. Triggers spread 0..32767 over the whole range, so 16384, half way,
    // comes out near 0.
    const AxisCase axes[] = {
        {0, -32768, &DIJOYSTATE2::lX, -100000}, {0, 32767, &DIJOYSTATE2::lX, 100000},
        {1, 16384, &DIJOYSTATE2::lY, 50001},    {3, -32767, &DIJOYSTATE2::lRx, -100000},
        {4, 0, &DIJOYSTATE2::lRy, 0},           {2, 32767, &DIJOYSTATE2::lZ, 100000},
        {5, 16384, &DIJOYSTATE2::lRz, 0},
    };
    for (const AxisCase& c : axes)
    {
        platform::script::padAxis(pad, c.axis, c.value);
        // SDL's trigger mapping rounds on its own.
        EXPECT_NEAR(stateOf(d).*c.field, c.want, 10) << "axis " << c.axis << " at " << c.value;
    }

    struct PadCase
    {
        bool up, right, down, left;
        DWORD angle;
    };
    // Angles are hundredths of a degree clockwise from up, so right is 9000 and down with left is
    // 22500. Up and down together cancel out and read as centred.
    const PadCase directions[] = {
        {true, false, false, false, 0},           {true, true, false, false, 4500},
        {false, true, false, false, 9000},        {false, true, true, false, 13500},
        {false, false, true, false, 18000},       {false, false, true, true, 22500},
        {false, false, false, true, 27000},       {true, false, false, true, 31500},
        {true, false, true, false, POV_CENTERED}, {false, false, false, false, POV_CENTERED},
    };
    for (const PadCase& c : directions)
    {
        platform::script::padDirection(pad, c.up, c.right, c.down, c.left);
        EXPECT_EQ(stateOf(d).rgdwPOV[0], c.angle) << c.up << c.right << c.down << c.left;
    }

    platform::script::padButton(pad, PAD_BUTTON_A, true);
    platform::script::padButton(pad, PAD_BUTTON_RIGHTSHOULDER, true);
    s = stateOf(d);
    // Checks all 128 buttons of the format, so those the pad does not have must read 0 too.
    for (DWORD b = 0; b < 128; ++b)
        EXPECT_EQ(s.rgbButtons[b], (b == PAD_BUTTON_A || b == PAD_BUTTON_RIGHTSHOULDER) ? 0x80 : 0)
            << b;
    EXPECT_EQ(s.rgdwPOV[1], POV_CENTERED) << "the other POVs are not there";
}

// Each change must leave its own record in the order it happened, whether it comes from the script
// or from SDL's event queue.
TEST_F(DInputPad, RecordsComeInOrderFromTheScriptAndThroughThePump)
{
    auto* d = makePad(32);
    ASSERT_NE(d, nullptr);
    setRange(d, DIPH_DEVICE, 0, -1000, 1000);
    ASSERT_EQ(d->Acquire(), DI_OK);
    platform::script::padButton(pad, PAD_BUTTON_B, true);
    platform::script::padDirection(pad, false, true, false, false);
    platform::script::padDirection(pad, true, true, false, false);
    platform::script::padAxis(pad, 0, -32768);
    platform::script::padButton(pad, PAD_BUTTON_B, false);
    platform::script::padDirection(pad, false, false, false, false);
    // Right alone is 9000, and adding up turns it to 4500. The stick's lowest value lands on
    // -1000, the minimum set above.
    const std::vector<std::pair<DWORD, DWORD>> want = {
        {DIJOFS_BUTTON(PAD_BUTTON_B), 0x80},
        {DIJOFS_POV(0), 9000},
        {DIJOFS_POV(0), 4500},
        {DIJOFS_X, DWORD(-1000)},
        {DIJOFS_BUTTON(PAD_BUTTON_B), 0},
        // The pad's buttons change one at a time: up goes before right.
        {DIJOFS_POV(0), 9000},
        {DIJOFS_POV(0), POV_CENTERED}};
    EXPECT_EQ(records(d), want);

    // A mapped joystick set by hand: its events come with the Win32 pump.
    SDL_JoystickID id = -1;
    const int index = attachPlainJoystick(id);
    ASSERT_GE(index, 0) << SDL_GetError();
    char guid[64];
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), guid, sizeof guid);
    ASSERT_GE(SDL_GameControllerAddMapping(
                  (std::string(guid) + ",Mapped stick,a:b0,b:b1,leftx:a0,lefty:a1,").c_str()),
              0);
    IDirectInputDevice8A* mapped = nullptr;
    // A background device, so that its records do not depend on the window's focus.
    for (const auto& p : enumerate(di, DI8DEVCLASS_GAMECTRL))
        if (std::string(p.tszProductName) == "Mapped stick")
            mapped = make(p.guidInstance, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND, 8);
    ASSERT_NE(mapped, nullptr);
    ASSERT_EQ(mapped->Acquire(), DI_OK);
    // Opened here only to set the button by hand; the close further down balances it.
    SDL_Joystick* stick = SDL_JoystickOpen(indexOf(id));
    ASSERT_NE(stick, nullptr);
    // Raw button 0 is the A button through the a:b0 part of the mapping.
    ASSERT_EQ(SDL_JoystickSetVirtualButton(stick, 0, SDL_PRESSED), 0);
    MSG msg;
    // Whether a message comes back does not matter: the call is made for its pumping, which
    // delivers the SDL event to the device.
    PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE);
    EXPECT_EQ(records(mapped),
              (std::vector<std::pair<DWORD, DWORD>>{{DIJOFS_BUTTON(PAD_BUTTON_A), 0x80}}));
    // The pad's own records were read out above, so anything found now would have leaked over from
    // the other controller.
    EXPECT_TRUE(records(d).empty()) << "another controller's events are not this one's";
    SDL_JoystickClose(stick);
    ASSERT_EQ(SDL_JoystickDetachVirtual(indexOf(id)), 0);
}

// A device made while a direction is already held has to start from that position, or the first
// change after it would give a wrong angle.
TEST_F(DInputPad, APadHeldWhenTheDeviceIsMadeCountsInItsRecords)
{
    pad = platform::script::attachPad();
    ASSERT_GT(pad, 0);
    platform::script::padDirection(pad, false, true, false, false);
    const std::vector<DIDEVICEINSTANCEA> pads = enumerate(di, DI8DEVCLASS_GAMECTRL);
    ASSERT_FALSE(pads.empty());
    // The pad just plugged in is the last one listed.
    auto* d = make(pads.back().guidInstance, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND, 8);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->Acquire(), DI_OK);
    platform::script::padDirection(pad, true, true, false, false);
    // Only up was added after Acquire. The angle is 4500 and not 0, which shows that the device
    // knew right was already held.
    EXPECT_EQ(records(d), (std::vector<std::pair<DWORD, DWORD>>{{DIJOFS_POV(0), 4500}}));
}

// Sets the two kinds of loss side by side: after a focus loss the device can be acquired again,
// after unplugging it cannot.
TEST_F(DInputPad, AnUnpluggedControllerIsLostAndCannotBeAcquiredAgain)
{
    auto* d = makePad(8);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->Acquire(), DI_OK);
    platform::setInputFocus(false);
    DIJOYSTATE2 s{};
    EXPECT_EQ(d->GetDeviceState(sizeof s, &s), DIERR_INPUTLOST) << "a foreground device";
    platform::setInputFocus(true);
    ASSERT_EQ(d->Acquire(), DI_OK);
    platform::script::detachPad(pad);
    // Unplugging is first reported with the same code as a focus loss, so only the failing
    // Acquire, with DIERR_UNPLUGGED, tells a caller that the controller is gone.
    EXPECT_EQ(d->GetDeviceState(sizeof s, &s), DIERR_INPUTLOST);
    EXPECT_EQ(d->GetDeviceState(sizeof s, &s), DIERR_NOTACQUIRED);
    EXPECT_EQ(d->Acquire(), DIERR_UNPLUGGED);
}

} // namespace
