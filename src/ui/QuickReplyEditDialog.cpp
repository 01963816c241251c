/*
 * Builds a modal dialog with a bold heading, a fixed-size line edit holding the phrase, and
 * right-aligned cancel and OK buttons. OK accepts the dialog and cancel rejects it.
 */
#include "QuickReplyEditDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

QuickReplyEditDialog::QuickReplyEditDialog(const QString& phrase, QWidget* parent)
    : QDialog(parent), m_field(new QLineEdit(this)), m_ok(new QPushButton(QStringLiteral("确定"), this)),
      m_cancel(new QPushButton(QStringLiteral("取消"), this))
{
    setWindowTitle(QStringLiteral("编辑常用语"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* message = new QLabel(QStringLiteral("编辑常用语"), this);
    message->setTextFormat(Qt::PlainText);
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    layout->addWidget(message);

    m_field->setText(phrase);
    m_field->setFixedSize(360, 24);
    m_field->setAccessibleName(QStringLiteral("编辑常用语"));
    layout->addWidget(m_field);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_ok);
    layout->addLayout(buttons);
    // OK is the default button, so Enter in the field accepts. Cancel is not auto-default, so it
    // does not take that role when focused.
    m_ok->setDefault(true);
    m_ok->setAutoDefault(true);
    m_cancel->setAutoDefault(false);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The phrase starts fully selected and focused, so typing replaces it.
    m_field->selectAll();
    m_field->setFocus();
}
