#pragma once
#include "../KeySynth.h"

#include <cstdint>
#include <memory>

class WaylandClient;
struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;

// Keys through one virtual keyboard (zwp_virtual_keyboard_v1) that lives as long as the
// app: wlroots drops the first key of a keyboard it has just met, so a new one is woken
// with a key no application acts on before anything real is sent. Its keymap is a full
// US layout from xkbcommon, where every key of our key table has its place.
class VirtualKeyboardKeySynth : public KeySynth {
public:
    explicit VirtualKeyboardKeySynth(std::shared_ptr<WaylandClient> client);
    ~VirtualKeyboardKeySynth() override;
    bool available() override;
    bool post(int macKeyCode, bool down, quint64 flags) override;

private:
    bool ensureKeyboard(); // on the client's thread
    uint32_t modsFor(quint64 flags) const;

    std::shared_ptr<WaylandClient> m_client;
    zwp_virtual_keyboard_manager_v1* m_manager = nullptr;
    zwp_virtual_keyboard_v1* m_keyboard = nullptr;
    bool m_failed = false;
    uint32_t m_shift = 0, m_control = 0, m_alt = 0, m_super = 0;
};
