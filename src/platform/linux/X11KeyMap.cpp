#include "X11KeyMap.h"

namespace {
constexpr X11KeyMap::Entry kKeys[] = {
    {53, 9, "Escape"},
    {18, 10, "1"}, {19, 11, "2"}, {20, 12, "3"}, {21, 13, "4"}, {23, 14, "5"},
    {22, 15, "6"}, {26, 16, "7"}, {28, 17, "8"}, {25, 18, "9"}, {29, 19, "0"},
    {27, 20, "minus"}, {24, 21, "equal"},
    {51, 22, "BackSpace"}, {48, 23, "Tab"}, {36, 36, "Return"}, {49, 65, "space"},
    {9, 55, "v"}, {0, 38, "a"}, {8, 54, "c"}, {7, 53, "x"}, {6, 52, "z"},
    {59, 37, "Control_L"}, {62, 105, "Control_R"},
    {56, 50, "Shift_L"}, {60, 62, "Shift_R"},
    {58, 64, "Alt_L"}, {61, 108, "Alt_R"},
    {55, 133, "Super_L"}, {54, 134, "Super_R"},
    {57, 66, "Caps_Lock"},
    {122, 67, "F1"}, {120, 68, "F2"}, {99, 69, "F3"}, {118, 70, "F4"},
    {96, 71, "F5"}, {97, 72, "F6"}, {98, 73, "F7"}, {100, 74, "F8"},
    {101, 75, "F9"}, {109, 76, "F10"}, {103, 95, "F11"}, {111, 96, "F12"},
    {117, 119, "Delete"}, {115, 110, "Home"}, {119, 115, "End"},
    {116, 112, "Prior"}, {121, 117, "Next"},
    {123, 113, "Left"}, {124, 114, "Right"}, {125, 116, "Down"}, {126, 111, "Up"},
};

// X11 keycodes are 8..255; a direct table keeps the event thread's lookup trivial.
struct Index {
    int toMac[256];
    Index()
    {
        for (int& v : toMac)
            v = -1;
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

int X11KeyMap::macFromX11(int x11Keycode)
{
    if (x11Keycode < 0 || x11Keycode > 255)
        return -1;
    return index().toMac[x11Keycode];
}

int X11KeyMap::x11FromMac(int macCode)
{
    for (const auto& e : kKeys)
        if (e.macCode == macCode)
            return e.x11Keycode;
    return -1;
}
