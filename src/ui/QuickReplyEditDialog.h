#pragma once
#include <QDialog>

class QLineEdit;
class QPushButton;

// The small modal question "编辑常用语" with the phrase in a text field, and 确定 / 取消.
class QuickReplyEditDialog : public QDialog {
    Q_OBJECT
public:
    QuickReplyEditDialog(const QString& phrase, QWidget* parent);

    QLineEdit* field() const { return m_field; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* cancelButton() const { return m_cancel; }

private:
    QLineEdit* m_field;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};
