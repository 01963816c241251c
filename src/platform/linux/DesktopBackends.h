#pragma once
#include "../KeySynth.h"
#include "../KeyboardMonitor.h"

#include <memory>

// Where the GNOME and KDE Wayland mechanisms plug into the loader. Each returns null when
// its mechanism cannot be used here (the loader then chooses again without it and the
// menu says what is missing); none of them may wait on the main thread.
namespace DesktopBackends {
// GNOME: keys read from /dev/input (opt-in, the input group); press and release only,
// nothing swallowed.
std::unique_ptr<KeyboardMonitor> createEvdevKeyboardMonitor();
// GNOME: keys posted through mutter's RemoteDesktop D-Bus interface.
std::unique_ptr<KeySynth> createMutterRemoteDesktopKeySynth();
// KDE: the desktop entry naming this executable, without which KWin does not even show
// org_kde_kwin_fake_input to our connection; written before the connection is made.
void nameForKdeFakeInput();
// KDE: keys posted through org_kde_kwin_fake_input.
std::unique_ptr<KeySynth> createKdeFakeInputKeySynth();
} // namespace DesktopBackends
