// Until the GNOME and KDE mechanisms exist, their sessions fall back to the clipboard
// and `TaviMac --toggle`.
#include "DesktopBackends.h"

std::unique_ptr<KeyboardMonitor> DesktopBackends::createEvdevKeyboardMonitor() { return nullptr; }
std::unique_ptr<KeySynth> DesktopBackends::createMutterRemoteDesktopKeySynth() { return nullptr; }
std::unique_ptr<KeySynth> DesktopBackends::createKdeFakeInputKeySynth() { return nullptr; }
