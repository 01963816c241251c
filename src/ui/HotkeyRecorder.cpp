/*
 * Captures the next key the user presses, in one shared window created on first use and never
 * deleted. record calls start, which stores the callback, installs an application-wide event
 * filter once, centres the window on the primary screen and shows it. eventFilter turns Qt key
 * events into KeyEvents through the platform keyboard monitor and passes them to handle. handle
 * ends recording and calls the callback with the key code and whether the key is a modifier.
 * Escape and closing the window both end recording without calling the callback.
 */
#include "HotkeyRecorder.h"

#include "platform/Platform.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QWidget>

namespace {
// The modifier keys that can be a hotkey: Super, Alt and Ctrl on either side.
bool isHotkeyModifier(int code)
{
    switch (code) {
    case KeyCode::RightCommand: case KeyCode::LeftCommand:
    case KeyCode::LeftOption: case KeyCode::RightOption:
    case KeyCode::LeftControl: case KeyCode::RightControl:
        return true;
    default:
        return false;
    }
}
} // namespace

HotkeyRecorder& HotkeyRecorder::shared()
{
    static HotkeyRecorder* recorder = new HotkeyRecorder;
    return *recorder;
}

void HotkeyRecorder::record(Done done)
{
    shared().start(std::move(done));
}

HotkeyRecorder::HotkeyRecorder()
{
    m_window = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    m_window->setWindowTitle(QStringLiteral("设置热键"));
    m_window->setFixedSize(380, 130);
    m_label = new QLabel(m_window);
    // The label is 100 high and ends 14 above the bottom of the 130-high window, so its top is 130
    // − 14 − 100 = 16.
    m_label->setGeometry(16, 130 - 14 - 100, 348, 100);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setWordWrap(true);
    QFont font = QApplication::font();
    font.setPixelSize(13); // points of the layout are our logical pixels
    m_label->setFont(font);
    m_label->setText(QStringLiteral("现在按下你想用的热键…\n\n建议用 F1–F12 功能键，或右 Alt、右 Super/Win\n（别用会打字的字母数字键）"));
}

void HotkeyRecorder::start(Done done)
{
    // Calling record again while the window is open replaces the earlier callback; the filter is
    // installed only once.
    m_done = std::move(done);
    if (!m_recording) {
        m_recording = true;
        qApp->installEventFilter(this);
    }
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        m_window->move(area.center() - QPoint(m_window->width() / 2, m_window->height() / 2));
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void HotkeyRecorder::finish()
{
    if (m_recording) {
        m_recording = false;
        qApp->removeEventFilter(this);
    }
    m_done = nullptr;
    m_window->hide();
}

bool HotkeyRecorder::handle(const KeyEvent& e)
{
    if (!m_recording)
        return false;
    if (e.type == KeyEvent::Type::FlagsChanged) {
        // A modifier counts only when it is pressed, which is when its own flag is set; releases
        // and non-hotkey modifiers are ignored while recording continues.
        if (!isHotkeyModifier(e.keyCode) || !(e.flags & KeyCode::modifierFlag(e.keyCode)))
            return false;
        // The callback is moved out before finish clears m_done, so it still runs, and it can
        // start a new recording without that one being cleared.
        Done done = std::move(m_done);
        finish();
        if (done)
            done(e.keyCode, true);
        return true;
    }
    // A negative key code is a key the monitor could not map; it is ignored and recording goes on.
    if (e.type != KeyEvent::Type::KeyDown || e.keyCode < 0)
        return false;
    Done done = std::move(m_done);
    finish();
    // Escape ends recording without calling the callback.
    if (done && e.keyCode != KeyCode::Escape)
        done(e.keyCode, false);
    return true;
}

bool HotkeyRecorder::eventFilter(QObject* watched, QEvent* event)
{
    // Closing the window ends recording; returning false lets the close go ahead.
    if (watched == m_window && event->type() == QEvent::Close) {
        finish();
        return false;
    }
    const QEvent::Type t = event->type();
    if (t != QEvent::KeyPress && t != QEvent::KeyRelease && t != QEvent::ShortcutOverride)
        return QObject::eventFilter(watched, event);
    // Swallowing ShortcutOverride keeps application shortcuts from firing on the key being
    // recorded.
    if (t == QEvent::ShortcutOverride)
        return true;
    auto* ke = static_cast<QKeyEvent*>(event);
    const int code = Platform::get().keyboardMonitor().keyCodeOf(ke->nativeScanCode(), ke->key());
    KeyEvent e;
    e.keyCode = code;
    e.isRepeat = ke->isAutoRepeat();
    // Modifiers become FlagsChanged events, with their flag set on press and 0 on release.
    // Releases of other keys are swallowed without reaching handle.
    if (const quint64 flag = KeyCode::modifierFlag(code)) {
        e.type = KeyEvent::Type::FlagsChanged;
        e.flags = t == QEvent::KeyPress ? flag : 0;
    } else if (t == QEvent::KeyPress) {
        e.type = KeyEvent::Type::KeyDown;
    } else {
        return true;
    }
    handle(e);
    return true; // the recorder keeps every key while it listens
}
