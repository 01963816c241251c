#pragma once
#include <QPlainTextEdit>
#include <functional>

// The text view of a correction card: plain text, wrapping, and Ctrl+Return (or the
// keypad's Enter) saves instead of starting a new line.
class CorrectionField : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit CorrectionField(const QString& text, QWidget* parent = nullptr);

    std::function<void()> onSave;

    static bool isSaveKey(const QKeyEvent* event);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
