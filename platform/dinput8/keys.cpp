/*
 * Ties each key's SDL scancode to its DIK code, a fixed virtual key and a name, and answers
 * lookups in that one constant table. A scancode becomes a DIK code through dikFromScancode, and
 * the DIK code then leads to the full entry through keyByDik or to a virtual key through
 * virtualKeyOf. Nothing here keeps state: Num Lock comes in as an argument and the layout is asked
 * of SDL at the time of the call. A key outside the table gives null or 0, so callers must test
 * for that.
 */
#include "keys.h"

#include <iterator>

namespace platform
{
namespace dinput
{
namespace
{

// clang-format off
const KeyDef g_keys[] = {
    {SDL_SCANCODE_ESCAPE, DIK_ESCAPE, VK_ESCAPE, "Esc"},
    {SDL_SCANCODE_1, DIK_1, '1', "1"}, {SDL_SCANCODE_2, DIK_2, '2', "2"},
    {SDL_SCANCODE_3, DIK_3, '3', "3"}, {SDL_SCANCODE_4, DIK_4, '4', "4"},
    {SDL_SCANCODE_5, DIK_5, '5', "5"}, {SDL_SCANCODE_6, DIK_6, '6', "6"},
    {SDL_SCANCODE_7, DIK_7, '7', "7"}, {SDL_SCANCODE_8, DIK_8, '8', "8"},
    {SDL_SCANCODE_9, DIK_9, '9', "9"}, {SDL_SCANCODE_0, DIK_0, '0', "0"},
    {SDL_SCANCODE_MINUS, DIK_MINUS, VK_OEM_MINUS, "-"},
    {SDL_SCANCODE_EQUALS, DIK_EQUALS, VK_OEM_PLUS, "="},
    {SDL_SCANCODE_BACKSPACE, DIK_BACK, VK_BACK, "Backspace"},
    {SDL_SCANCODE_TAB, DIK_TAB, VK_TAB, "Tab"},
    {SDL_SCANCODE_Q, DIK_Q, 'Q', "Q"}, {SDL_SCANCODE_W, DIK_W, 'W', "W"},
    {SDL_SCANCODE_E, DIK_E, 'E', "E"}, {SDL_SCANCODE_R, DIK_R, 'R', "R"},
    {SDL_SCANCODE_T, DIK_T, 'T', "T"}, {SDL_SCANCODE_Y, DIK_Y, 'Y', "Y"},
    {SDL_SCANCODE_U, DIK_U, 'U', "U"}, {SDL_SCANCODE_I, DIK_I, 'I', "I"},
    {SDL_SCANCODE_O, DIK_O, 'O', "O"}, {SDL_SCANCODE_P, DIK_P, 'P', "P"},
    {SDL_SCANCODE_LEFTBRACKET, DIK_LBRACKET, VK_OEM_4, "["},
    {SDL_SCANCODE_RIGHTBRACKET, DIK_RBRACKET, VK_OEM_6, "]"},
    {SDL_SCANCODE_RETURN, DIK_RETURN, VK_RETURN, "Enter"},
    {SDL_SCANCODE_LCTRL, DIK_LCONTROL, VK_LCONTROL, "Ctrl"},
    {SDL_SCANCODE_A, DIK_A, 'A', "A"}, {SDL_SCANCODE_S, DIK_S, 'S', "S"},
    {SDL_SCANCODE_D, DIK_D, 'D', "D"}, {SDL_SCANCODE_F, DIK_F, 'F', "F"},
    {SDL_SCANCODE_G, DIK_G, 'G', "G"}, {SDL_SCANCODE_H, DIK_H, 'H', "H"},
    {SDL_SCANCODE_J, DIK_J, 'J', "J"}, {SDL_SCANCODE_K, DIK_K, 'K', "K"},
    {SDL_SCANCODE_L, DIK_L, 'L', "L"},
    {SDL_SCANCODE_SEMICOLON, DIK_SEMICOLON, VK_OEM_1, ";"},
    {SDL_SCANCODE_APOSTROPHE, DIK_APOSTROPHE, VK_OEM_7, "'"},
    {SDL_SCANCODE_GRAVE, DIK_GRAVE, VK_OEM_3, "`"},
    {SDL_SCANCODE_LSHIFT, DIK_LSHIFT, VK_LSHIFT, "Shift"},
    {SDL_SCANCODE_BACKSLASH, DIK_BACKSLASH, VK_OEM_5, "\\"},
    {SDL_SCANCODE_Z, DIK_Z, 'Z', "Z"}, {SDL_SCANCODE_X, DIK_X, 'X', "X"},
    {SDL_SCANCODE_C, DIK_C, 'C', "C"}, {SDL_SCANCODE_V, DIK_V, 'V', "V"},
    {SDL_SCANCODE_B, DIK_B, 'B', "B"}, {SDL_SCANCODE_N, DIK_N, 'N', "N"},
    {SDL_SCANCODE_M, DIK_M, 'M', "M"},
    {SDL_SCANCODE_COMMA, DIK_COMMA, VK_OEM_COMMA, ","},
    {SDL_SCANCODE_PERIOD, DIK_PERIOD, VK_OEM_PERIOD, "."},
    {SDL_SCANCODE_SLASH, DIK_SLASH, VK_OEM_2, "/"},
    {SDL_SCANCODE_RSHIFT, DIK_RSHIFT, VK_RSHIFT, "Right Shift"},
    {SDL_SCANCODE_KP_MULTIPLY, DIK_MULTIPLY, VK_MULTIPLY, "Num *"},
    {SDL_SCANCODE_LALT, DIK_LMENU, VK_LMENU, "Alt"},
    {SDL_SCANCODE_SPACE, DIK_SPACE, VK_SPACE, "Space"},
    {SDL_SCANCODE_CAPSLOCK, DIK_CAPITAL, VK_CAPITAL, "Caps Lock"},
    {SDL_SCANCODE_F1, DIK_F1, VK_F1 + 0, "F1"}, {SDL_SCANCODE_F2, DIK_F2, VK_F1 + 1, "F2"},
    {SDL_SCANCODE_F3, DIK_F3, VK_F1 + 2, "F3"}, {SDL_SCANCODE_F4, DIK_F4, VK_F1 + 3, "F4"},
    {SDL_SCANCODE_F5, DIK_F5, VK_F1 + 4, "F5"}, {SDL_SCANCODE_F6, DIK_F6, VK_F1 + 5, "F6"},
    {SDL_SCANCODE_F7, DIK_F7, VK_F1 + 6, "F7"}, {SDL_SCANCODE_F8, DIK_F8, VK_F1 + 7, "F8"},
    {SDL_SCANCODE_F9, DIK_F9, VK_F1 + 8, "F9"}, {SDL_SCANCODE_F10, DIK_F10, VK_F1 + 9, "F10"},
    {SDL_SCANCODE_NUMLOCKCLEAR, DIK_NUMLOCK, VK_NUMLOCK, "Num Lock"},
    {SDL_SCANCODE_SCROLLLOCK, DIK_SCROLL, VK_SCROLL, "Scroll Lock"},
    {SDL_SCANCODE_KP_7, DIK_NUMPAD7, VK_HOME, "Num 7"},
    {SDL_SCANCODE_KP_8, DIK_NUMPAD8, VK_UP, "Num 8"},
    {SDL_SCANCODE_KP_9, DIK_NUMPAD9, VK_PRIOR, "Num 9"},
    {SDL_SCANCODE_KP_MINUS, DIK_SUBTRACT, VK_SUBTRACT, "Num -"},
    {SDL_SCANCODE_KP_4, DIK_NUMPAD4, VK_LEFT, "Num 4"},
    {SDL_SCANCODE_KP_5, DIK_NUMPAD5, VK_CLEAR, "Num 5"},
    {SDL_SCANCODE_KP_6, DIK_NUMPAD6, VK_RIGHT, "Num 6"},
    {SDL_SCANCODE_KP_PLUS, DIK_ADD, VK_ADD, "Num +"},
    {SDL_SCANCODE_KP_1, DIK_NUMPAD1, VK_END, "Num 1"},
    {SDL_SCANCODE_KP_2, DIK_NUMPAD2, VK_DOWN, "Num 2"},
    {SDL_SCANCODE_KP_3, DIK_NUMPAD3, VK_NEXT, "Num 3"},
    {SDL_SCANCODE_KP_0, DIK_NUMPAD0, VK_INSERT, "Num 0"},
    {SDL_SCANCODE_KP_PERIOD, DIK_DECIMAL, VK_DELETE, "Num Del"},
    {SDL_SCANCODE_NONUSBACKSLASH, DIK_OEM_102, VK_OEM_102, "<"},
    {SDL_SCANCODE_F11, DIK_F11, VK_F1 + 10, "F11"},
    {SDL_SCANCODE_F12, DIK_F12, VK_F1 + 11, "F12"},
    {SDL_SCANCODE_KP_ENTER, DIK_NUMPADENTER, VK_RETURN, "Num Enter"},
    {SDL_SCANCODE_RCTRL, DIK_RCONTROL, VK_RCONTROL, "Right Ctrl"},
    {SDL_SCANCODE_KP_DIVIDE, DIK_DIVIDE, VK_DIVIDE, "Num /"},
    {SDL_SCANCODE_PRINTSCREEN, DIK_SYSRQ, VK_SNAPSHOT, "Prnt Scrn"},
    {SDL_SCANCODE_RALT, DIK_RMENU, VK_RMENU, "Right Alt"},
    {SDL_SCANCODE_PAUSE, DIK_PAUSE, VK_PAUSE, "Pause"},
    {SDL_SCANCODE_HOME, DIK_HOME, VK_HOME, "Home"},
    {SDL_SCANCODE_UP, DIK_UP, VK_UP, "Up"},
    {SDL_SCANCODE_PAGEUP, DIK_PRIOR, VK_PRIOR, "Page Up"},
    {SDL_SCANCODE_LEFT, DIK_LEFT, VK_LEFT, "Left"},
    {SDL_SCANCODE_RIGHT, DIK_RIGHT, VK_RIGHT, "Right"},
    {SDL_SCANCODE_END, DIK_END, VK_END, "End"},
    {SDL_SCANCODE_DOWN, DIK_DOWN, VK_DOWN, "Down"},
    {SDL_SCANCODE_PAGEDOWN, DIK_NEXT, VK_NEXT, "Page Down"},
    {SDL_SCANCODE_INSERT, DIK_INSERT, VK_INSERT, "Insert"},
    {SDL_SCANCODE_DELETE, DIK_DELETE, VK_DELETE, "Delete"},
    {SDL_SCANCODE_LGUI, DIK_LWIN, VK_LWIN, "Left Windows"},
    {SDL_SCANCODE_RGUI, DIK_RWIN, VK_RWIN, "Right Windows"},
    {SDL_SCANCODE_APPLICATION, DIK_APPS, VK_APPS, "Application"},
};
// clang-format on

} // namespace

// Hands out the static table itself, so the pointer stays good for the whole run and must not be
// freed. count is written without a test and may not be null.
const KeyDef* keyTable(int* count)
{
    *count = int(std::size(g_keys));
    return g_keys;
}

// Scans from the front; each DIK code stands in the table once, so the first match is the only
// one. The same does not hold for virtual keys: VK_HOME belongs to both Num 7 and Home, and
// VK_RETURN to both Enter keys.
const KeyDef* keyByDik(BYTE dik)
{
    for (const KeyDef& k : g_keys)
        if (k.dik == dik)
            return &k;
    // Reached for 0 and for the gaps between codes, such as 0x54, which no entry uses.
    return nullptr;
}

// The way in from SDL: the scancode names the key's place on the board, so the DIK code does not
// change with the layout.
BYTE dikFromScancode(SDL_Scancode scancode)
{
    for (const KeyDef& k : g_keys)
        if (k.scancode == scancode)
            return k.dik;
    // 0 can stand for no key because the lowest code in the table is DIK_ESCAPE, 1.
    return 0;
}

// Tries three sources in order: the keypad's digits when Num Lock is on, the letter or digit the
// layout puts on the key, then the table's fixed code. Modifiers come back with their side, for
// example VK_LSHIFT and not VK_SHIFT.
BYTE virtualKeyOf(BYTE dik, bool numLock)
{
    const KeyDef* k = keyByDik(dik);
    // This test must come before k->scancode and k->vk are read below.
    if (k == nullptr)
        return 0;
    // The range 0x47 to 0x53 also holds the keypad's minus and plus, which is why they appear in
    // pad with the same codes they have in the table. Num *, Num / and Num Enter lie outside it
    // and do not depend on Num Lock.
    if (numLock && dik >= DIK_NUMPAD7 && dik <= DIK_DECIMAL)
    {
        // One entry for each DIK code from DIK_NUMPAD7 to DIK_DECIMAL, 13 in all, in code order.
        // The order must match the DIK values, since the code is the index.
        static const BYTE pad[] = {VK_NUMPAD0 + 7, VK_NUMPAD0 + 8, VK_NUMPAD0 + 9, VK_SUBTRACT,
                                   VK_NUMPAD0 + 4, VK_NUMPAD0 + 5, VK_NUMPAD0 + 6, VK_ADD,
                                   VK_NUMPAD0 + 1, VK_NUMPAD0 + 2, VK_NUMPAD0 + 3, VK_NUMPAD0,
                                   VK_DECIMAL};
        // For example DIK_NUMPAD0 is 0x52, and 0x52 - 0x47 = 11 picks VK_NUMPAD0.
        return pad[dik - DIK_NUMPAD7];
    }
    // Letters and digits follow the layout; SDL's keymap is the US one
    // until its video starts, and then the X server's.
    const SDL_Keycode sym = SDL_GetKeyFromScancode(k->scancode);
    // SDL gives letters in lower case while virtual keys use upper case. On a French layout the
    // key at DIK_Q yields 'a', so the result is 'A' and not the table's 'Q'.
    if (sym >= SDLK_a && sym <= SDLK_z)
        return BYTE('A' + (sym - SDLK_a));
    // Digits are taken from the layout only for keys below the keypad in DIK order, so no keypad
    // or extended key can turn into a top-row digit.
    if (sym >= SDLK_0 && sym <= SDLK_9 && dik < DIK_NUMPAD7)
        return BYTE('0' + (sym - SDLK_0));
    // Also the answer where the layout puts a sign on a digit key: the French key at DIK_1 yields
    // '&' unshifted, which passes neither test, and so keeps '1'.
    return k->vk;
}

} // namespace dinput
} // namespace platform
