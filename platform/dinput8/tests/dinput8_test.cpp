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

class DInput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(inputTestWindow(), nullptr);
        platform::testing::startTestClock(1000000000ull);
        platform::script::reset();
        ASSERT_EQ(DirectInput8Create(GetModuleHandle(nullptr), DIRECTINPUT_VERSION,
                                     IID_IDirectInput8A, reinterpret_cast<void**>(&di), nullptr),
                  DI_OK);
    }
    void TearDown() override
    {
        for (auto* d : devices)
            d->Release();
        if (di)
            di->Release();
        platform::script::reset();
        platform::testing::stopTestClock();
    }

    IDirectInputDevice8A* make(const GUID& guid, DWORD level, DWORD buffer)
    {
        IDirectInputDevice8A* d = nullptr;
        EXPECT_EQ(di->CreateDevice(guid, &d, nullptr), DI_OK);
        devices.push_back(d);
        EXPECT_EQ(d->SetCooperativeLevel(inputTestWindow(), level), DI_OK);
        EXPECT_EQ(platform::testing::setBufferSize(d, buffer), DI_OK);
        EXPECT_EQ(d->SetDataFormat(guid == GUID_SysKeyboard ? &c_dfDIKeyboard : &c_dfDIMouse2),
                  DI_OK);
        return d;
    }

    IDirectInput8A* di = nullptr;
    std::vector<IDirectInputDevice8A*> devices;
};

TEST_F(DInput, KeyStateFollowsEventsWhileAcquired)
{
    auto* kb = make(GUID_SysKeyboard, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND, 16);
    BYTE keys[256];
    EXPECT_EQ(kb->GetDeviceState(256, keys), DIERR_NOTACQUIRED);
    ASSERT_EQ(kb->Acquire(), DI_OK);
    EXPECT_EQ(kb->Acquire(), DI_NOEFFECT);
    EXPECT_EQ(kb->Poll(), DI_NOEFFECT);
    platform::script::keyDown(DIK_A);
    platform::script::keyDown(DIK_RCONTROL);
    ASSERT_EQ(kb->GetDeviceState(256, keys), DI_OK);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(keys[i], (i == DIK_A || i == DIK_RCONTROL) ? 0x80 : 0) << i;
    platform::script::keyUp(DIK_A);
    ASSERT_EQ(kb->GetDeviceState(256, keys), DI_OK);
    EXPECT_EQ(keys[DIK_A], 0);
    EXPECT_EQ(kb->GetDeviceState(20, keys), DIERR_INVALIDPARAM);
}

TEST_F(DInput, BufferedRecordsAndTheFlushForm)
{
    auto* kb = make(GUID_SysKeyboard, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND, 4);
    platform::script::keyDown(DIK_B); // not acquired: not recorded
    ASSERT_EQ(kb->Acquire(), DI_OK);
    platform::testing::advanceTestClock(5000000); // 5 ms
    platform::script::keyUp(DIK_B);
    platform::script::keyDown(DIK_UP);
    DIDEVICEOBJECTDATA r[8];
    DWORD n = 8;
    ASSERT_EQ(kb->GetDeviceData(sizeof r[0], r, &n, DIGDD_PEEK), DI_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(r[0].dwOfs, DWORD(DIK_B));
    EXPECT_EQ(r[0].dwData & 0x80, 0u);
    EXPECT_EQ(r[0].dwTimeStamp, 1005u);
    EXPECT_EQ(r[1].dwOfs, DWORD(DIK_UP));
    EXPECT_EQ(r[1].dwData & 0x80, 0x80u);
    EXPECT_LT(r[0].dwSequence, r[1].dwSequence);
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
    EXPECT_EQ(kb->GetDeviceData(sizeof r[0], r, &n, 0), DI_BUFFEROVERFLOW);
    EXPECT_EQ(n, 4u);
    DIPROPDWORD p{};
    p.diph = {sizeof p, sizeof p.diph, 0, DIPH_DEVICE};
    EXPECT_EQ(kb->SetProperty(DIPROP_BUFFERSIZE, &p.diph), DIERR_ACQUIRED);
    ASSERT_EQ(kb->GetProperty(DIPROP_BUFFERSIZE, &p.diph), DI_OK);
    EXPECT_EQ(p.dwData, 4u);
}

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
    platform::dispatchSdlEvent(e);
    EXPECT_FALSE(platform::inputFocus());
    BYTE keys[256];
    EXPECT_EQ(fg->GetDeviceState(256, keys), DIERR_INPUTLOST);
    EXPECT_EQ(fg->GetDeviceState(256, keys), DIERR_NOTACQUIRED);
    EXPECT_EQ(fg->Acquire(), DIERR_OTHERAPPHASPRIO);
    ASSERT_EQ(bg->GetDeviceState(256, keys), DI_OK);
    EXPECT_EQ(keys[DIK_SPACE], 0) << "keys are lifted with the focus";
    e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    platform::dispatchSdlEvent(e);
    EXPECT_EQ(fg->Acquire(), DI_OK);
    EXPECT_EQ(fg->GetDeviceState(256, keys), DI_OK);
}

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
    ASSERT_EQ(kb->Acquire(), DI_OK);
    EXPECT_TRUE(platform::keyboardGrabbed());
    EXPECT_EQ(kb->Unacquire(), DI_OK);
    EXPECT_FALSE(platform::keyboardGrabbed());
    // Level checks.
    EXPECT_EQ(kb->SetCooperativeLevel(inputTestWindow(),
                                      DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE | DISCL_FOREGROUND),
              DIERR_INVALIDPARAM);
    EXPECT_EQ(kb->SetCooperativeLevel(nullptr, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND),
              DIERR_HANDLE);
}

// The offscreen driver has no relative mode; a driver that has one logs nothing.
TEST_F(DInput, AFailedRelativeMouseModeIsLoggedWithSdlsReason)
{
    auto* mouse = make(GUID_SysMouse, DISCL_EXCLUSIVE | DISCL_FOREGROUND, 0);
    ::testing::internal::CaptureStderr();
    SDL_ClearError();
    ASSERT_EQ(mouse->Acquire(), DI_OK);
    const std::string reason = SDL_GetError();
    const bool held = SDL_GetRelativeMouseMode() == SDL_TRUE;
    EXPECT_EQ(mouse->Unacquire(), DI_OK);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    if (held)
        EXPECT_EQ(logged.find("SDL_SetRelativeMouseMode"), std::string::npos) << logged;
    else
    {
        ASSERT_FALSE(reason.empty());
        EXPECT_NE(logged.find("DirectInput: SDL_SetRelativeMouseMode failed: " + reason + "\n"),
                  std::string::npos)
            << logged;
    }
}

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
    EXPECT_EQ(s.lX, 7);
    EXPECT_EQ(s.lY, -2);
    EXPECT_EQ(s.lZ, -120);
    const BYTE expected[8] = {0, 0x80, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(s.rgbButtons[i], expected[i]) << i;
    ASSERT_EQ(mouse->GetDeviceState(sizeof s, &s), DI_OK);
    EXPECT_EQ(s.lX, 0) << "movements are counted once";
    EXPECT_EQ(s.rgbButtons[1], 0x80);
    DIDEVICEOBJECTDATA r[8];
    DWORD n = 8;
    ASSERT_EQ(mouse->GetDeviceData(sizeof r[0], r, &n, 0), DI_OK);
    std::vector<std::pair<DWORD, DWORD>> got;
    for (DWORD i = 0; i < n; ++i)
        got.emplace_back(r[i].dwOfs, r[i].dwData);
    const std::vector<std::pair<DWORD, DWORD>> want = {{DIMOFS_X, 3},
                                                       {DIMOFS_Y, DWORD(-2)},
                                                       {DIMOFS_X, 4},
                                                       {DIMOFS_Z, DWORD(-120)},
                                                       {DIMOFS_BUTTON0 + 1, 0x80}};
    EXPECT_EQ(got, want);
}

TEST_F(DInput, ObjectsInfoAndRanges)
{
    auto* kb = make(GUID_SysKeyboard, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND, 0);
    auto* mouse = make(GUID_SysMouse, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND, 0);
    struct Seen
    {
        std::vector<DIDEVICEOBJECTINSTANCEA> objects;
    };
    auto collect = [](const DIDEVICEOBJECTINSTANCEA* o, void* ref) -> BOOL
    {
        static_cast<Seen*>(ref)->objects.push_back(*o);
        return DIENUM_CONTINUE;
    };
    Seen keys;
    ASSERT_EQ(kb->EnumObjects(collect, &keys, DIDFT_BUTTON), DI_OK);
    DWORD highest = 0;
    bool sawReturn = false;
    for (const auto& o : keys.objects)
    {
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
    EXPECT_NE(axes.objects[0].dwType & DIDFT_RELAXIS, 0u);
    ASSERT_EQ(buttons.objects.size(), 5u);
    EXPECT_EQ(buttons.objects[4].dwOfs, DIMOFS_BUTTON0 + 4);
    DIPROPRANGE range{};
    range.diph = {sizeof range, sizeof range.diph, axes.objects[0].dwType, DIPH_BYID};
    EXPECT_TRUE(FAILED(mouse->GetProperty(DIPROP_RANGE, &range.diph))) << "relative axes have none";
    DIDEVICEINSTANCEA info{};
    info.dwSize = sizeof info;
    ASSERT_EQ(kb->GetDeviceInfo(&info), DI_OK);
    EXPECT_EQ(info.dwDevType & 0xFF, DI8DEVTYPE_KEYBOARD);
    ASSERT_EQ(mouse->GetDeviceInfo(&info), DI_OK);
    EXPECT_EQ(info.dwDevType & 0xFF, DI8DEVTYPE_MOUSE);
    EXPECT_EQ(mouse->SetDataFormat(&c_dfDIKeyboard), DIERR_INVALIDPARAM);
}

// The Win32 keyboard state and the layout translation on the US layout.
TEST_F(DInput, KeyboardStateAndTranslation)
{
    platform::script::reset(false, true);
    EXPECT_EQ(GetKeyState(VK_NUMLOCK) & 1, 1);
    platform::script::keyDown(DIK_CAPITAL);
    platform::script::keyUp(DIK_CAPITAL);
    EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, 1);
    EXPECT_GE(GetKeyState(VK_CAPITAL), 0) << "released";
    platform::script::keyDown(DIK_RSHIFT);
    EXPECT_LT(GetKeyState(VK_SHIFT), 0);
    EXPECT_LT(GetKeyState(VK_RSHIFT), 0);
    EXPECT_GE(GetKeyState(VK_LSHIFT), 0);
    platform::script::keyUp(DIK_RSHIFT);
    EXPECT_GE(GetKeyState(VK_SHIFT), 0);

    struct Case
    {
        BYTE dik;
        std::vector<BYTE> held; // virtual keys down in the state
        bool caps;
        int want; // -1: no character
    };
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
        BYTE st[256] = {};
        for (BYTE vk : c.held)
            st[vk] = 0x80;
        st[VK_CAPITAL] = c.caps ? 1 : 0;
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
    EXPECT_EQ(MapVirtualKeyA(DIK_LSHIFT, MAPVK_VSC_TO_VK), UINT(VK_SHIFT));
    EXPECT_EQ(MapVirtualKeyA(256, MAPVK_VSC_TO_VK), 0u);
}

} // namespace
