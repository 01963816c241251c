#pragma once
#include "../Pasteboard.h"

#include <functional>

// The CLIPBOARD selection through QClipboard. QClipboard lives on the GUI thread, so
// calls from other threads are carried there and waited for (never longer than a few
// seconds: a busy or exiting GUI thread turns the call into a no-op, not a hang).
// On X11 the clipboard is served by its owner: after setText()/restore() this process
// holds the data and hands it out for as long as it runs.
class X11Pasteboard : public Pasteboard {
public:
    PasteboardContents save() override;
    void restore(const PasteboardContents& contents) override;
    void clear() override;
    void setText(const QString& text) override;
    QString text() override;

private:
    // False when the GUI thread could not run fn in time (or there is no GUI).
    static bool onGuiThread(std::function<void()> fn);
};
