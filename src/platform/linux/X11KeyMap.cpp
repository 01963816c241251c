#include "X11KeyMap.h"

#include <QtCore/qnamespace.h>

#include <iterator>

namespace {
constexpr int own(int evdev) { return X11KeyMap::OwnCodeBase + evdev; }

// Apple's codes are those of a US (ANSI) Mac keyboard, so letters and punctuation name
// the key's place, not the character the layout puts on it. Function (0x3F) has no X11
// keycode: the PC Fn key never reaches the server.
constexpr X11KeyMap::Entry kKeys[] = {
    // The keys the dictation core started with; their codes are in users' settings.
    {53, 9, "Escape", Qt::Key_Escape},
    {18, 10, "1", Qt::Key_1}, {19, 11, "2", Qt::Key_2}, {20, 12, "3", Qt::Key_3}, {21, 13, "4", Qt::Key_4},
    {23, 14, "5", Qt::Key_5}, {22, 15, "6", Qt::Key_6}, {26, 16, "7", Qt::Key_7}, {28, 17, "8", Qt::Key_8},
    {25, 18, "9", Qt::Key_9}, {29, 19, "0", Qt::Key_0},
    {27, 20, "minus", Qt::Key_Minus}, {24, 21, "equal", Qt::Key_Equal},
    {51, 22, "BackSpace", Qt::Key_Backspace}, {48, 23, "Tab", Qt::Key_Tab},
    {36, 36, "Return", Qt::Key_Return}, {49, 65, "space", Qt::Key_Space},
    {9, 55, "v", Qt::Key_V}, {0, 38, "a", Qt::Key_A}, {8, 54, "c", Qt::Key_C}, {7, 53, "x", Qt::Key_X}, {6, 52, "z", Qt::Key_Z},
    {59, 37, "Control_L", Qt::Key_Control}, {62, 105, "Control_R", 0},
    {56, 50, "Shift_L", Qt::Key_Shift}, {60, 62, "Shift_R", 0},
    {58, 64, "Alt_L", Qt::Key_Alt}, {61, 108, "Alt_R", 0},
    {55, 133, "Super_L", Qt::Key_Super_L}, {54, 134, "Super_R", Qt::Key_Super_R},
    {57, 66, "Caps_Lock", Qt::Key_CapsLock},
    {122, 67, "F1", Qt::Key_F1}, {120, 68, "F2", Qt::Key_F2}, {99, 69, "F3", Qt::Key_F3}, {118, 70, "F4", Qt::Key_F4},
    {96, 71, "F5", Qt::Key_F5}, {97, 72, "F6", Qt::Key_F6}, {98, 73, "F7", Qt::Key_F7}, {100, 74, "F8", Qt::Key_F8},
    {101, 75, "F9", Qt::Key_F9}, {109, 76, "F10", Qt::Key_F10}, {103, 95, "F11", Qt::Key_F11}, {111, 96, "F12", Qt::Key_F12},
    {117, 119, "Delete", Qt::Key_Delete}, {115, 110, "Home", Qt::Key_Home}, {119, 115, "End", Qt::Key_End},
    {116, 112, "Prior", Qt::Key_PageUp}, {121, 117, "Next", Qt::Key_PageDown},
    {123, 113, "Left", Qt::Key_Left}, {124, 114, "Right", Qt::Key_Right},
    {125, 116, "Down", Qt::Key_Down}, {126, 111, "Up", Qt::Key_Up},

    // The rest of the letter block.
    {0x01, 39, "s", Qt::Key_S}, {0x02, 40, "d", Qt::Key_D}, {0x03, 41, "f", Qt::Key_F},
    {0x04, 43, "h", Qt::Key_H}, {0x05, 42, "g", Qt::Key_G}, {0x0B, 56, "b", Qt::Key_B},
    {0x0C, 24, "q", Qt::Key_Q}, {0x0D, 25, "w", Qt::Key_W}, {0x0E, 26, "e", Qt::Key_E},
    {0x0F, 27, "r", Qt::Key_R}, {0x10, 29, "y", Qt::Key_Y}, {0x11, 28, "t", Qt::Key_T},
    {0x1F, 32, "o", Qt::Key_O}, {0x20, 30, "u", Qt::Key_U}, {0x22, 31, "i", Qt::Key_I},
    {0x23, 33, "p", Qt::Key_P}, {0x25, 46, "l", Qt::Key_L}, {0x26, 44, "j", Qt::Key_J},
    {0x28, 45, "k", Qt::Key_K}, {0x2D, 57, "n", Qt::Key_N}, {0x2E, 58, "m", Qt::Key_M},
    {0x1E, 35, "bracketright", Qt::Key_BracketRight}, {0x21, 34, "bracketleft", Qt::Key_BracketLeft},
    {0x27, 48, "apostrophe", Qt::Key_Apostrophe}, {0x29, 47, "semicolon", Qt::Key_Semicolon},
    {0x2A, 51, "backslash", Qt::Key_Backslash}, {0x2B, 59, "comma", Qt::Key_Comma},
    {0x2C, 61, "slash", Qt::Key_Slash}, {0x2F, 60, "period", Qt::Key_Period},
    {0x32, 49, "grave", Qt::Key_QuoteLeft},
    // The extra key left of Z on ISO keyboards (Apple's Section key sits in its row).
    {0x0A, 94, "less", 0},

    // Keypad. Clear has Num Lock's place on a Mac keypad.
    {0x41, 91, "KP_Decimal", 0}, {0x43, 63, "KP_Multiply", 0}, {0x45, 86, "KP_Add", 0},
    {0x47, 77, "Num_Lock", Qt::Key_NumLock}, {0x4B, 106, "KP_Divide", 0}, {0x4C, 104, "KP_Enter", 0},
    {0x4E, 82, "KP_Subtract", 0}, {0x51, 125, "KP_Equal", 0},
    {0x52, 90, "KP_0", 0}, {0x53, 87, "KP_1", 0}, {0x54, 88, "KP_2", 0}, {0x55, 89, "KP_3", 0},
    {0x56, 83, "KP_4", 0}, {0x57, 84, "KP_5", 0}, {0x58, 85, "KP_6", 0}, {0x59, 79, "KP_7", 0},
    {0x5B, 80, "KP_8", 0}, {0x5C, 81, "KP_9", 0},

    // F13 and up, editing and system keys.
    {0x69, 191, "F13", Qt::Key_F13}, {0x6B, 192, "F14", Qt::Key_F14}, {0x71, 193, "F15", Qt::Key_F15},
    {0x6A, 194, "F16", Qt::Key_F16}, {0x40, 195, "F17", Qt::Key_F17}, {0x4F, 196, "F18", Qt::Key_F18},
    {0x50, 197, "F19", Qt::Key_F19}, {0x5A, 198, "F20", Qt::Key_F20},
    // A Mac's Help key is where a PC keyboard has Insert.
    {0x72, 118, "Insert", Qt::Key_Insert},
    {0x6E, 135, "Menu", Qt::Key_Menu},
    {0x48, 123, "XF86AudioRaiseVolume", Qt::Key_VolumeUp}, {0x49, 122, "XF86AudioLowerVolume", Qt::Key_VolumeDown},
    {0x4A, 121, "XF86AudioMute", Qt::Key_VolumeMute},

    // PC keys without an Apple code.
    {own(99), 107, "Print", Qt::Key_Print}, {own(70), 78, "Scroll_Lock", Qt::Key_ScrollLock},
    {own(119), 127, "Pause", Qt::Key_Pause},
    {own(183), 199, "F21", Qt::Key_F21}, {own(184), 200, "F22", Qt::Key_F22},
    {own(185), 201, "F23", Qt::Key_F23}, {own(186), 202, "F24", Qt::Key_F24},
};

// Qt keys that do not say which side or which block they came from.
constexpr struct { int qtKey; int macCode; } kQtAliases[] = {
    {Qt::Key_Enter, 36},
    {Qt::Key_Meta, 55},
};

constexpr int kMinKeycode = 8;
constexpr int kMaxKeycode = 255;
constexpr int kEvdevOffset = 8;

// X11 keycodes are 8..255; a direct table keeps the event thread's lookup trivial.
struct Index {
    int toMac[kMaxKeycode + 1];
    Index()
    {
        for (int k = 0; k <= kMaxKeycode; ++k)
            toMac[k] = k < kMinKeycode ? -1 : own(k - kEvdevOffset);
        for (const auto& e : kKeys)
            toMac[e.x11Keycode] = e.macCode;
    }
};
const Index& index()
{
    static const Index idx;
    return idx;
}
} // namespace

const X11KeyMap::Entry* X11KeyMap::begin() { return std::begin(kKeys); }
const X11KeyMap::Entry* X11KeyMap::end() { return std::end(kKeys); }

const X11KeyMap::Entry* X11KeyMap::entryForMac(int macCode)
{
    for (const auto& e : kKeys)
        if (e.macCode == macCode)
            return &e;
    return nullptr;
}

int X11KeyMap::macFromX11(int x11Keycode)
{
    if (x11Keycode < 0 || x11Keycode > kMaxKeycode)
        return -1;
    return index().toMac[x11Keycode];
}

int X11KeyMap::x11FromMac(int macCode)
{
    if (const Entry* e = entryForMac(macCode))
        return e->x11Keycode;
    // A code of our own for a key the table does not name.
    const int keycode = macCode - OwnCodeBase + kEvdevOffset;
    if (macCode >= OwnCodeBase && keycode >= kMinKeycode && keycode <= kMaxKeycode && macFromX11(keycode) == macCode)
        return keycode;
    return -1;
}

int X11KeyMap::macFromQtKey(int qtKey)
{
    if (qtKey == 0)
        return -1;
    for (const auto& e : kKeys)
        if (e.qtKey == qtKey)
            return e.macCode;
    for (const auto& a : kQtAliases)
        if (a.qtKey == qtKey)
            return a.macCode;
    return -1;
}
