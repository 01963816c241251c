#pragma once
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// Every format the clipboard held, so an image or a file list survives a paste.
struct PasteboardContents {
    QList<QPair<QString, QByteArray>> formats; // mime type, data
    bool isEmpty() const { return formats.isEmpty(); }
    bool operator==(const PasteboardContents&) const = default;
};

// The system clipboard (CLIPBOARD selection on X11). Callable from any thread.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // Empty contents when unsupported.
    virtual PasteboardContents save() { return {}; }
    // Does nothing when unsupported.
    virtual void restore(const PasteboardContents&) {}
    // Does nothing when unsupported.
    virtual void clear() {}
    // Does nothing when unsupported.
    virtual void setText(const QString&) {}
    // Null string when unsupported or when there is no text.
    virtual QString text() { return {}; }
};
