// Keyboard, mouse and game controller on a test clock, fed by the scripted
// input source.
#include "input/input.h"
#include "platform/dinput8_testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using platform::testing::inputTestWindow;

// The test clock counts nanoseconds while the tests speak in milliseconds, so times are multiplied
// by this before they reach the clock and divided by it when compared with event time stamps.
constexpr uint64_t kNsPerMs = 1000000;

// The keyboard with a repeat that the test chooses.
class CTestKeyboard : public CKeyboard
{
public:
    // Writes the two fields CKeyboard reads its repeat schedule from, both in milliseconds. It
    // acts on a keyboard that already exists, so it is called after makeKeyboard and before the
    // updates it is meant to affect.
    void setRepeat(uint32_t delay, uint32_t interval)
    {
        m_repeatDelay = delay;
        m_repeatInterval = interval;
    }
};

// Shared ground for the tests: a started clock, an empty input script and at most one keyboard and
// one mouse, which TearDown deletes. Tests script input first and then call step, because a device
// sees the input only when it updates.
class Input : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // ASSERT rather than EXPECT: without a window no device can be given its cooperative
        // level, so the test stops here.
        ASSERT_NE(inputTestWindow(), nullptr);
        platform::testing::startTestClock(50000 * kNsPerMs);
        platform::script::reset();
    }
    void TearDown() override
    {
        // Either pointer may be null, which delete accepts. A test that deletes its keyboard early
        // must therefore null the pointer, or it would be deleted twice here.
        delete keyboard;
        delete mouse;
        platform::script::reset();
        platform::testing::stopTestClock();
    }

    // A keyboard of its own for each test, made as the manager makes one.
    CTestKeyboard* makeKeyboard(bool exclusive, bool caps = false, bool num = false)
    {
        // Sets the starting Caps Lock and Num Lock state before the keyboard exists. It also
        // discards input scripted so far, so keys must be pressed after makeKeyboard, not before.
        platform::script::reset(caps, num);
        void* di = nullptr;
        EXPECT_EQ(DirectInput8Create(GetModuleHandle(nullptr), DIRECTINPUT_VERSION,
                                     IID_IDirectInput8A, &di, nullptr),
                  DI_OK);
        IDirectInputDevice8A* device = nullptr;
        EXPECT_EQ(
            static_cast<IDirectInput8A*>(di)->CreateDevice(GUID_SysKeyboard, &device, nullptr),
            DI_OK);
        // Only the device is needed from here on; it is a COM object with a reference count of its
        // own, so the interface that created it can be released.
        static_cast<IDirectInput8A*>(di)->Release();
        // The device gets the same exclusive choice that init is told below; the two have to
        // agree. DISCL_FOREGROUND is what makes reads fail once the window loses focus, which the
        // tests on failed reads depend on.
        device->SetCooperativeLevel(inputTestWindow(),
                                    (exclusive ? DISCL_EXCLUSIVE : DISCL_NONEXCLUSIVE) |
                                        DISCL_FOREGROUND);
        // DirectInput buffers no events until a size is set, and refuses a new size once the
        // device is acquired, so this comes before the keyboard is used. Taps that begin and end
        // between two updates can be seen only through this buffer.
        platform::testing::setBufferSize(device, 512);
        // Overwrites the fixture's pointer without deleting what it held, so a test that wants a
        // second keyboard deletes the first one itself.
        keyboard = new CTestKeyboard();
        EXPECT_TRUE(keyboard->init(device, exclusive));
        return keyboard;
    }

    // Advances the clock and updates.
    bool step(CInputDevice* device, uint64_t ms)
    {
        // The clock moves before the read, so input scripted just before a step is already ms old
        // when the update sees it. A step of 0 reads new input with no time passed.
        platform::testing::advanceTestClock(ms * kNsPerMs);
        return device->update();
    }

    // Counts by draining: each successful keyPressed uses up one press, so a second call in the
    // same frame returns 0.
    uint32_t pressesOf(CInputDevice* device, uint32_t key)
    {
        uint32_t n = 0;
        while (device->keyPressed(key))
            ++n;
        return n;
    }

    // Presses the keys together (modifiers first), updates once, lifts them.
    std::string type(const std::vector<BYTE>& keys)
    {
        // No time passes between the keys, so only the order of the events tells which came first.
        for (BYTE k : keys)
            platform::script::keyDown(k);
        EXPECT_TRUE(step(keyboard, 10));
        // Copied into a string of its own because the update below replaces the keyboard's text.
        std::string text = keyboard->getTypedText();
        for (BYTE k : keys)
            platform::script::keyUp(k);
        // Lets the keyboard read the releases, so that the next call starts with no key held and a
        // modifier doesn't carry over.
        EXPECT_TRUE(step(keyboard, 10));
        return text;
    }

    CTestKeyboard* keyboard = nullptr;
    CMouse* mouse = nullptr;
};

TEST_F(Input, KeyboardDescribesItself)
{
    makeKeyboard(false);
    EXPECT_EQ(keyboard->getKind(), INPUT_KEYBOARD);
    EXPECT_STREQ(keyboard->getName(), "Keyboard");
    // The count is the highest key index plus one, not the number of physical keys, so it can
    // serve as a loop bound over DIK codes.
    EXPECT_EQ(keyboard->getKeyCount(), uint32_t(DIK_APPS) + 1);
    EXPECT_STREQ(keyboard->getKeyName(DIK_ESCAPE), "Esc");
    EXPECT_STREQ(keyboard->getKeyName(DIK_RCONTROL), "Right Ctrl");
}

TEST_F(Input, PressScheduleOfAHeldKey)
{
    makeKeyboard(false);
    platform::script::keyDown(DIK_UP);
    // Updates 10 ms apart: the first sight, then past 280 ms of holding,
    // then every 30 ms.
    std::vector<uint32_t> got;
    // Update i runs 10 * i ms after the key went down. Update 28 falls on exactly 280 ms and gives
    // nothing; update 29, at 290 ms, gives the first repeat. The next ones come at 320, 350 and
    // 380 ms, which are updates 32, 35 and 38.
    for (int i = 1; i <= 38; ++i)
    {
        ASSERT_TRUE(step(keyboard, 10));
        EXPECT_TRUE(keyboard->isKeyDown(DIK_UP));
        // Draining the count at each update keeps one entry per frame.
        got.push_back(pressesOf(keyboard, DIK_UP));
    }
    std::vector<uint32_t> want(38, 0);
    for (int i : {1, 29, 32, 35, 38})
        want[size_t(i - 1)] = 1;
    // Comparing whole vectors also catches a press in a frame that should have none.
    EXPECT_EQ(got, want);
    platform::script::keyUp(DIK_UP);
    ASSERT_TRUE(step(keyboard, 10));
    EXPECT_FALSE(keyboard->isKeyDown(DIK_UP));
    EXPECT_EQ(keyboard->getKeysDown(), 0u);
}

TEST_F(Input, PressesComeFromEventsAndDieWithTheFrame)
{
    makeKeyboard(false);
    struct Row
    {
        const char* what;
        uint64_t ms;             // clock step before the update
        std::vector<bool> edges; // key transitions before the update, true for down
        uint32_t want;           // presses counted by the update
        bool consume;            // consumed right after the update
    };
    // The rows run in order on one keyboard, and each starts from the key state the row before
    // left. "Held" relies on the earlier down, for example, and the last row starts with the key
    // still down, so its up and down make one new press.
    const Row rows[] = {
        {"idle", 10, {}, 0, true},
        {"down within the same millisecond", 0, {true}, 1, true},
        {"held, no time passed", 0, {}, 0, true},
        {"held", 10, {}, 0, true},
        {"let go", 10, {false}, 0, true},
        {"down and up between two reads", 10, {true, false}, 1, true},
        {"the same within one millisecond", 0, {true, false}, 1, true},
        {"twice between two reads", 10, {true, false, true, false}, 2, true},
        {"down again, not consumed", 10, {true}, 1, false},
        {"next frame: the press is gone", 10, {}, 0, true},
        {"up and down again between two reads", 10, {false, true}, 1, true},
    };
    for (const Row& r : rows)
    {
        for (bool down : r.edges)
        {
            if (down)
                platform::script::keyDown(DIK_F5);
            else
                platform::script::keyUp(DIK_F5);
        }
        ASSERT_TRUE(step(keyboard, r.ms)) << r.what;
        // Reading the count would use up the press, so the row that leaves it unread isn't
        // checked. The row after it then expects 0, which shows that an update drops presses
        // nobody asked for.
        if (r.consume)
        {
            EXPECT_EQ(pressesOf(keyboard, DIK_F5), r.want) << r.what;
        }
    }
    // Indices past the tables read nothing.
    keyboard->addPress(256);
    // A valid index after the ignored one: a press added by hand can be read at once, without an
    // update.
    keyboard->addPress(DIK_F6);
    EXPECT_TRUE(keyboard->keyPressed(DIK_F6));
    EXPECT_FALSE(keyboard->keyPressed(256));
    // Fits in 32 unsigned bits but would turn negative as a signed int, so it tests the range
    // check from that side too.
    EXPECT_FALSE(keyboard->keyPressed(4000000000u));
    EXPECT_FALSE(keyboard->isKeyDown(256));
}

TEST_F(Input, NoRepeatBurstAfterAGap)
{
    makeKeyboard(false);
    platform::script::keyDown(DIK_A);
    // First seen after a 3 s stall: one press, and none at the next frame.
    ASSERT_TRUE(step(keyboard, 3000));
    // The stall is far longer than the 280 ms delay, yet time before the first sight of a key
    // earns no repeats.
    EXPECT_EQ(pressesOf(keyboard, DIK_A), 1u);
    ASSERT_TRUE(step(keyboard, 10));
    EXPECT_EQ(pressesOf(keyboard, DIK_A), 0u);
    // Already repeating, then a stall: at most what 100 ms would give.
    for (int i = 0; i < 40; ++i)
        step(keyboard, 10);
    // The 400 ms of updates above took the key past its delay. At one press per 30 ms, a stall of
    // 3000 ms would give about 100 presses if it weren't limited.
    ASSERT_TRUE(step(keyboard, 3000));
    // 100 ms holds three whole intervals of 30 ms and part of a fourth, so 3 or 4 presses can fall
    // due depending on where the last repeat fell.
    EXPECT_LE(pressesOf(keyboard, DIK_A), 4u);
}

TEST_F(Input, TypedText)
{
    struct Case
    {
        const char* what;
        bool caps, num;
        std::vector<BYTE> keys;
        std::string want;
    };
    // The keypad rows press the same keys with Num Lock on and off: without it the digits and the
    // decimal point give no text, while minus and plus still do. The last two rows press the same
    // letters in opposite orders.
    const Case cases[] = {
        {"letter", false, false, {DIK_H}, "h"},
        {"shift", false, false, {DIK_LSHIFT, DIK_H}, "H"},
        {"right shift", false, false, {DIK_RSHIFT, DIK_2}, "@"},
        {"caps lock", true, false, {DIK_H}, "H"},
        {"caps with shift", true, false, {DIK_LSHIFT, DIK_H}, "h"},
        {"caps leaves digits", true, false, {DIK_5}, "5"},
        {"keypad with num lock",
         false,
         true,
         {DIK_NUMPAD7, DIK_NUMPAD8, DIK_NUMPAD9, DIK_SUBTRACT, DIK_NUMPAD4, DIK_NUMPAD5,
          DIK_NUMPAD6, DIK_ADD, DIK_NUMPAD1, DIK_NUMPAD2, DIK_NUMPAD3, DIK_NUMPAD0, DIK_DECIMAL},
         "789-456+1230."},
        {"keypad without num lock",
         false,
         false,
         {DIK_NUMPAD7, DIK_NUMPAD8, DIK_NUMPAD9, DIK_SUBTRACT, DIK_NUMPAD4, DIK_NUMPAD5,
          DIK_NUMPAD6, DIK_ADD, DIK_NUMPAD1, DIK_NUMPAD2, DIK_NUMPAD3, DIK_NUMPAD0, DIK_DECIMAL},
         "-+"},
        {"keypad enter and divide", false, false, {DIK_NUMPADENTER, DIK_DIVIDE}, "\r/"},
        {"return", false, false, {DIK_RETURN}, "\r"},
        {"backspace", false, false, {DIK_BACK}, "\b"},
        {"tab", false, false, {DIK_TAB}, "\t"},
        {"escape", false, false, {DIK_ESCAPE}, "\x1b"},
        {"space", false, false, {DIK_SPACE}, " "},
        {"keys without characters", false, false, {DIK_F5, DIK_UP, DIK_LCONTROL}, ""},
        {"several keys in the order typed", false, false, {DIK_O, DIK_K}, "ok"},
        {"the same, against key order", false, false, {DIK_K, DIK_O}, "ko"},
    };
    for (const Case& c : cases)
    {
        // A new keyboard for each case, so lock states and held keys don't leak from one row to
        // the next.
        makeKeyboard(false, c.caps, c.num);
        EXPECT_EQ(type(c.keys), c.want) << c.what;
        delete keyboard;
        keyboard = nullptr;
    }
    // Caps Lock pressed while typing: the layer's keyboard state follows it.
    makeKeyboard(false);
    EXPECT_EQ(type({DIK_CAPITAL}), "");
    // No shift is held: the capital comes from the Caps Lock press typed before it.
    EXPECT_EQ(type({DIK_Q}), "Q");
    // A word typed between two reads keeps every letter, in order.
    for (BYTE k : {DIK_W, DIK_O, DIK_R, DIK_D})
    {
        platform::script::keyDown(k);
        platform::script::keyUp(k);
    }
    // All four keys are up again by the time of this read, so the text has to come from the
    // buffered events, not from the held state. It is in capitals because Caps Lock is still on.
    ASSERT_TRUE(step(keyboard, 0));
    EXPECT_STREQ(keyboard->getTypedText(), "WORD");
}

TEST_F(Input, TypedTextIsCutAt511Characters)
{
    makeKeyboard(false);
    // No delay and a 1 ms interval, so that a short step yields hundreds of characters.
    keyboard->setRepeat(0, 1);
    const BYTE keys[] = {DIK_A, DIK_B, DIK_C, DIK_D, DIK_E, DIK_F};
    for (BYTE k : keys)
        platform::script::keyDown(k);
    // Gets the first press out of the way. Its six characters and presses are replaced at the next
    // update and don't count in the totals below.
    ASSERT_TRUE(step(keyboard, 10)); // one press each, held 10 ms
    // Six keys with 100 presses each make 600 characters, but the text keeps 511: five full runs
    // of 100 and 11 of the sixth.
    ASSERT_TRUE(step(keyboard, 91)); // held 101 ms: 100 presses each
    const std::string text = keyboard->getTypedText();
    // Key order is DIK order: E, A, D, F, C, B.
    const std::string want = std::string(100, 'e') + std::string(100, 'a') + std::string(100, 'd') +
                             std::string(100, 'f') + std::string(100, 'c') + std::string(11, 'b');
    EXPECT_EQ(text, want);
    uint32_t presses = 0;
    for (BYTE k : keys)
        presses += pressesOf(keyboard, k);
    // The cut affects only the text; all 600 presses are still counted.
    EXPECT_EQ(presses, 600u);
}

TEST_F(Input, ExclusiveModeModifiers)
{
    struct Case
    {
        const char* what;
        bool caps, num;
        std::vector<BYTE> keys;
        std::string want;
    };
    // Here the keyboard works out shift, ctrl, alt and the locks from its own key events. Ctrl
    // with A gives character 1, the usual control code. In the lock rows both keys arrive in one
    // update, so the lock must take effect before the key after it is translated.
    const Case cases[] = {
        {"left shift", false, false, {DIK_LSHIFT, DIK_A}, "A"},
        {"right shift", false, false, {DIK_RSHIFT, DIK_A}, "A"},
        {"left ctrl", false, false, {DIK_LCONTROL, DIK_A}, "\x01"},
        {"right ctrl", false, false, {DIK_RCONTROL, DIK_A}, "\x01"},
        {"left alt", false, false, {DIK_LMENU, DIK_A}, "a"},
        {"right alt is ctrl+alt", false, false, {DIK_RMENU, DIK_A}, ""},
        {"caps state from the start", true, false, {DIK_A}, "A"},
        {"a caps press flips it", false, false, {DIK_CAPITAL, DIK_A}, "A"},
        {"and flips it back", true, false, {DIK_CAPITAL, DIK_A}, "a"},
        {"num lock on", false, true, {DIK_NUMPAD1}, "1"},
        {"num lock press turns it off", false, true, {DIK_NUMLOCK, DIK_NUMPAD1}, ""},
        {"num lock off", false, false, {DIK_NUMPAD1}, ""},
    };
    for (const Case& c : cases)
    {
        // The lock arguments give the toggles their starting state; later changes come from the
        // lock keys in the events.
        makeKeyboard(true, c.caps, c.num);
        EXPECT_TRUE(keyboard->isExclusive());
        EXPECT_EQ(type(c.keys), c.want) << c.what;
        delete keyboard;
        keyboard = nullptr;
    }
    // The synthesised state keeps the toggle between frames, and a held
    // Caps Lock flips it once, not at every repeat.
    makeKeyboard(true);
    EXPECT_EQ(type({DIK_CAPITAL}), "");
    EXPECT_EQ(type({DIK_Z}), "Z");
    // Caps Lock is on at this point, as the Z above shows, so a single flip turns it off and the
    // next letter is small.
    platform::script::keyDown(DIK_CAPITAL);
    // 400 ms of holding, well past the 280 ms delay, so the key does repeat during the loop.
    for (int i = 0; i < 40; ++i)
        step(keyboard, 10);
    platform::script::keyUp(DIK_CAPITAL);
    EXPECT_EQ(type({DIK_Z}), "z");
}

TEST_F(Input, FailedReadClearsKeysPressesAndText)
{
    makeKeyboard(false);
    platform::script::keyDown(DIK_H);
    ASSERT_TRUE(step(keyboard, 10));
    ASSERT_EQ(std::string(keyboard->getTypedText()), "h");
    // The device was opened for foreground use, so losing focus makes its reads fail.
    platform::setInputFocus(false);
    // Several failing updates in a row: the state must stay empty, and the text from before the
    // loss must not come back.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_FALSE(step(keyboard, 1000));
        EXPECT_FALSE(keyboard->isKeyDown(DIK_H));
        EXPECT_FALSE(keyboard->keyPressed(DIK_H));
        EXPECT_STREQ(keyboard->getTypedText(), "") << "typed once, not every frame";
    }
    // Back in the foreground with the key held again: re-acquired, one
    // press, and no burst of repeats for the time spent away.
    platform::setInputFocus(true);
    platform::script::keyDown(DIK_H);
    // The key counts as newly pressed, with its delay starting over, although more than 3 s have
    // passed since its first press.
    ASSERT_TRUE(step(keyboard, 10));
    EXPECT_STREQ(keyboard->getTypedText(), "h");
    ASSERT_TRUE(step(keyboard, 10));
    EXPECT_STREQ(keyboard->getTypedText(), "");
}

TEST_F(Input, TheManagerHandsOutOneKeyboardAndOneMouse)
{
    // Held in a local, not in the fixture's pointer, because this keyboard belongs to the shared
    // manager and TearDown must not delete it.
    CKeyboard* first = inputManager()->getKeyboard(inputTestWindow(), false);
    ASSERT_NE(first, nullptr);
    // Once the keyboard exists the arguments no longer matter: a null window and the other mode
    // still return the first one.
    EXPECT_EQ(inputManager()->getKeyboard(nullptr, true), first);
    EXPECT_EQ(inputManager(), g_inputManager);
    CMouse* m = inputManager()->getMouse(inputTestWindow(), false);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(inputManager()->getMouse(nullptr, true), m);
    EXPECT_NE(g_directInput, nullptr);
    // The manager's keyboard reads and counts like any other.
    platform::script::keyDown(DIK_F9);
    ASSERT_TRUE(step(first, 10));
    EXPECT_TRUE(first->keyPressed(DIK_F9));
    // The key is let go and the release read, so the shared keyboard isn't left with F9 held.
    platform::script::keyUp(DIK_F9);
    ASSERT_TRUE(step(first, 10));
}

TEST_F(Input, MouseRelativeAxesAndButtons)
{
    CInputManager manager; // a mouse of this test's own
    // Kept in the fixture's pointer, so TearDown deletes the mouse, which happens after the local
    // manager has gone.
    mouse = manager.getMouse(inputTestWindow(), false);
    ASSERT_NE(mouse, nullptr);
    EXPECT_EQ(mouse->getKind(), INPUT_MOUSE);
    ASSERT_EQ(mouse->getAxisCount(), 3u);
    EXPECT_EQ(mouse->getKeyCount(), 5u);
    for (uint32_t i = 0; i < 3; ++i)
    {
        const CInputAxis* a = mouse->getAxis(i);
        EXPECT_TRUE(a->relative);
        EXPECT_EQ(a->minimum, 0.0f);
        EXPECT_EQ(a->maximum, 1.0f);
        EXPECT_EQ(a->described, 1.0f);
    }
    EXPECT_STREQ(mouse->getAxis(2)->name, "Wheel");
    // The first update acquires it; movements before that are not counted.
    platform::script::mouseMove(100, 100);
    ASSERT_TRUE(step(mouse, 10));
    EXPECT_EQ(mouse->getAxisDelta(0), 0.0f);

    struct Row
    {
        int dx, dy, wheel;
        float valueX, valueY, deltaX, deltaY, deltaZ;
    };
    // Values add up over the updates while deltas cover one update: x goes 5, 5, then 5 - 7 = -2.
    // One wheel notch reads as 120, the Windows unit for a notch, and doesn't move x or y.
    const Row rows[] = {
        {5, -3, 0, 5, -3, 5, -3, 0},
        {0, 0, 1, 5, -3, 0, 0, 120},
        {-7, 2, 0, -2, -1, -7, 2, 0},
    };
    for (const Row& r : rows)
    {
        // Axes that don't move are left out of the script, so the second row tests the wheel
        // alone.
        if (r.dx || r.dy)
            platform::script::mouseMove(r.dx, r.dy);
        if (r.wheel)
            platform::script::wheel(r.wheel);
        ASSERT_TRUE(step(mouse, 10));
        EXPECT_EQ(mouse->getAxisValue(0), r.valueX);
        EXPECT_EQ(mouse->getAxisValue(1), r.valueY);
        EXPECT_EQ(mouse->getAxisDelta(0), r.deltaX);
        EXPECT_EQ(mouse->getAxisDelta(1), r.deltaY);
        EXPECT_EQ(mouse->getAxisDelta(2), r.deltaZ);
    }
    // Buttons: held state, counted presses, and button events (axis
    // records are dropped).
    platform::script::mouseMove(1, 1);
    platform::script::mouseButton(1, true);
    platform::script::mouseButton(0, true);
    platform::script::mouseButton(0, false);
    ASSERT_TRUE(step(mouse, 10));
    EXPECT_TRUE(mouse->isKeyDown(1));
    EXPECT_FALSE(mouse->isKeyDown(0));
    EXPECT_TRUE(mouse->keyPressed(1));
    EXPECT_TRUE(mouse->keyPressed(0)) << "a click between updates counts";
    // Three button changes were scripted along with one movement; only the buttons appear, in the
    // order they happened.
    ASSERT_EQ(mouse->getEventCount(), 3u);
    const uint32_t keys[] = {1, 0, 0};
    const bool pressed[] = {true, true, false};
    for (uint32_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(mouse->getEvent(i)->key, keys[i]);
        EXPECT_EQ(mouse->getEvent(i)->pressed, pressed[i]);
        // Events carry the time they were scripted, not the time of the read. step had already
        // moved the clock 10 ms on, hence the subtraction.
        EXPECT_EQ(mouse->getEvent(i)->timeStamp,
                  uint32_t(platform::testing::testClockNow() / kNsPerMs - 10));
    }
    ASSERT_TRUE(step(mouse, 10));
    EXPECT_EQ(mouse->getEventCount(), 0u) << "pending records were read or discarded";
    // Out of focus: the read fails and nothing is held.
    platform::setInputFocus(false);
    EXPECT_FALSE(step(mouse, 10));
    // The script never let button 1 go, so it is the failed read that clears it.
    EXPECT_FALSE(mouse->isKeyDown(1));
}

// A game controller: the scripted source plugs in SDL virtual ones.
class GameController : public Input
{
protected:
    // Asks for a controller before plugging one in. If one is found, it is real hardware that the
    // script doesn't control, so the test is skipped.
    void SetUp() override
    {
        Input::SetUp();
        if (manager.getGameController(inputTestWindow(), false) != nullptr)
            GTEST_SKIP() << "a game controller is plugged into this machine";
    }

    // The manager's controller after plugging one in.
    CDInputDevice* plugIn()
    {
        // Kept in the fixture because the script functions address the controller by this id.
        // Valid ids are above 0, so 0 can stand for none.
        pad = platform::script::attachPad();
        EXPECT_GT(pad, 0);
        CDInputDevice* c = manager.getGameController(inputTestWindow(), false);
        EXPECT_NE(c, nullptr);
        return c;
    }

    // A fixture member rather than a local, so it lives through the whole test, TearDown included,
    // while the tests use its controller pointer.
    CInputManager manager; // a controller of this test's own
    int pad = 0;
};

TEST_F(GameController, DescribesItsButtonsAxesAndPad)
{
    CDInputDevice* c = plugIn();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(manager.getGameController(nullptr, true), c) << "the same one while plugged in";
    EXPECT_EQ(c->getKind(), INPUT_GAMEPAD);
    EXPECT_STREQ(c->getName(), "Virtual game controller");
    // Pad directions are numbered as keys after the buttons. Left is the last of them, so its
    // index plus one is the count.
    EXPECT_EQ(c->getKeyCount(), inputPovKey(0, INPUT_POV_LEFT) + 1);
    EXPECT_STREQ(c->getKeyName(PAD_BUTTON_A), "A");
    EXPECT_STREQ(c->getKeyName(PAD_BUTTON_RIGHTSHOULDER), "Right shoulder");
    EXPECT_STREQ(c->getKeyName(inputPovKey(0, INPUT_POV_UP)), "Pad up");
    EXPECT_STREQ(c->getKeyName(inputPovKey(0, INPUT_POV_LEFT)), "Pad left");
    ASSERT_EQ(c->getAxisCount(), 6u);
    for (uint32_t i = 0; i < 6; ++i)
    {
        const CInputAxis* a = c->getAxis(i);
        EXPECT_FALSE(a->relative);
        EXPECT_EQ(a->minimum, -float(INPUT_AXIS_RANGE));
        EXPECT_EQ(a->maximum, float(INPUT_AXIS_RANGE));
        EXPECT_EQ(a->described, 1.0f);
    }
    EXPECT_STREQ(c->getAxis(0)->name, "X axis");
}

TEST_F(GameController, AxesButtonsAndPadDirectionsAreReadAndPressesCounted)
{
    CDInputDevice* c = plugIn();
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(step(c, 10));
    EXPECT_EQ(c->getAxisValue(0), 0.0f);
    // A trigger rests at the low end of its range, not in the middle as a stick does.
    EXPECT_EQ(c->getAxisValue(2), -float(INPUT_AXIS_RANGE)) << "a trigger at rest";

    struct Row
    {
        int axis, value;
        float x, y, deltaX;
    };
    // The 16-bit range is uneven, yet both -32768 and 32767 must reach the full 100000. The last
    // row returns x from -100000 to 0, a delta of +100000, while y keeps its value.
    const Row rows[] = {
        {0, -32768, -100000, 0, -100000},
        {1, 32767, -100000, 100000, 0},
        {0, 0, 0, 100000, 100000},
    };
    for (const Row& r : rows)
    {
        platform::script::padAxis(pad, r.axis, r.value);
        ASSERT_TRUE(step(c, 10));
        EXPECT_EQ(c->getAxisValue(0), r.x);
        EXPECT_EQ(c->getAxisValue(1), r.y);
        EXPECT_EQ(c->getAxisDelta(0), r.deltaX);
    }

    // A tap between two updates counts; a held button counts once until it repeats.
    platform::script::padButton(pad, PAD_BUTTON_A, true);
    // Down and up before any update: the button reads as not held afterwards, but the press is
    // still counted.
    platform::script::padButton(pad, PAD_BUTTON_A, false);
    platform::script::padButton(pad, PAD_BUTTON_RIGHTSHOULDER, true);
    ASSERT_TRUE(step(c, 10));
    EXPECT_FALSE(c->isKeyDown(PAD_BUTTON_A));
    EXPECT_EQ(pressesOf(c, PAD_BUTTON_A), 1u);
    EXPECT_TRUE(c->isKeyDown(PAD_BUTTON_RIGHTSHOULDER));
    EXPECT_EQ(pressesOf(c, PAD_BUTTON_RIGHTSHOULDER), 1u);
    ASSERT_TRUE(step(c, 10));
    // Held for only 20 ms so far, which is short of the first repeat.
    EXPECT_EQ(pressesOf(c, PAD_BUTTON_RIGHTSHOULDER), 0u);
    // Read by the next update, so this release isn't in the event list checked at the end.
    platform::script::padButton(pad, PAD_BUTTON_RIGHTSHOULDER, false);

    // The pad: a diagonal holds two directions; a tap of another between
    // updates is a press of it, and up let go is no press.
    const uint32_t up = inputPovKey(0, INPUT_POV_UP), right = inputPovKey(0, INPUT_POV_RIGHT),
                   down = inputPovKey(0, INPUT_POV_DOWN), left = inputPovKey(0, INPUT_POV_LEFT);
    // The flags stand for up, right, down and left, in that order.
    platform::script::padDirection(pad, true, true, false, false);
    ASSERT_TRUE(step(c, 10));
    EXPECT_TRUE(c->isKeyDown(up));
    EXPECT_TRUE(c->isKeyDown(right));
    EXPECT_FALSE(c->isKeyDown(down));
    EXPECT_EQ(pressesOf(c, up), 1u);
    EXPECT_EQ(pressesOf(c, right), 1u);
    // Three pad positions between two reads: centred, down, centred. Only the records in between
    // can show the tap, since the pad is centred at both the first and the last of them.
    platform::script::padDirection(pad, false, false, false, false);
    platform::script::padDirection(pad, false, false, true, false);
    platform::script::padDirection(pad, false, false, false, false);
    ASSERT_TRUE(step(c, 10));
    for (uint32_t k : {up, right, down, left})
        EXPECT_FALSE(c->isKeyDown(k)) << k;
    EXPECT_EQ(pressesOf(c, down), 1u);
    EXPECT_EQ(pressesOf(c, up), 0u);
    EXPECT_EQ(pressesOf(c, left), 0u);
    std::vector<std::pair<uint32_t, bool>> events;
    for (uint32_t i = 0; i < c->getEventCount(); ++i)
        events.emplace_back(c->getEvent(i)->key, c->getEvent(i)->pressed);
    // Each change of position is split into one event per direction. Leaving the diagonal gives
    // two releases, up before right, and the tap gives a press and a release of down.
    EXPECT_EQ(events, (std::vector<std::pair<uint32_t, bool>>{
                          {up, false}, {right, false}, {down, true}, {down, false}}));
}

TEST_F(GameController, AnUnpluggedControllerIsDroppedAndOnePluggedInLaterTaken)
{
    // Finding nothing is not remembered: the same manager is asked again after a controller is
    // attached and must then return it.
    EXPECT_EQ(manager.getGameController(inputTestWindow(), false), nullptr);
    CDInputDevice* first = plugIn();
    ASSERT_NE(first, nullptr);
    platform::script::padButton(pad, PAD_BUTTON_B, true);
    ASSERT_TRUE(step(first, 10));
    EXPECT_TRUE(first->isKeyDown(PAD_BUTTON_B));
    platform::script::detachPad(pad);
    // The button is still down when the controller goes, so the failed update has to clear it,
    // just as on loss of focus.
    EXPECT_FALSE(step(first, 10));
    EXPECT_FALSE(first->isKeyDown(PAD_BUTTON_B));
    // Tells a controller that is gone from one that merely can't be read for now. This is the last
    // use of the first pointer, because the manager drops that controller at its next call.
    EXPECT_TRUE(first->isUnplugged());
    EXPECT_EQ(manager.getGameController(inputTestWindow(), false), nullptr);
    // Also replaces the stored id, so the button below is pressed on the new controller.
    CDInputDevice* second = plugIn();
    ASSERT_NE(second, nullptr);
    platform::script::padButton(pad, PAD_BUTTON_X, true);
    ASSERT_TRUE(step(second, 10));
    EXPECT_TRUE(second->isKeyDown(PAD_BUTTON_X));
    EXPECT_FALSE(second->isUnplugged());
}

} // namespace
