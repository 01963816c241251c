#pragma once
#include "platform/KeyEvent.h"

#include <QObject>
#include <functional>

class QLabel;
class QWidget;

// A small window that captures the next key as the new dictation hotkey. While it
// records, every key event of the application goes to it and nowhere else.
class HotkeyRecorder : public QObject {
public:
    using Done = std::function<void(int keyCode, bool isModifier)>;

    // Shows the window and calls done with the key pressed; Esc or closing the window
    // ends without calling it.
    static void record(Done done);
    // The one recorder, created on first use and kept.
    static HotkeyRecorder& shared();

    bool isRecording() const { return m_recording; }
    QWidget* window() const { return m_window; }
    QLabel* label() const { return m_label; }
    // One key event as the recorder's monitor sees it; true when it ended the recording.
    bool handle(const KeyEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    HotkeyRecorder();
    void start(Done done);
    void finish();

    QWidget* m_window = nullptr;
    QLabel* m_label = nullptr;
    Done m_done;
    bool m_recording = false;
};
