#pragma once
#include <QAccessibleInterface>

// The application's node in the accessibility tree. Qt's own leaves pop-up windows out of
// the application's children, so the status icon's menu (the only way into most of our
// windows) could not be found by what it shows; this one lists every visible top-level
// window, pop-ups included.
class AppAccessibleRoot : public QAccessibleInterface {
public:
    // Replaces Qt's node for the application object; call once the QApplication exists.
    static void install();

    bool isValid() const override;
    QObject* object() const override;
    QWindow* window() const override { return nullptr; }
    QAccessibleInterface* focusChild() const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* parent() const override { return nullptr; }
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override { return {}; }
    QAccessible::Role role() const override { return QAccessible::Application; }
    QAccessible::State state() const override { return {}; }

private:
    QList<QAccessibleInterface*> children() const;
};
