#include "CorrectionField.h"

#include <QKeyEvent>

CorrectionField::CorrectionField(const QString& text, QWidget* parent) : QPlainTextEdit(parent)
{
    setPlainText(text);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setTabChangesFocus(true);
}

bool CorrectionField::isSaveKey(const QKeyEvent* event)
{
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    return (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && mods == Qt::ControlModifier;
}

bool CorrectionField::event(QEvent* e)
{
    // The chord is ours, before any shortcut of the window sees it.
    if (e->type() == QEvent::ShortcutOverride && isSaveKey(static_cast<QKeyEvent*>(e))) {
        e->accept();
        return true;
    }
    return QPlainTextEdit::event(e);
}

void CorrectionField::keyPressEvent(QKeyEvent* e)
{
    if (isSaveKey(e)) {
        e->accept();
        // A copy: saving rebuilds the tab, and this view goes with it.
        if (std::function<void()> save = onSave)
            save();
        return;
    }
    QPlainTextEdit::keyPressEvent(e);
}
