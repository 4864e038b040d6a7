// The Win32 keyboard state and layout translation, kept from the layer's
// own key state.
#include "keys.h"
#include "layer.h"

#include <cstring>

using namespace platform::dinput;

// The caller's buffer must hold 256 bytes, one per virtual key, because its size cannot be checked
// here. In each byte bit 7 means held and bit 0 toggled, the same layout ToAscii reads from its
// keyState.
BOOL GetKeyboardState(BYTE* keys)
{
    if (keys == nullptr)
        return FALSE;
    ensureListening();
    std::memcpy(keys, state().vk, 256);
    return TRUE;
}

// Bit 7 is spread over the high byte so that a held key gives a negative SHORT, and bit 0 passes
// through as the toggle. A stored 0x81 becomes 0xFF81 (-127), a stored 0x01 becomes 1.
SHORT GetKeyState(int virtualKey)
{
    if (virtualKey < 0 || virtualKey > 255)
        return 0;
    ensureListening();
    const BYTE v = state().vk[virtualKey];
    return SHORT(((v & 0x80) ? 0xFF80 : 0) | (v & 1));
}

UINT MapVirtualKeyA(UINT code, UINT mapType)
{
    // Without this bound the cast to BYTE below would cut 0x11E to 0x1E and answer for a different
    // key.
    if (code > 255)
        return 0;
    ensureListening();
    if (mapType == MAPVK_VSC_TO_VK)
    {
        const UINT vk = virtualKeyOf(BYTE(code), false);
        // This mapping does not tell left from right.
        switch (vk)
        {
            case VK_LSHIFT:
            case VK_RSHIFT:
                return VK_SHIFT;
            case VK_LCONTROL:
            case VK_RCONTROL:
                return VK_CONTROL;
            case VK_LMENU:
            case VK_RMENU:
                return VK_MENU;
            default:
                return vk;
        }
    }
    if (mapType == MAPVK_VK_TO_VSC)
    {
        int count = 0;
        const KeyDef* keys = keyTable(&count);
        // The first match wins, so the table's order decides when two entries share a virtual key.
        // The mask drops bit 7 of the code: 0x9C comes back as 0x1C.
        for (int i = 0; i < count; ++i)
            if (virtualKeyOf(keys[i].dik, false) == code)
                return keys[i].dik & 0x7F;
    }
    return 0;
}

namespace
{

// What Shift makes of the keys of a US keyboard.
char usShifted(char c)
{
    // The two strings pair up by position and must keep the same length and order: ';' at index 15
    // gives ':'.
    static const char plain[] = "1234567890-=[]\\;',./`";
    static const char shifted[] = "!@#$%^&*()_+{}|:\"<>?~";
    const char* p = std::strchr(plain, c);
    // strchr also finds the terminator, so zero needs its own test. A character without a pair
    // comes back unchanged.
    return p != nullptr && c != 0 ? shifted[p - plain] : c;
}

// The unshifted character of a punctuation key under the current layout.
char layoutCharacter(UINT virtualKey)
{
    int count = 0;
    const KeyDef* keys = keyTable(&count);
    for (int i = 0; i < count; ++i)
    {
        if (keys[i].vk != virtualKey)
            continue;
        const SDL_Keycode sym = SDL_GetKeyFromScancode(keys[i].scancode);
        // The result is one ASCII character. A key whose layout symbol is 0xF6 fails this test,
        // leaves the loop and takes its character from the switch below.
        if (sym > 0x20 && sym < 0x7F)
            return char(sym);
        break;
    }
    switch (virtualKey)
    {
        case VK_OEM_1:
            return ';';
        case VK_OEM_PLUS:
            return '=';
        case VK_OEM_COMMA:
            return ',';
        case VK_OEM_MINUS:
            return '-';
        case VK_OEM_PERIOD:
            return '.';
        case VK_OEM_2:
            return '/';
        case VK_OEM_3:
            return '`';
        case VK_OEM_4:
            return '[';
        case VK_OEM_5:
        case VK_OEM_102:
            return '\\';
        case VK_OEM_6:
            return ']';
        case VK_OEM_7:
            return '\'';
        default:
            return 0;
    }
}

} // namespace

int ToAscii(UINT virtualKey, UINT, const BYTE* keyState, WORD* chars, UINT)
{
    if (keyState == nullptr || chars == nullptr || virtualKey > 255)
        return 0;
    // Key state comes from the caller's array, not from the layer. The general code and both sided
    // codes are tested because the array may have just one of them set.
    auto down = [keyState](BYTE vk) { return (keyState[vk] & 0x80) != 0; };
    const bool shift = down(VK_SHIFT) || down(VK_LSHIFT) || down(VK_RSHIFT);
    const bool control = down(VK_CONTROL) || down(VK_LCONTROL) || down(VK_RCONTROL);
    const bool alt = down(VK_MENU) || down(VK_LMENU) || down(VK_RMENU);
    const bool caps = (keyState[VK_CAPITAL] & 1) != 0;
    // This has to precede the letter branch, where Ctrl+Alt+A would otherwise give control
    // character 1.
    if (control && alt)
        return 0; // AltGr: the layouts here give it nothing
    char c = 0;
    if (virtualKey >= 'A' && virtualKey <= 'Z')
    {
        // Ctrl with a letter gives its place in the alphabet, so Ctrl+C is 'C' - 'A' + 1 = 3.
        // Without Ctrl, Shift and Caps Lock cancel each other: both or neither give lower case.
        if (control)
            c = char(virtualKey - 'A' + 1);
        else
            c = char((shift != caps) ? virtualKey : virtualKey - 'A' + 'a');
    }
    else if (virtualKey >= '0' && virtualKey <= '9')
        c = control ? 0 : (shift ? usShifted(char(virtualKey)) : char(virtualKey));
    else if (virtualKey >= VK_NUMPAD0 && virtualKey <= VK_NUMPAD0 + 9)
        c = char('0' + (virtualKey - VK_NUMPAD0));
    else
    {
        switch (virtualKey)
        {
            case VK_RETURN:
                c = 13;
                break;
            case VK_BACK:
                c = 8;
                break;
            case VK_TAB:
                c = 9;
                break;
            case VK_ESCAPE:
                c = 27;
                break;
            case VK_SPACE:
                c = ' ';
                break;
            case VK_MULTIPLY:
                c = '*';
                break;
            case VK_ADD:
                c = '+';
                break;
            case VK_SUBTRACT:
                c = '-';
                break;
            case VK_DECIMAL:
                c = '.';
                break;
            case VK_DIVIDE:
                c = '/';
                break;
            default:
                // With Ctrl held c stays 0, so the call reports no character for these keys.
                if (!control)
                {
                    c = layoutCharacter(virtualKey);
                    if (shift)
                        c = usShifted(c);
                }
                break;
        }
    }
    // Zero stands for "no character" in every branch above, and chars is then left unwritten.
    if (c == 0)
        return 0;
    *chars = WORD(uint8_t(c));
    return 1;
}
