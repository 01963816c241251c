/*
 * Declares, with C linkage, opaque proxy types, their wl_interface descriptors and listener tables
 * for a virtual keyboard and for clipboard data control. Requests are sent through the
 * WlrProtocols functions, one per request. destroy and addListener are overloaded by proxy type,
 * so the compiler picks the variant from the pointer passed. Events come back through the listener
 * structs, which get the data pointer given to addListener as their first argument.
 */
#pragma once
// Client side of two wlroots protocols that no Debian package ships a definition of:
// virtual-keyboard-unstable-v1 and wlr-data-control-unstable-v1, written from their
// published documentation. Same shapes as wayland-scanner's output, so callers read alike.
#include <wayland-client.h>

#include <cstdint>

extern "C" {
// These types are never defined; they are only handled through pointers, as wayland-scanner output
// does.
struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;
struct zwlr_data_control_manager_v1;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_source_v1;
struct zwlr_data_control_offer_v1;

// Defined elsewhere; each describes its protocol object's requests and events.
extern const struct wl_interface zwp_virtual_keyboard_manager_v1_interface;
extern const struct wl_interface zwp_virtual_keyboard_v1_interface;
extern const struct wl_interface zwlr_data_control_manager_v1_interface;
extern const struct wl_interface zwlr_data_control_device_v1_interface;
extern const struct wl_interface zwlr_data_control_source_v1_interface;
extern const struct wl_interface zwlr_data_control_offer_v1_interface;

// Laid out as wayland-scanner lays out listeners: one function pointer per event, in the
// protocol's event order.
struct zwlr_data_control_device_v1_listener {
    void (*data_offer)(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* id);
    void (*selection)(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* id);
    void (*finished)(void* data, zwlr_data_control_device_v1*);
    void (*primary_selection)(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* id);
};
struct zwlr_data_control_source_v1_listener {
    void (*send)(void* data, zwlr_data_control_source_v1*, const char* mime_type, int32_t fd);
    void (*cancelled)(void* data, zwlr_data_control_source_v1*);
};
struct zwlr_data_control_offer_v1_listener {
    void (*offer)(void* data, zwlr_data_control_offer_v1*, const char* mime_type);
};
}

namespace WlrProtocols {
// The returned keyboard belongs to the given seat, and keymap, key and modifiers act on it until
// destroy.
zwp_virtual_keyboard_v1* createVirtualKeyboard(zwp_virtual_keyboard_manager_v1* manager, wl_seat* seat);
void keymap(zwp_virtual_keyboard_v1* keyboard, uint32_t format, int32_t fd, uint32_t size);
void key(zwp_virtual_keyboard_v1* keyboard, uint32_t time, uint32_t key, uint32_t state);
void modifiers(zwp_virtual_keyboard_v1* keyboard, uint32_t depressed, uint32_t latched, uint32_t locked, uint32_t group);
// Each destroy overload frees only the proxy type it names.
void destroy(zwp_virtual_keyboard_v1* keyboard);

zwlr_data_control_source_v1* createDataSource(zwlr_data_control_manager_v1* manager);
zwlr_data_control_device_v1* getDataDevice(zwlr_data_control_manager_v1* manager, wl_seat* seat);
void destroy(zwlr_data_control_manager_v1* manager);
void setSelection(zwlr_data_control_device_v1* device, zwlr_data_control_source_v1* source);
void destroy(zwlr_data_control_device_v1* device);
void offer(zwlr_data_control_source_v1* source, const char* mimeType);
void destroy(zwlr_data_control_source_v1* source);
void receive(zwlr_data_control_offer_v1* offer, const char* mimeType, int32_t fd);
void destroy(zwlr_data_control_offer_v1* offer);

// The data pointer passed here reaches every callback of the given listener as its first argument.
int addListener(zwlr_data_control_device_v1*, const zwlr_data_control_device_v1_listener*, void* data);
int addListener(zwlr_data_control_source_v1*, const zwlr_data_control_source_v1_listener*, void* data);
int addListener(zwlr_data_control_offer_v1*, const zwlr_data_control_offer_v1_listener*, void* data);
} // namespace WlrProtocols
