#include "AlertDialog.h"

#include "ClosureButton.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

AlertDialog::AlertDialog(QWidget* parent, const QString& title, const QString& text)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    setWindowTitle(title);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(20, 18, 20, 16);
    box->setSpacing(10);
    m_title = new QLabel(title, this);
    m_title->setTextFormat(Qt::PlainText);
    QFont bold = m_title->font();
    bold.setPixelSize(15);
    bold.setBold(true);
    m_title->setFont(bold);
    box->addWidget(m_title);
    m_text = new QLabel(text, this);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setMinimumWidth(280);
    m_text->setVisible(!text.isEmpty());
    box->addWidget(m_text);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    QPointer<AlertDialog> self(this);
    auto* ok = new ClosureButton(QStringLiteral("好"), [self] { if (self) self->accept(); }, this);
    ok->setDefault(true);
    ok->setMinimumWidth(80);
    row->addWidget(ok);
    box->addLayout(row);
    ok->setFocus();
}

AlertDialog* AlertDialog::open(QWidget* parent, const QString& title, const QString& text, std::function<void()> onClose)
{
    auto* dialog = new AlertDialog(parent, title, text);
    if (onClose)
        QObject::connect(dialog, &QDialog::finished, dialog, [onClose](int) { onClose(); });
    dialog->adjustSize();
    if (!parent) {
        if (QScreen* screen = QGuiApplication::primaryScreen())
            dialog->move(screen->availableGeometry().center() - dialog->rect().center());
    }
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}
