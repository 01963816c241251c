#include "HotkeyNames.h"

#include "platform/KeyEvent.h"

namespace {
const HotkeyNames::ModifierKey kModifiers[] = {
    {54, KeyFlag::Command, "右 Command ⌘", "就在空格键【右边】的 ⌘ 键"},
    {55, KeyFlag::Command, "左 Command ⌘", "就在空格键【左边】的 ⌘ 键"},
    {58, KeyFlag::Option, "左 Option ⌥", "就在键盘最下排、空格键【左边】那个 ⌥ 键"},
    {61, KeyFlag::Option, "右 Option ⌥", "就在键盘最下排、空格键【右边】那个 ⌥ 键"},
    {59, KeyFlag::Control, "左 Control ⌃", "就在键盘左下角的 Control 键"},
    {62, KeyFlag::Control, "右 Control ⌃", "就在键盘右下角的 Control 键"},
};

const struct { int code; const char* name; } kKeyNames[] = {
    {122, "F1"}, {120, "F2"}, {99, "F3"}, {118, "F4"}, {96, "F5"}, {97, "F6"},
    {98, "F7"}, {100, "F8"}, {101, "F9"}, {109, "F10"}, {103, "F11"}, {111, "F12"},
    {49, "空格"}, {36, "回车"}, {48, "Tab"}, {51, "删除"}, {53, "Esc"},
};

// Digit-row key codes in slot order; the row is not contiguous in key codes.
const int kDigitSlots[] = {18, 19, 20, 21, 23, 22, 26, 28, 25, 29};
} // namespace

QString KeyNames::name(int code)
{
    for (const auto& k : kKeyNames)
        if (k.code == code)
            return QString::fromUtf8(k.name);
    return QStringLiteral("键码 ") + QString::number(code);
}

namespace HotkeyNames {

const ModifierKey* modifierKey(int code)
{
    for (const auto& m : kModifiers)
        if (m.code == code)
            return &m;
    return nullptr;
}

quint64 downFlag(int code)
{
    const ModifierKey* m = modifierKey(code);
    return m ? m->flag : KeyFlag::Option;
}

QString keyName(int code, bool isModifier)
{
    if (!isModifier)
        return KeyNames::name(code);
    if (const ModifierKey* m = modifierKey(code))
        return QString::fromUtf8(m->name);
    return QStringLiteral("修饰键(") + QString::number(code) + QStringLiteral(")");
}

QString hint(int code, bool isModifier)
{
    if (!isModifier)
        return QStringLiteral("你设置的「") + keyName(code, false) + QStringLiteral("」键");
    if (const ModifierKey* m = modifierKey(code))
        return QString::fromUtf8(m->hint);
    return QStringLiteral("你设置的那个键");
}

std::optional<int> qrDigitSlot(int code)
{
    for (int slot = 0; slot < 10; ++slot)
        if (kDigitSlots[slot] == code)
            return slot;
    return std::nullopt;
}

} // namespace HotkeyNames
