#pragma once
// What the account window tests look at: the alerts on screen, and a clean slate between cases.
#include "ui/AlertDialog.h"
#include "ui/LoginWindow.h"
#include "ui/RegisterWindow.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

namespace AccountWindows {

inline QList<AlertDialog*> alerts()
{
    QList<AlertDialog*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* a = dynamic_cast<AlertDialog*>(w); a && a->isVisible())
            out.append(a);
    return out;
}

// "title|text" of the one alert showing, or "" when none.
inline QString alertShown()
{
    const QList<AlertDialog*> all = alerts();
    if (all.size() != 1)
        return all.isEmpty() ? QString() : QStringLiteral("%1 alerts").arg(all.size());
    return all.first()->titleLabel()->text() + u'|' + all.first()->textLabel()->text();
}

inline void dismissAlert()
{
    const QList<AlertDialog*> all = alerts();
    QVERIFY(!all.isEmpty());
    all.first()->accept();
}

// Closes whatever a case left open and waits for it to go.
inline void closeAll()
{
    for (AlertDialog* a : alerts())
        a->reject();
    if (RegisterWindow* r = RegisterWindow::current())
        r->reject();
    if (LoginWindow* l = LoginWindow::current())
        l->reject();
    QTRY_VERIFY(!LoginWindow::current() && !RegisterWindow::current() && alerts().isEmpty());
}

} // namespace AccountWindows
