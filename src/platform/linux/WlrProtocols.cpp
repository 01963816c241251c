/*
 * Defines the libwayland interface tables for the virtual keyboard manager and keyboard and for
 * the four data-control objects, and wraps each request in a typed function. Each wrapper calls
 * wl_proxy_marshal_flags with the request's opcode, which is its index in the matching wl_message
 * array; requests that make an object pass its interface, and destroys pass
 * WL_MARSHAL_FLAG_DESTROY so libwayland frees the proxy. The addListener overloads attach listener
 * structs whose function pointers must follow the order of the event arrays.
 */
#include "WlrProtocols.h"

namespace {
// Types for messages with no object arguments; four entries cover the longest signature here,
// modifiers with four arguments.
const wl_interface* kNone[] = {nullptr, nullptr, nullptr, nullptr};

// virtual-keyboard-unstable-v1, version 1
const wl_interface* kCreateKeyboardTypes[] = {&wl_seat_interface, &zwp_virtual_keyboard_v1_interface};
// create_virtual_keyboard takes a seat and makes a keyboard, as "on"; kCreateKeyboardTypes lists
// their interfaces in that order.
const wl_message kVkManagerRequests[] = {
    {"create_virtual_keyboard", "on", kCreateKeyboardTypes},
};
// Opcodes 0 to 3 in this order, which the keyboard wrappers below rely on; keymap is "uhu", a
// uint, an fd and a uint.
const wl_message kVkRequests[] = {
    {"keymap", "uhu", kNone},
    {"key", "uuu", kNone},
    {"modifiers", "uuuu", kNone},
    {"destroy", "", kNone},
};

// wlr-data-control-unstable-v1, version 2
const wl_interface* kSourceType[] = {&zwlr_data_control_source_v1_interface};
// get_data_device: the new device first, then the seat, matching "no".
const wl_interface* kGetDeviceTypes[] = {&zwlr_data_control_device_v1_interface, &wl_seat_interface};
const wl_interface* kOfferType[] = {&zwlr_data_control_offer_v1_interface};
// Opcodes: create_data_source 0, get_data_device 1, destroy 2.
const wl_message kDcManagerRequests[] = {
    {"create_data_source", "n", kSourceType},
    {"get_data_device", "no", kGetDeviceTypes},
    {"destroy", "", kNone},
};
// The "2" in set_primary_selection's signature marks it as present from version 2; "?o" makes the
// source nullable.
const wl_message kDcDeviceRequests[] = {
    {"set_selection", "?o", kSourceType},
    {"destroy", "", kNone},
    {"set_primary_selection", "2?o", kSourceType},
};
// This order fixes the order of the device listener struct: data_offer, selection, finished,
// primary_selection.
const wl_message kDcDeviceEvents[] = {
    {"data_offer", "n", kOfferType},
    {"selection", "?o", kOfferType},
    {"finished", "", kNone},
    {"primary_selection", "2?o", kOfferType},
};
const wl_message kDcSourceRequests[] = {
    {"offer", "s", kNone},
    {"destroy", "", kNone},
};
// send carries a mime type string and an fd; cancelled has no arguments.
const wl_message kDcSourceEvents[] = {
    {"send", "sh", kNone},
    {"cancelled", "", kNone},
};
// receive asks for data of a mime type to be written to the given fd.
const wl_message kDcOfferRequests[] = {
    {"receive", "sh", kNone},
    {"destroy", "", kNone},
};
const wl_message kDcOfferEvents[] = {
    {"offer", "s", kNone},
};

wl_proxy* asProxy(void* p) { return static_cast<wl_proxy*>(p); }
} // namespace

extern "C" {
// Fields: name, version, request count and table, event count and table; the keyboard objects send
// no events.
const wl_interface zwp_virtual_keyboard_manager_v1_interface = {"zwp_virtual_keyboard_manager_v1", 1, 1, kVkManagerRequests, 0, nullptr};
const wl_interface zwp_virtual_keyboard_v1_interface = {"zwp_virtual_keyboard_v1", 1, 4, kVkRequests, 0, nullptr};
// The data-control tables are at version 2, the highest version any of their messages names.
const wl_interface zwlr_data_control_manager_v1_interface = {"zwlr_data_control_manager_v1", 2, 3, kDcManagerRequests, 0, nullptr};
const wl_interface zwlr_data_control_device_v1_interface = {"zwlr_data_control_device_v1", 2, 3, kDcDeviceRequests, 4, kDcDeviceEvents};
const wl_interface zwlr_data_control_source_v1_interface = {"zwlr_data_control_source_v1", 1, 2, kDcSourceRequests, 2, kDcSourceEvents};
const wl_interface zwlr_data_control_offer_v1_interface = {"zwlr_data_control_offer_v1", 1, 2, kDcOfferRequests, 1, kDcOfferEvents};
}

namespace WlrProtocols {
// Arguments follow "on": the seat, then nullptr for the new id that libwayland fills in; the new
// keyboard takes the manager's version.
zwp_virtual_keyboard_v1* createVirtualKeyboard(zwp_virtual_keyboard_manager_v1* manager, wl_seat* seat)
{
    return reinterpret_cast<zwp_virtual_keyboard_v1*>(wl_proxy_marshal_flags(
        asProxy(manager), 0, &zwp_virtual_keyboard_v1_interface, wl_proxy_get_version(asProxy(manager)), 0, seat, nullptr));
}

void keymap(zwp_virtual_keyboard_v1* keyboard, uint32_t format, int32_t fd, uint32_t size)
{
    // Opcode 0, keymap: format, fd, then size.
    wl_proxy_marshal_flags(asProxy(keyboard), 0, nullptr, wl_proxy_get_version(asProxy(keyboard)), 0, format, fd, size);
}

void key(zwp_virtual_keyboard_v1* keyboard, uint32_t time, uint32_t key, uint32_t state)
{
    wl_proxy_marshal_flags(asProxy(keyboard), 1, nullptr, wl_proxy_get_version(asProxy(keyboard)), 0, time, key, state);
}

void modifiers(zwp_virtual_keyboard_v1* keyboard, uint32_t depressed, uint32_t latched, uint32_t locked, uint32_t group)
{
    wl_proxy_marshal_flags(asProxy(keyboard), 2, nullptr, wl_proxy_get_version(asProxy(keyboard)), 0, depressed, latched, locked, group);
}

void destroy(zwp_virtual_keyboard_v1* keyboard)
{
    // WL_MARSHAL_FLAG_DESTROY sends the request and frees the proxy in one call, so the pointer
    // must not be used afterwards.
    wl_proxy_marshal_flags(asProxy(keyboard), 3, nullptr, wl_proxy_get_version(asProxy(keyboard)), WL_MARSHAL_FLAG_DESTROY);
}

zwlr_data_control_source_v1* createDataSource(zwlr_data_control_manager_v1* manager)
{
    // The only argument of create_data_source is the new id, passed as nullptr.
    return reinterpret_cast<zwlr_data_control_source_v1*>(wl_proxy_marshal_flags(
        asProxy(manager), 0, &zwlr_data_control_source_v1_interface, wl_proxy_get_version(asProxy(manager)), 0, nullptr));
}

zwlr_data_control_device_v1* getDataDevice(zwlr_data_control_manager_v1* manager, wl_seat* seat)
{
    // nullptr for the new id comes before the seat, matching the "no" signature.
    return reinterpret_cast<zwlr_data_control_device_v1*>(wl_proxy_marshal_flags(
        asProxy(manager), 1, &zwlr_data_control_device_v1_interface, wl_proxy_get_version(asProxy(manager)), 0, nullptr, seat));
}

void destroy(zwlr_data_control_manager_v1* manager)
{
    wl_proxy_marshal_flags(asProxy(manager), 2, nullptr, wl_proxy_get_version(asProxy(manager)), WL_MARSHAL_FLAG_DESTROY);
}

void setSelection(zwlr_data_control_device_v1* device, zwlr_data_control_source_v1* source)
{
    // Opcode 0, set_selection; the signature marks the source as nullable.
    wl_proxy_marshal_flags(asProxy(device), 0, nullptr, wl_proxy_get_version(asProxy(device)), 0, source);
}

void destroy(zwlr_data_control_device_v1* device)
{
    wl_proxy_marshal_flags(asProxy(device), 1, nullptr, wl_proxy_get_version(asProxy(device)), WL_MARSHAL_FLAG_DESTROY);
}

void offer(zwlr_data_control_source_v1* source, const char* mimeType)
{
    // Opcode 0, offer: one mime type string per call.
    wl_proxy_marshal_flags(asProxy(source), 0, nullptr, wl_proxy_get_version(asProxy(source)), 0, mimeType);
}

void destroy(zwlr_data_control_source_v1* source)
{
    wl_proxy_marshal_flags(asProxy(source), 1, nullptr, wl_proxy_get_version(asProxy(source)), WL_MARSHAL_FLAG_DESTROY);
}

void receive(zwlr_data_control_offer_v1* offer, const char* mimeType, int32_t fd)
{
    // Opcode 0, receive: the mime type and the fd the data goes to.
    wl_proxy_marshal_flags(asProxy(offer), 0, nullptr, wl_proxy_get_version(asProxy(offer)), 0, mimeType, fd);
}

void destroy(zwlr_data_control_offer_v1* offer)
{
    wl_proxy_marshal_flags(asProxy(offer), 1, nullptr, wl_proxy_get_version(asProxy(offer)), WL_MARSHAL_FLAG_DESTROY);
}

int addListener(zwlr_data_control_device_v1* p, const zwlr_data_control_device_v1_listener* l, void* data)
{
    // The typed listener struct is cast to libwayland's array of function pointers, so its members
    // must line up with the events table; libwayland returns -1 when the proxy already has a
    // listener.
    return wl_proxy_add_listener(asProxy(p), reinterpret_cast<void (**)(void)>(const_cast<zwlr_data_control_device_v1_listener*>(l)), data);
}

int addListener(zwlr_data_control_source_v1* p, const zwlr_data_control_source_v1_listener* l, void* data)
{
    return wl_proxy_add_listener(asProxy(p), reinterpret_cast<void (**)(void)>(const_cast<zwlr_data_control_source_v1_listener*>(l)), data);
}

int addListener(zwlr_data_control_offer_v1* p, const zwlr_data_control_offer_v1_listener* l, void* data)
{
    return wl_proxy_add_listener(asProxy(p), reinterpret_cast<void (**)(void)>(const_cast<zwlr_data_control_offer_v1_listener*>(l)), data);
}
} // namespace WlrProtocols
