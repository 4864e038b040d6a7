// The keyboard device and its key events.
#include "keys.h"
#include "layer.h"

#include <cstdio>

// Turns key events into the layer's shared key state and into buffered records. onKey updates the
// state by DIK code and by virtual key, then passes the change to the keyboard devices in the
// list. A device's readState copies that shared state, so two keyboard devices see the same keys.
const DIDATAFORMAT c_dfDIKeyboard = {sizeof(DIDATAFORMAT), 256};

namespace platform
{
namespace dinput
{

namespace
{

void refreshSharedKeys()
{
    BYTE* vk = state().vk;
    // Bit 0 of the shared entry is kept and bit 7 worked out from both sides: with both Shift keys
    // held, lifting the left leaves VK_SHIFT down.
    auto set = [vk](BYTE generic, BYTE left, BYTE right)
    {
        const bool down = ((vk[left] | vk[right]) & 0x80) != 0;
        vk[generic] = BYTE((vk[generic] & 1) | (down ? 0x80 : 0));
    };
    set(VK_SHIFT, VK_LSHIFT, VK_RSHIFT);
    set(VK_CONTROL, VK_LCONTROL, VK_RCONTROL);
    set(VK_MENU, VK_LMENU, VK_RMENU);
}

class CKeyboardDevice final : public CDevice
{
public:
    CKeyboardDevice() : CDevice(DeviceKind::Keyboard) {}

private:
    const DIDATAFORMAT& dataFormat() const override { return c_dfDIKeyboard; }

    std::vector<DIDEVICEOBJECTINSTANCEA> objects() const override
    {
        std::vector<DIDEVICEOBJECTINSTANCEA> list;
        int count = 0;
        const KeyDef* keys = keyTable(&count);
        for (int i = 0; i < count; ++i)
            addObject(list, GUID_Key, keys[i].dik, DIDFT_PSHBUTTON | DWORD(keys[i].dik) << 8,
                      keys[i].name);
        return list;
    }

    void readState(void* data) override
    {
        const State& s = state();
        BYTE* keys = static_cast<BYTE*>(data);
        for (int i = 0; i < 256; ++i)
            keys[i] = s.keys[i] ? 0x80 : 0;
    }

    void describe(DIDEVICEINSTANCEA& info) const override
    {
        info.guidInstance = GUID_SysKeyboard;
        info.guidProduct = GUID_SysKeyboard;
        info.dwDevType = DI8DEVTYPE_KEYBOARD;
        std::snprintf(info.tszInstanceName, sizeof info.tszInstanceName, "%s", "Keyboard");
        std::snprintf(info.tszProductName, sizeof info.tszProductName, "%s", "Keyboard");
    }
};

} // namespace

CDevice* newKeyboard()
{
    return new CKeyboardDevice();
}

void onKey(SDL_Scancode scancode, bool down)
{
    const BYTE dik = dikFromScancode(scancode);
    if (dik == 0)
        return;
    State& s = state();
    // Repeated presses of a held key stop here; they would otherwise flip the toggle bit below and
    // add records.
    if (s.keys[dik] == down)
        return;
    s.keys[dik] = down;
    if (down)
    {
        // Kept until the release, because Num Lock may change in between and the wrong entry would
        // then be lifted.
        const BYTE vk = virtualKeyOf(dik, (s.vk[VK_NUMLOCK] & 1) != 0);
        s.vkOfKey[dik] = vk;
        // A press flips bit 0: 0x00 becomes 0x81, the release leaves 0x01, the next press gives
        // 0x80.
        if (vk != 0)
            s.vk[vk] = BYTE(0x80 | ((s.vk[vk] & 1) ^ 1));
    }
    else
    {
        const BYTE vk = s.vkOfKey[dik];
        s.vkOfKey[dik] = 0;
        if (vk != 0)
            s.vk[vk] &= 1;
    }
    refreshSharedKeys();
    for (CDevice* d : s.devices)
        if (d->kind() == DeviceKind::Keyboard)
            d->record(dik, down ? 0x80 : 0);
}

} // namespace dinput
} // namespace platform
