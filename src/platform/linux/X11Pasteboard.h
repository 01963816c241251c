#pragma once
#include "../Pasteboard.h"

#include <QMimeData>
#include <QPointer>
#include <functional>

// The CLIPBOARD selection. Writing goes through QClipboard on the GUI thread (calls from
// other threads are carried there and waited for, a bounded time; work that has not
// started by then is dropped, never run late). Reading another program's clipboard
// never touches the GUI thread: X11PasteboardReader does it over its own connection.
// On X11 the clipboard is served by its owner: after setText()/restore() this process
// holds the data and hands it out for as long as it runs.
class X11Pasteboard : public Pasteboard {
public:
    PasteboardSave save(const PasteboardLimits& limits) override;
    bool restore(const PasteboardContents& contents) override;
    bool clear() override;
    bool setText(const QString& text) override;
    bool holdsText(const QString& text) override;

private:
    // False when there is no GUI, or the GUI thread did not get to fn within waitMs.
    static bool onGuiThread(const std::function<void()>& fn, int waitMs);
    // GUI thread only: whether the clipboard is still the data we put there last.
    bool holdsOurs() const;

    // GUI thread only.
    QPointer<QMimeData> m_ours;     // what we last put on the clipboard
    PasteboardContents m_oursSaved; // the same, as bytes, when it was a restore
};
