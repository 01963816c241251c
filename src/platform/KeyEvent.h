#pragma once
#include <QtGlobal>

// Key codes above the platform seam are macOS virtual key codes; flags use the macOS
// modifier bits so settings and logic read the same on every platform.
namespace KeyFlag {
constexpr quint64 CapsLock = 0x10000;
constexpr quint64 Shift = 0x20000;
constexpr quint64 Control = 0x40000;
constexpr quint64 Option = 0x80000;
constexpr quint64 Command = 0x100000;
constexpr quint64 DeviceIndependentMask = 0xffff0000;
} // namespace KeyFlag

namespace KeyCode {
constexpr int A = 0, Z = 6, X = 7, C = 8, V = 9;
constexpr int Return = 36, Tab = 48, Space = 49, Delete = 51, Escape = 53;
constexpr int RightCommand = 54, LeftCommand = 55, LeftShift = 56, CapsLock = 57;
constexpr int LeftOption = 58, LeftControl = 59, RightShift = 60, RightOption = 61, RightControl = 62;

// The flag a modifier key sets while it is down (Caps Lock: while locked); 0 for other keys.
constexpr quint64 modifierFlag(int code)
{
    switch (code) {
    case LeftShift: case RightShift: return KeyFlag::Shift;
    case LeftControl: case RightControl: return KeyFlag::Control;
    case LeftOption: case RightOption: return KeyFlag::Option;
    case LeftCommand: case RightCommand: return KeyFlag::Command;
    case CapsLock: return KeyFlag::CapsLock;
    default: return 0;
    }
}
} // namespace KeyCode

struct KeyEvent {
    enum class Type { KeyDown, KeyUp, FlagsChanged };
    Type type = Type::KeyDown;
    int keyCode = -1;     // macOS virtual key code
    quint64 flags = 0;    // KeyFlag bits held after this event
    bool isRepeat = false;
};
