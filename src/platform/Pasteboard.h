#pragma once
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Every format the clipboard held, so an image or a file list survives a paste.
struct PasteboardContents {
    QList<QPair<QString, QByteArray>> formats; // mime type, data
    bool isEmpty() const { return formats.isEmpty(); }
    qint64 byteSize() const;
    bool operator==(const PasteboardContents&) const = default;
};

// How much a save may cost. The clipboard is served by whichever program copied last,
// and that program may be slow, hung, or holding hundreds of megabytes.
struct PasteboardLimits {
    qint64 maxBytes = 64ll * 1024 * 1024; // all formats together
    int answerMs = 1000;                  // the owner must answer each request within this
    int totalMs = 3000;                   // the whole save
};

// The outcome of a save. A failed save means "we do not know what was there": whoever
// restores must leave the clipboard alone rather than put back nothing.
struct PasteboardSave {
    bool ok = false;
    PasteboardContents contents; // in the owner's order
    QStringList leftOut;         // formats dropped to stay within maxBytes, as "mime 12.3MB"
    QString error;               // why the save failed, for the log
};

// Which formats a save reads, and in what order of priority.
namespace PasteboardFormats {
// Text (and small text-like lists such as copied files): always read first.
bool isText(const QString& mime);
// Text first, then image/png, then the rest in the owner's order. Raster renderings an
// owner derives from one picture (bmp, jpeg, tiff...) are dropped when image/png is
// offered: they are the same picture again and can be many times its size.
QStringList saveOrder(const QStringList& offered);
// "image/png 12.3MB"
QString describe(const QString& mime, qint64 bytes);
// A save of contents already in memory: the formats saveOrder keeps, within maxBytes.
PasteboardSave fit(const PasteboardContents& contents, qint64 maxBytes);
} // namespace PasteboardFormats

// The system clipboard (CLIPBOARD selection on X11). Callable from any thread.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // Reads every format within limits; meant for a background thread, since the
    // owner of the clipboard is another program. Not ok when unsupported.
    virtual PasteboardSave save(const PasteboardLimits&) { return {false, {}, {}, QStringLiteral("不支持剪贴板")}; }
    // Replaces the clipboard with contents; false when unsupported or refused.
    virtual bool restore(const PasteboardContents&) { return false; }
    // Empties the clipboard; false when unsupported or refused.
    virtual bool clear() { return false; }
    // Puts text on the clipboard; false when unsupported or when it did not take.
    virtual bool setText(const QString&) { return false; }
    // Whether the clipboard still holds exactly this text as put there by setText().
    // Never waits on another program; false when unsupported.
    virtual bool holdsText(const QString&) { return false; }
};
