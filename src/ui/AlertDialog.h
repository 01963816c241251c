#pragma once
#include <QDialog>
#include <functional>

class QLabel;

// A short message with one "好" button: a bold title and a plain-text body (the body may
// be the service's own words, so it is never read as markup). It opens without blocking
// and runs onClose once it is gone, however it was closed.
class AlertDialog : public QDialog {
public:
    static AlertDialog* open(QWidget* parent, const QString& title, const QString& text,
                             std::function<void()> onClose = {});

    QLabel* titleLabel() const { return m_title; }
    QLabel* textLabel() const { return m_text; }

private:
    AlertDialog(QWidget* parent, const QString& title, const QString& text);

    QLabel* m_title = nullptr;
    QLabel* m_text = nullptr;
};
