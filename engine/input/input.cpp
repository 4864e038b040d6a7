/*
 * Turns DirectInput's device state and buffered records into what the engine queries once per
 * frame. An update first copies the state into key flags and axes, then turns the records into
 * events, and last runs the base update, which derives press counts and auto-repeat from both; the
 * keyboard afterwards builds its text from those counts. When a device can't be read, its keys,
 * presses, events and text are cleared instead. The manager creates devices on request through one
 * shared DirectInput object, and a device object owns its interface from the moment init stores
 * it, even if init then fails.
 */
#include "input/input.h"

#include "system/log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

CInputManager* g_inputManager = nullptr;
IDirectInput8A* g_directInput = nullptr;

namespace
{

// Cuts the name to the room there is (size - 1 characters).
void copyName(char* out, size_t size, const char* name)
{
    const size_t n = strnlen(name, size - 1);
    std::memcpy(out, name, n);
    out[n] = 0;
}

// An offset no record has: the key or axis reads nothing.
constexpr uint32_t NO_OFFSET = 0xFFFFFFFFu;
// povDirections tests only the low 16 bits, so this value and a plain 0xFFFF both count as
// centred.
constexpr uint32_t POV_CENTRED = 0xFFFFFFFFu;
// The largest state block a device reads.
constexpr uint32_t MAX_BLOCK = sizeof(DIJOYSTATE2);

} // namespace

// The tick starts at the present time, so the first update counts only the time since
// construction. Repeats begin after 250 ms and then come every 30 ms.
CInputDevice::CInputDevice()
    : m_name(), m_kind(INPUT_OTHER), m_keyCount(0), m_axisCount(0), m_keysDown(0), m_keyDown(),
      m_axisValue(), m_axisDelta(), m_keyNames(), m_axes(), m_lastTick(GetTickCount()),
      m_repeatDelay(250), m_repeatInterval(30), m_presses(), m_held(), m_wasDown(), m_eventCount(0),
      m_events(), m_typedText(), m_typedLength(0)
{
}

bool CInputDevice::init(void*)
{
    return false;
}

bool CInputDevice::update()
{
    const uint32_t now = GetTickCount();
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives
    // 32.
    const uint32_t elapsed = now - m_lastTick;
    m_lastTick = now;
    m_keysDown = 0;
    const uint32_t counted = std::min(elapsed, INPUT_MAX_REPEAT_ELAPSED);
    const uint32_t count = std::min(m_keyCount, INPUT_MAX_KEYS);
    // Presses come from the buffered events, so that a key pressed and let go
    // between two reads, or two reads within one millisecond, still count.
    uint32_t pressed[INPUT_MAX_KEYS] = {};
    for (uint32_t i = 0; i < m_eventCount; ++i)
    {
        // A keyboard event carries the record's offset as its key, so the index is checked before
        // use.
        if (m_events[i].pressed && m_events[i].key < INPUT_MAX_KEYS)
            ++pressed[m_events[i].key];
    }
    for (uint32_t k = 0; k < count; ++k)
    {
        // Unconsumed presses of the previous frame are dropped.
        m_presses[k] = pressed[k];
        if (m_keyDown[k] == 0)
        {
            // The hold ends here, but m_presses keeps the count set above: a key tapped between
            // two reads is reported as pressed although it is not down.
            m_held[k] = 0;
            m_wasDown[k] = 0;
            continue;
        }
        ++m_keysDown;
        // A press event on a key that was already down means it was let go and pressed again
        // between the reads, so its repeat time starts over.
        if (m_wasDown[k] == 0 || pressed[k] > 0)
        {
            // A new hold; the state alone tells of it when no event came.
            m_presses[k] = std::max(pressed[k], 1u);
            m_held[k] = counted;
            m_wasDown[k] = 1;
            continue;
        }
        m_held[k] += counted;
        if (m_repeatInterval == 0)
            continue;
        // With a delay of 250 and an interval of 30, the first repeat comes once the held time
        // passes 280. Taking 30 off leaves the next one 30 ms away. One update adds at most 100
        // ms, so a held time of 280 can grow to 380 and give four repeats.
        while (m_held[k] > m_repeatDelay + m_repeatInterval)
        {
            m_held[k] -= m_repeatInterval;
            ++m_presses[k];
        }
    }
    // CKeyboard::update fills the text after calling this method; text built earlier would be lost
    // here.
    m_typedLength = 0;
    m_typedText[0] = 0;
    return true;
}

// The press is added to the count only: it makes no event, and text already built for this frame
// does not change.
void CInputDevice::addPress(uint32_t key)
{
    if (key < INPUT_MAX_KEYS)
        ++m_presses[key];
}

bool CInputDevice::isKeyDown(uint32_t key) const
{
    return key < INPUT_MAX_KEYS && m_keyDown[key] != 0;
}

// Each call takes one press, so a caller that wants them all loops until false. A press taken by
// one caller is gone for the others.
bool CInputDevice::keyPressed(uint32_t key)
{
    if (key >= INPUT_MAX_KEYS || m_presses[key] == 0)
        return false;
    --m_presses[key];
    return true;
}

const char* CInputDevice::getKeyName(uint32_t key) const
{
    return key < INPUT_MAX_KEYS ? m_keyNames[key] : "";
}

const CInputAxis* CInputDevice::getAxis(uint32_t axis) const
{
    return axis < m_axisCount ? &m_axes[axis] : nullptr;
}

float CInputDevice::getAxisValue(uint32_t axis) const
{
    return axis < m_axisCount ? m_axisValue[axis] : 0.0f;
}

float CInputDevice::getAxisDelta(uint32_t axis) const
{
    return axis < m_axisCount ? m_axisDelta[axis] : 0.0f;
}

// The pointer leads into the device's own array, which the next read overwrites.
const CInputEvent* CInputDevice::getEvent(uint32_t index) const
{
    return index < m_eventCount ? &m_events[index] : nullptr;
}

// m_axisValue is kept, so an absolute axis stands still meanwhile and its next delta is measured
// from the last good reading. With m_wasDown cleared, a key still held when the device returns
// counts as a new press.
void CInputDevice::clearKeys()
{
    // The text and presses of the last good read would otherwise be seen
    // again every frame until the device comes back; the held times would
    // make a burst of repeats when it does.
    std::memset(m_keyDown, 0, sizeof m_keyDown);
    std::memset(m_presses, 0, sizeof m_presses);
    std::memset(m_held, 0, sizeof m_held);
    std::memset(m_wasDown, 0, sizeof m_wasDown);
    std::memset(m_axisDelta, 0, sizeof m_axisDelta);
    m_keysDown = 0;
    m_eventCount = 0;
    m_typedLength = 0;
    m_typedText[0] = 0;
}

// Anything init stored is released here, which lets the manager give up a failed device by
// deleting its object.
CDInputDevice::~CDInputDevice()
{
    if (m_device != nullptr)
    {
        m_device->Unacquire();
        m_device->Release();
        m_device = nullptr;
    }
}

bool CDInputDevice::update()
{
    if (m_blockSize == 0 || m_blockSize > MAX_BLOCK)
        return false; // not a device init took
    uint8_t block[MAX_BLOCK] = {};
    if (!readDeviceState(block, m_blockSize, true))
        return false;
    // State and events must both be in place before the base update, which compares them to count
    // presses.
    readState(block);
    readEvents();
    return CInputDevice::update();
}

bool CDInputDevice::init(IDirectInputDevice8A* device)
{
    // Stored before anything can fail, so that the destructor releases the device in every case.
    m_device = device;
    if (device == nullptr || FAILED(device->SetDataFormat(&c_dfDIJoystick2)))
        return false;
    // Set only once the data format is accepted. Until then it is 0 and update refuses to read.
    m_blockSize = sizeof(DIJOYSTATE2);
    DIDEVICEINSTANCEA info{};
    info.dwSize = sizeof info;
    if (SUCCEEDED(device->GetDeviceInfo(&info)))
    {
        copyName(m_name, sizeof m_name, info.tszProductName);
        const uint32_t type = info.dwDevType & 0xFF;
        // 0x12 becomes 1, 0x15 becomes 4 and 0x1C becomes 11, matching the INPUT_ constants.
        m_kind = type >= 0x12 && type <= 0x1C ? int32_t(type - 0x11) : INPUT_OTHER;
    }
    m_keyCount = 0;
    m_axisCount = 0;
    enumButtons();
    if (m_keyCount > INPUT_POV_KEYS)
    {
        // The POV keys come after the buttons a controller can have.
        std::fill(m_buttonOffset + INPUT_POV_KEYS, m_buttonOffset + INPUT_MAX_KEYS, NO_OFFSET);
        m_keyCount = INPUT_POV_KEYS;
    }
    // Axes and POVs follow the buttons because enumPovs raises m_keyCount past the POV keys, which
    // would upset the button numbering and the limit applied above.
    enumAxes();
    enumPovs();
    // Acquired last, because DirectInput refuses to change properties such as the axis range on an
    // acquired device.
    device->Acquire();
    return true;
}

// A button's key index is its place in the enumeration. Its offset is kept beside it, since both
// the state block and the buffered records identify buttons by offset.
void CDInputDevice::enumButtons()
{
    std::fill(m_buttonOffset, m_buttonOffset + INPUT_MAX_KEYS, NO_OFFSET);
    m_device->EnumObjects(
        [](const DIDEVICEOBJECTINSTANCEA* object, void* ref) -> BOOL
        {
            // The callback has no captures, as DirectInput takes a plain function pointer, so the
            // object comes in through ref.
            CDInputDevice* self = static_cast<CDInputDevice*>(ref);
            if (self->m_keyCount >= INPUT_MAX_KEYS)
                return DIENUM_STOP;
            copyName(self->m_keyNames[self->m_keyCount], 32, object->tszName);
            self->m_buttonOffset[self->m_keyCount] = object->dwOfs;
            ++self->m_keyCount;
            return DIENUM_CONTINUE;
        },
        this, DIDFT_BUTTON);
}

void CDInputDevice::enumAxes()
{
    m_device->EnumObjects(
        [](const DIDEVICEOBJECTINSTANCEA* object, void* ref) -> BOOL
        {
            CDInputDevice* self = static_cast<CDInputDevice*>(ref);
            if (self->m_axisCount >= INPUT_MAX_AXES)
                return DIENUM_STOP;
            CInputAxis& axis = self->m_axes[self->m_axisCount];
            axis.relative = (object->dwType & DIDFT_RELAXIS) != 0;
            // A relative axis has no range to ask for; it gets 0 to 1 and counts as described.
            if (axis.relative)
            {
                axis.minimum = 0.0f;
                axis.maximum = 1.0f;
                axis.described = 1.0f;
            }
            else
            {
                DIPROPRANGE range{};
                // DIPH_BYID makes the property apply to this one axis, named by its type and
                // instance in dwType.
                range.diph = {sizeof range, sizeof range.diph, object->dwType, DIPH_BYID};
                range.lMin = -INPUT_AXIS_RANGE;
                range.lMax = INPUT_AXIS_RANGE;
                self->m_device->SetProperty(DIPROP_RANGE, &range.diph);
                // The range is read back because the device may not have taken the one requested.
                // If this fails too, described stays 0.
                if (SUCCEEDED(self->m_device->GetProperty(DIPROP_RANGE, &range.diph)))
                {
                    axis.minimum = float(range.lMin);
                    axis.maximum = float(range.lMax);
                    axis.described = 1.0f;
                }
            }
            copyName(axis.name, sizeof axis.name, object->tszName);
            self->m_axisOffset[self->m_axisCount] = object->dwOfs;
            ++self->m_axisCount;
            return DIENUM_CONTINUE;
        },
        this, DIDFT_AXIS);
}

void CDInputDevice::enumPovs()
{
    m_povCount = 0;
    m_device->EnumObjects(
        [](const DIDEVICEOBJECTINSTANCEA* object, void* ref) -> BOOL
        {
            CDInputDevice* self = static_cast<CDInputDevice*>(ref);
            if (self->m_povCount >= INPUT_MAX_POVS)
                return DIENUM_STOP;
            const uint32_t pov = self->m_povCount++;
            self->m_povOffset[pov] = object->dwOfs;
            self->m_povAngle[pov] = POV_CENTRED;
            static const char* const directions[4] = {"up", "right", "down", "left"};
            for (uint32_t d = 0; d < 4; ++d)
            {
                // The name cut so that the direction stays in the 31 characters.
                std::snprintf(self->m_keyNames[inputPovKey(pov, d)], 32, "%.25s %s",
                              object->tszName, directions[d]);
            }
            // The first POV gives 132 keys and the second 136, however few buttons there are. The
            // indices between the last button and 128 keep NO_OFFSET and so read as not held.
            self->m_keyCount = inputPovKey(pov, INPUT_POV_LEFT) + 1;
            return DIENUM_CONTINUE;
        },
        this, DIDFT_POV);
}

// Angles are hundredths of a degree, clockwise from up. 0 holds up alone, 4500 up and right, 9000
// right alone and 31500 up and left. The strict comparisons keep the four main directions from
// also holding a neighbour.
void CDInputDevice::povDirections(uint32_t angle, bool held[4])
{
    held[0] = held[1] = held[2] = held[3] = false;
    if ((angle & 0xFFFF) == 0xFFFF)
        return; // centred
    const uint32_t a = angle % 36000;
    held[INPUT_POV_UP] = a > 27000 || a < 9000;
    held[INPUT_POV_RIGHT] = a > 0 && a < 18000;
    held[INPUT_POV_DOWN] = a > 9000 && a < 27000;
    held[INPUT_POV_LEFT] = a > 18000;
}

// Compares the directions before and after the record and reports only the changes. From 0 to
// 4500, up stays held and right is pressed; from 4500 to 9000, up is released.
bool CDInputDevice::readPovRecord(const DIDEVICEOBJECTDATA& record)
{
    uint32_t pov = 0;
    while (pov < m_povCount && m_povOffset[pov] != record.dwOfs)
        ++pov;
    if (pov == m_povCount)
        return false;
    bool was[4], now[4];
    povDirections(m_povAngle[pov], was);
    povDirections(record.dwData, now);
    m_povAngle[pov] = record.dwData;
    for (uint32_t d = 0; d < 4; ++d)
    {
        if (was[d] != now[d])
            addEvent(record.dwTimeStamp, inputPovKey(pov, d), now[d]);
    }
    return true;
}

// Events beyond the limit are dropped. One POV record can make up to four, as when 4500 jumps to
// 22500, so the events can outnumber the records read.
void CDInputDevice::addEvent(uint32_t timeStamp, uint32_t key, bool pressed)
{
    if (m_eventCount >= INPUT_MAX_EVENTS)
        return;
    CInputEvent& e = m_events[m_eventCount++];
    e.timeStamp = timeStamp;
    e.key = key;
    e.pressed = pressed;
}

// Acquiring is tried only after a read fails. That is how a device lost along with the window's
// focus comes back, and how one that was never acquired gets started.
bool CDInputDevice::readDeviceState(void* block, uint32_t size, bool pollAgain)
{
    if (m_device == nullptr)
    {
        clearKeys();
        return false;
    }
    // The result is not checked, since the state call that follows decides whether the device can
    // be read.
    m_device->Poll();
    if (SUCCEEDED(m_device->GetDeviceState(size, block)))
        return true;
    const HRESULT acquired = m_device->Acquire();
    if (FAILED(acquired))
    {
        // Only this error marks the device as gone. Other failures, such as a window without
        // focus, leave it to be tried again at the next update.
        m_unplugged = acquired == DIERR_UNPLUGGED;
        clearKeys();
        return false;
    }
    // Acquiring dropped the records, so the POVs start again from the state.
    for (uint32_t pov = 0; pov < m_povCount; ++pov)
        m_povAngle[pov] = POV_CENTRED;
    if (pollAgain)
        m_device->Poll();
    if (FAILED(m_device->GetDeviceState(size, block)))
    {
        clearKeys();
        return false;
    }
    return true;
}

// Works from the offsets gathered by the enum methods, so one routine serves the mouse and the
// controllers, whatever the layout of their blocks.
void CDInputDevice::readState(const uint8_t* block)
{
    // Offsets outside the block read nothing.
    const uint32_t size = m_blockSize;
    for (uint32_t i = 0; i < m_keyCount && i < INPUT_MAX_KEYS; ++i)
        m_keyDown[i] = m_buttonOffset[i] < size ? block[m_buttonOffset[i]] : 0;
    for (uint32_t i = 0; i < m_axisCount; ++i)
    {
        int32_t raw = 0;
        // An axis whose four bytes don't all lie inside the block reads as 0. The copy avoids any
        // demand on the alignment of the bytes.
        if (m_axisOffset[i] + sizeof raw <= size)
            std::memcpy(&raw, block + m_axisOffset[i], sizeof raw);
        // A relative axis reports movement, so its value is a running sum: 3 and then -1 leave 2.
        // An absolute axis reports a position, and its delta is the change since the last read.
        if (m_axes[i].relative)
        {
            m_axisDelta[i] = float(raw);
            m_axisValue[i] += float(raw);
        }
        else
        {
            m_axisDelta[i] = float(raw) - m_axisValue[i];
            m_axisValue[i] = float(raw);
        }
    }
    // This has to follow the button loop, which covers the POV keys as well and sets them to 0.
    for (uint32_t pov = 0; pov < m_povCount; ++pov)
    {
        uint32_t angle = POV_CENTRED;
        if (m_povOffset[pov] + sizeof angle <= size)
            std::memcpy(&angle, block + m_povOffset[pov], sizeof angle);
        bool held[4];
        povDirections(angle, held);
        for (uint32_t d = 0; d < 4; ++d)
            m_keyDown[inputPovKey(pov, d)] = held[d] ? 0x80 : 0;
    }
}

void CDInputDevice::readBufferedEvents(bool buttonsOnly)
{
    // One buffer serves every device, so two updates must not run at the same time.
    static DIDEVICEOBJECTDATA records[INPUT_MAX_EVENTS];
    DWORD n = INPUT_MAX_EVENTS;
    // Reset before the read, so a failed read leaves no events from the previous frame.
    m_eventCount = 0;
    if (SUCCEEDED(m_device->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), records, &n, 0)))
    {
        for (DWORD i = 0; i < n && i < INPUT_MAX_EVENTS; ++i)
        {
            uint32_t key = records[i].dwOfs;
            if (readPovRecord(records[i]))
                continue;
            if (buttonsOnly)
            {
                // Finds the key index from the record's offset, the reverse of the table
                // enumButtons built. An offset no button has belongs to an axis, whose movement
                // comes from the state block instead.
                uint32_t b = 0;
                while (b < m_keyCount && m_buttonOffset[b] != records[i].dwOfs)
                    ++b;
                if (b == m_keyCount)
                    continue; // an axis
                key = b;
            }
            addEvent(records[i].dwTimeStamp, key, (records[i].dwData & 0x80) != 0);
        }
    }
    DWORD all = INFINITE;
    // A null buffer with INFINITE empties the device's queue. Records left there would turn up in
    // the next frame beside a newer state.
    m_device->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), nullptr, &all, 0);
}

void CDInputDevice::readEvents()
{
    readBufferedEvents(true);
}

// The device must not be null. The lock states start from the system's, because in exclusive mode
// they are tracked here from then on.
bool CKeyboard::init(IDirectInputDevice8A* device, bool exclusive)
{
    m_device = device;
    m_exclusive = exclusive;
    m_capsLock = (GetKeyState(VK_CAPITAL) & 1) != 0;
    m_numLock = (GetKeyState(VK_NUMLOCK) & 1) != 0;
    if (FAILED(device->SetDataFormat(&c_dfDIKeyboard)))
        return false;
    DIDEVICEINSTANCEA info{};
    info.dwSize = sizeof info;
    if (SUCCEEDED(device->GetDeviceInfo(&info)))
    {
        copyName(m_name, sizeof m_name, info.tszProductName);
        m_kind = (info.dwDevType & 0xFF) == DI8DEVTYPE_KEYBOARD ? INPUT_KEYBOARD : INPUT_OTHER;
    }
    m_keyCount = 0;
    m_axisCount = 0;
    device->EnumObjects(
        [](const DIDEVICEOBJECTINSTANCEA* object, void* ref) -> BOOL
        {
            CKeyboard* self = static_cast<CKeyboard*>(ref);
            if (object->dwOfs >= INPUT_MAX_KEYS)
                return DIENUM_CONTINUE;
            // The count is the highest key code plus one, not the number of keys, since the keys
            // are indexed by code and the codes have gaps.
            self->m_keyCount = std::max(self->m_keyCount, object->dwOfs + 1);
            copyName(self->m_keyNames[object->dwOfs], 32, object->tszName);
            return DIENUM_CONTINUE;
        },
        this, DIDFT_BUTTON);
    device->Acquire();
    return true;
}

// Reads keys and events, lets the base update count the presses, and then turns those counts into
// text.
bool CKeyboard::update()
{
    std::memset(m_keyDown, 0, sizeof m_keyDown);
    // In this data format a key's offset is its DIK code, so the state can go straight into
    // m_keyDown without an offset table.
    if (!readDeviceState(m_keyDown, sizeof m_keyDown, false))
        return false;
    // Taken before the base update, which overwrites m_wasDown with this frame's state.
    const bool capsWasDown = m_wasDown[DIK_CAPITAL] != 0;
    const bool numWasDown = m_wasDown[DIK_NUMLOCK] != 0;
    readBufferedEvents(false);
    const bool result = CInputDevice::update();

    // The form ToAscii expects: indexed by virtual key, with the top bit for a held key and the
    // lowest bit for a lock that is on.
    BYTE state[256] = {};
    if (m_exclusive)
    {
        // One toggle per press; the auto-repeat of a held lock key is not a press.
        if (m_presses[DIK_CAPITAL] > 0 && !capsWasDown)
            m_capsLock = !m_capsLock;
        if (m_presses[DIK_NUMLOCK] > 0 && !numWasDown)
            m_numLock = !m_numLock;
        state[VK_CAPITAL] = m_capsLock ? 1 : 0;
        state[VK_NUMLOCK] = m_numLock ? 1 : 0;
        // ToAscii looks at the general Shift, Ctrl and Alt entries, so each side's key sets the
        // general one along with its own.
        auto press = [&state](BYTE a, BYTE b) { state[a] = state[b] = 0x80; };
        if (m_keyDown[DIK_LSHIFT])
            press(VK_LSHIFT, VK_SHIFT);
        if (m_keyDown[DIK_RSHIFT])
            press(VK_RSHIFT, VK_SHIFT);
        if (m_keyDown[DIK_LCONTROL])
            press(VK_LCONTROL, VK_CONTROL);
        if (m_keyDown[DIK_RCONTROL])
            press(VK_RCONTROL, VK_CONTROL);
        if (m_keyDown[DIK_LMENU])
            press(VK_LMENU, VK_MENU);
        if (m_keyDown[DIK_RMENU])
        {
            // Right Alt acts as Ctrl+Alt.
            press(VK_RMENU, VK_MENU);
            press(VK_RCONTROL, VK_CONTROL);
        }
    }
    else
        GetKeyboardState(state);

    // One character for each of the 13 consecutive codes from DIK_NUMPAD7 to DIK_DECIMAL.
    // DIK_NUMPAD4 is four codes after the start and gives '4'.
    static const char keypad[] = "789-456+1230.";
    auto characterOf = [&state](uint32_t k) -> char
    {
        if (k == DIK_NUMPADENTER)
            return '\r';
        if (k == DIK_DIVIDE)
            return '/';
        if (k >= DIK_NUMPAD7 && k <= DIK_DECIMAL && state[VK_NUMLOCK] != 0)
            return keypad[k - DIK_NUMPAD7];
        WORD chars = 0x2020;
        if (ToAscii(MapVirtualKeyA(k, MAPVK_VSC_TO_VK), k | 0x80, state, &chars, 0) > 0)
            return char(chars & 0xFF);
        return 0;
    };
    auto append = [this](char c)
    {
        // A key without a character gives 0 and adds nothing. The last byte is kept free for the
        // terminator, so text beyond 511 characters is dropped.
        if (c != 0 && m_typedLength < INPUT_MAX_TEXT - 1)
            m_typedText[m_typedLength++] = c;
    };
    // Presses in the order they were typed, then the repeats of held keys.
    const uint32_t count = std::min(m_keyCount, INPUT_MAX_KEYS);
    uint32_t typed[INPUT_MAX_KEYS] = {};
    for (uint32_t i = 0; i < m_eventCount; ++i)
    {
        const uint32_t k = m_events[i].key;
        // The comparison with m_presses keeps a key from being typed more often than it was
        // counted.
        if (m_events[i].pressed && k < count && typed[k] < m_presses[k])
        {
            ++typed[k];
            append(characterOf(k));
        }
    }
    for (uint32_t k = 0; k < count; ++k)
    {
        if (typed[k] == m_presses[k])
            continue;
        const char c = characterOf(k);
        // Only what the events did not account for is added: a key with one press event and a
        // count of three gets two more characters here.
        for (uint32_t p = typed[k]; p < m_presses[k]; ++p)
            append(c);
    }
    m_typedText[m_typedLength] = 0;
    return result;
}

// The device is not acquired here; the first update does it, when reading the state fails. The
// device must not be null.
bool CMouse::init(IDirectInputDevice8A* device)
{
    m_device = device;
    if (FAILED(device->SetDataFormat(&c_dfDIMouse2)))
        return false;
    DIDEVICEINSTANCEA info{};
    info.dwSize = sizeof info;
    if (SUCCEEDED(device->GetDeviceInfo(&info)))
    {
        copyName(m_name, sizeof m_name, info.tszProductName);
        m_kind = (info.dwDevType & 0xFF) == DI8DEVTYPE_MOUSE ? INPUT_MOUSE : INPUT_OTHER;
    }
    // readState checks every offset against this size, so it has to match the block update passes
    // in.
    m_blockSize = sizeof(DIMOUSESTATE2);
    m_keyCount = 0;
    m_axisCount = 0;
    enumButtons();
    enumAxes();
    return true;
}

bool CMouse::update()
{
    DIMOUSESTATE2 block{};
    if (!readDeviceState(&block, sizeof block, true))
        return false;
    readState(reinterpret_cast<const uint8_t*>(&block));
    readEvents();
    return CInputDevice::update();
}

// After a failure g_directInput stays null, so the next call tries again and logs again.
IDirectInput8A* CInputManager::directInput()
{
    if (g_directInput == nullptr)
    {
        void* created = nullptr;
        if (FAILED(DirectInput8Create(GetModuleHandle(nullptr), DIRECTINPUT_VERSION,
                                      IID_IDirectInput8A, &created, nullptr)) ||
            created == nullptr)
        {
            logError("DirectInput8Create() failed!\n");
            return nullptr;
        }
        g_directInput = static_cast<IDirectInput8A*>(created);
    }
    return g_directInput;
}

IDirectInputDevice8A* CInputManager::createDevice(const GUID& guid, HWND window, bool exclusive)
{
    if (directInput() == nullptr)
        return nullptr;
    IDirectInputDevice8A* device = nullptr;
    // Going through the global is sound here because the check above has just created it or found
    // it there.
    if (FAILED(g_directInput->CreateDevice(guid, &device, nullptr)) || device == nullptr)
        return nullptr;
    device->SetCooperativeLevel(window, exclusive ? DISCL_EXCLUSIVE | DISCL_FOREGROUND
                                                  : DISCL_NONEXCLUSIVE | DISCL_FOREGROUND);
    DIPROPDWORD buffer{};
    buffer.diph = {sizeof buffer, sizeof buffer.diph, 0, DIPH_DEVICE};
    buffer.dwData = INPUT_MAX_EVENTS;
    // Without a buffer size DirectInput queues no records and GetDeviceData fails. It has to be
    // set before the device is acquired, which init may do.
    device->SetProperty(DIPROP_BUFFERSIZE, &buffer.diph);
    return device;
}

// The keyboard is remembered only once init has succeeded, so a failed attempt is repeated at the
// next call. The manager keeps the object; callers must not delete it.
CKeyboard* CInputManager::getKeyboard(HWND window, bool exclusive)
{
    if (m_keyboard != nullptr)
        return m_keyboard;
    IDirectInputDevice8A* device = createDevice(GUID_SysKeyboard, window, exclusive);
    if (device == nullptr)
        return nullptr;
    CKeyboard* keyboard = new CKeyboard();
    if (!keyboard->init(device, exclusive))
    {
        delete keyboard; // releases the device
        return nullptr;
    }
    m_keyboard = keyboard;
    return keyboard;
}

CMouse* CInputManager::getMouse(HWND window, bool exclusive)
{
    if (m_mouse != nullptr)
        return m_mouse;
    IDirectInputDevice8A* device = createDevice(GUID_SysMouse, window, exclusive);
    if (device == nullptr)
        return nullptr;
    CMouse* mouse = new CMouse();
    mouse->init(device);
    m_mouse = mouse;
    return mouse;
}

CDInputDevice* CInputManager::getGameController(HWND window, bool exclusive)
{
    if (m_gameController != nullptr && m_gameController->isUnplugged())
    {
        logInfo("game controller %s unplugged\n", m_gameController->getName());
        // Pointers handed out earlier end here, so callers should ask for the controller each
        // frame rather than keep it.
        delete m_gameController;
        m_gameController = nullptr;
    }
    if (m_gameController != nullptr)
        return m_gameController;
    if (directInput() == nullptr)
        return nullptr;
    // Carries the refused instance into the enumeration callback, which can't capture, and the
    // chosen one back out.
    struct Found
    {
        const GUID* refused;
        GUID instance;
        bool any;
    } found = {&m_refused, {}, false};
    g_directInput->EnumDevices(
        DI8DEVCLASS_GAMECTRL,
        [](const DIDEVICEINSTANCEA* device, void* ref) -> BOOL
        {
            Found* f = static_cast<Found*>(ref);
            // Passing over the refused device lets the search go on to another attached
            // controller.
            if (device->guidInstance == *f->refused)
                return DIENUM_CONTINUE;
            f->instance = device->guidInstance;
            f->any = true;
            return DIENUM_STOP;
        },
        &found, DIEDFL_ATTACHEDONLY);
    if (!found.any)
        return nullptr;
    IDirectInputDevice8A* device = createDevice(found.instance, window, exclusive);
    CDInputDevice* controller = device != nullptr ? new CDInputDevice() : nullptr;
    // Also reached when no device could be created; controller is then null and deleting it does
    // nothing.
    if (controller == nullptr || !controller->init(device))
    {
        logError("game controller can't be opened\n");
        delete controller; // releases the device
        m_refused = found.instance;
        return nullptr;
    }
    logInfo("game controller %s\n", controller->getName());
    m_gameController = controller;
    return controller;
}
