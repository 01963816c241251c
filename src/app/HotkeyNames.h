#pragma once
#include <QString>
#include <QtGlobal>
#include <optional>

// Names of ordinary keys, as menus and hints show them.
struct KeyNames {
    // "键码 " + code for a key without a name.
    static QString name(int code);
};

// The keys that can serve as hotkeys and what we call them.
namespace HotkeyNames {
struct ModifierKey {
    int code;
    quint64 flag;     // set in the event flags while the key is down
    const char* name;
    const char* hint;
};
// The six modifier hotkeys; nullptr for any other code.
const ModifierKey* modifierKey(int code);
// The flag that tells whether a modifier hotkey is down (Option for codes outside the table).
quint64 downFlag(int code);
QString keyName(int code, bool isModifier);
QString hint(int code, bool isModifier);
// The quick-reply slot of a digit-row key: "1" is slot 0 ... "0" is slot 9.
std::optional<int> qrDigitSlot(int code);
} // namespace HotkeyNames
