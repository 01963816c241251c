/*
 * Names keys for the UI and the logs from one table. Each row pairs a stored key code with a
 * label, and modifier rows also carry their flag and a hint saying where the key sits. Lookups
 * scan the table and tell modifier rows from ordinary rows by whether the flag is zero, so one
 * code may have a row of each kind without clashing. Codes with no row get a generic label
 * carrying the number. A separate list maps the ten digit-row codes to quick-reply slots.
 */
#include "HotkeyNames.h"

#include "platform/KeyEvent.h"

namespace {
using Label = HotkeyNames::ModifierKey;
// Ordinary keys: flag 0 keeps them out of modifier lookups, and they carry no hint.
constexpr Label key(int code, const char* name) { return {code, 0, name, nullptr}; }

// Every key we name, as a PC keyboard labels it; the codes are the stored macOS ones.
// Rows with a flag are the modifier keys that can serve as hotkeys, with their hint.
const Label kLabels[] = {
    {54, KeyFlag::Command, "右 Super/Win", "就在空格键【右边】、右 Alt 旁边的 Win 键(Super)"},
    {55, KeyFlag::Command, "左 Super/Win", "就在空格键【左边】、左 Ctrl 和左 Alt 之间的 Win 键(Super)"},
    {58, KeyFlag::Option, "左 Alt", "就在键盘最下排、空格键【左边】那个 Alt 键"},
    {61, KeyFlag::Option, "右 Alt", "就在键盘最下排、空格键【右边】那个 Alt 键"},
    {59, KeyFlag::Control, "左 Ctrl", "就在键盘左下角的 Ctrl 键"},
    {62, KeyFlag::Control, "右 Ctrl", "就在键盘右下角的 Ctrl 键"},

    key(122, "F1"), key(120, "F2"), key(99, "F3"), key(118, "F4"), key(96, "F5"), key(97, "F6"),
    key(98, "F7"), key(100, "F8"), key(101, "F9"), key(109, "F10"), key(103, "F11"), key(111, "F12"),
    key(0x69, "F13"), key(0x6B, "F14"), key(0x71, "F15"), key(0x6A, "F16"), key(0x40, "F17"), key(0x4F, "F18"),
    // PC-only keys carry codes of our own: 0x100 + the Linux evdev code.
    key(0x50, "F19"), key(0x5A, "F20"), key(0x100 + 183, "F21"), key(0x100 + 184, "F22"), key(0x100 + 185, "F23"),
    key(0x100 + 186, "F24"),
    key(49, "空格"), key(36, "回车"), key(48, "Tab"), key(51, "退格"), key(53, "Esc"),

    key(0x00, "A"), key(0x0B, "B"), key(0x08, "C"), key(0x02, "D"), key(0x0E, "E"), key(0x03, "F"), key(0x05, "G"),
    key(0x04, "H"), key(0x22, "I"), key(0x26, "J"), key(0x28, "K"), key(0x25, "L"), key(0x2E, "M"), key(0x2D, "N"),
    key(0x1F, "O"), key(0x23, "P"), key(0x0C, "Q"), key(0x0F, "R"), key(0x01, "S"), key(0x11, "T"), key(0x20, "U"),
    key(0x09, "V"), key(0x0D, "W"), key(0x07, "X"), key(0x10, "Y"), key(0x06, "Z"),
    key(18, "1"), key(19, "2"), key(20, "3"), key(21, "4"), key(23, "5"), key(22, "6"), key(26, "7"), key(28, "8"), key(25, "9"), key(29, "0"),
    key(27, "-"), key(24, "="), key(0x21, "["), key(0x1E, "]"), key(0x2A, "\\"), key(0x29, ";"), key(0x27, "'"),
    key(0x2B, ","), key(0x2F, "."), key(0x2C, "/"), key(0x32, "`"), key(0x0A, "<>"),

    key(0x72, "Insert"), key(0x75, "Delete"), key(0x73, "Home"), key(0x77, "End"), key(0x74, "Page Up"), key(0x79, "Page Down"),
    key(0x7B, "←"), key(0x7C, "→"), key(0x7D, "↓"), key(0x7E, "↑"),
    key(0x100 + 99, "Print Screen"), key(0x100 + 70, "Scroll Lock"), key(0x100 + 119, "Pause"), key(0x6E, "菜单"),
    key(0x4A, "静音"), key(0x49, "音量减"), key(0x48, "音量加"),

    key(0x52, "小键盘 0"), key(0x53, "小键盘 1"), key(0x54, "小键盘 2"), key(0x55, "小键盘 3"), key(0x56, "小键盘 4"),
    key(0x57, "小键盘 5"), key(0x58, "小键盘 6"), key(0x59, "小键盘 7"), key(0x5B, "小键盘 8"), key(0x5C, "小键盘 9"),
    key(0x41, "小键盘 ."), key(0x43, "小键盘 *"), key(0x45, "小键盘 +"), key(0x4E, "小键盘 -"), key(0x4B, "小键盘 /"),
    key(0x51, "小键盘 ="), key(0x4C, "小键盘回车"), key(0x47, "Num Lock"),
};

// The first matching row wins, so a code listed twice with the same kind keeps its first label.
const Label* find(int code, bool isModifier)
{
    for (const Label& k : kLabels)
        if (k.code == code && (k.flag != 0) == isModifier)
            return &k;
    return nullptr;
}

// Digit-row key codes in slot order; the row is not contiguous in key codes.
const int kDigitSlots[] = {18, 19, 20, 21, 23, 22, 26, 28, 25, 29};
} // namespace

QString KeyNames::name(int code)
{
    if (const Label* k = find(code, false))
        return QString::fromUtf8(k->name);
    // E.g. code 0x100 + 200 has no row and is named 键码 456.
    return QStringLiteral("键码 ") + QString::number(code);
}

namespace HotkeyNames {

const ModifierKey* modifierKey(int code)
{
    return find(code, true);
}

quint64 downFlag(int code)
{
    const Label* k = find(code, true);
    // A code with no modifier row falls back to the Option flag, so callers always get a flag to
    // test.
    return k ? k->flag : KeyFlag::Option;
}

QString keyName(int code, bool isModifier)
{
    if (!isModifier)
        return KeyNames::name(code);
    if (const Label* k = find(code, true))
        return QString::fromUtf8(k->name);
    return QStringLiteral("修饰键(") + QString::number(code) + QStringLiteral(")");
}

QString hint(int code, bool isModifier)
{
    // Ordinary keys have no hint of their own, so the hint quotes the key's name instead.
    if (!isModifier)
        return QStringLiteral("你设置的「") + keyName(code, false) + QStringLiteral("」键");
    if (const Label* k = find(code, true))
        return QString::fromUtf8(k->hint);
    return QStringLiteral("你设置的那个键");
}

std::optional<int> qrDigitSlot(int code)
{
    // The slot is the position in the digit list: code 18, labelled 1, is slot 0, and code 29,
    // labelled 0, is slot 9.
    for (int slot = 0; slot < 10; ++slot)
        if (kDigitSlots[slot] == code)
            return slot;
    return std::nullopt;
}

} // namespace HotkeyNames
