#pragma once
#include "NonActivatingWindow.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QStringList>

// The list of digit-bound phrases shown in the middle of the screen while the quick-reply
// key is held. It never takes the focus, so the digit reaches the application that will
// receive the phrase.
class QuickReplyHUD : public QObject {
    Q_OBJECT
public:
    explicit QuickReplyHUD(QObject* parent = nullptr);
    ~QuickReplyHUD() override;

    // Both may be called from any thread; the work is queued to the main thread in call order.
    // Shows the first ten phrases, replacing any panel already shown.
    void show(const QStringList& phrases);
    void hide();

    // The panel on screen, or null (main thread).
    NonActivatingWindow* panel() const { return m_panel; }
    // Panel size for this many phrases (at most ten count).
    static QSize panelSize(int phraseCount);

    static constexpr int kWidth = 480;
    static constexpr int kRowHeight = 29;
    static constexpr int kChromeHeight = 46;
    static constexpr int kMaxPhrases = 10;

private:
    void build(const QStringList& phrases);
    void remove();

    QPointer<NonActivatingWindow> m_panel;
};
