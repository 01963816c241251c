#pragma once
// A user profile for tests of the controller and its windows: a temporary home, the fake
// platform, settings emptied before each case but for a service address where nothing
// listens (the refreshes an account change starts go nowhere), and permissions all granted.
#include "platform/Defaults.h"
#include "platform/fake/FakePermissions.h"
#include "platform/fake/FakePlatform.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QTemporaryDir>

class FakeProfile {
public:
    // Once per test program, before anything reads the home.
    void install()
    {
        qputenv("TAVI_HOME", m_home.path().toUtf8());
        FakePlatform::installFresh();
    }
    // Before each case.
    void reset()
    {
        for (const QString& k : defaults().keys())
            defaults().remove(k);
        defaults().setValue("baseURL", "https://127.0.0.1:9/app");
        FakePlatform::installed().permissions() = FakePermissions();
    }
    QString home() const { return m_home.path(); }
    static Defaults& defaults() { return Platform::get().defaults(); }
    static FakePermissions& permissions() { return FakePlatform::installed().permissions(); }

private:
    QTemporaryDir m_home;
};

// The entry of a menu (or of its submenus) with this text, once queued rebuilds have run.
inline QAction* menuEntry(QMenu* menu, const QString& text)
{
    QCoreApplication::processEvents();
    QList<QAction*> all = menu ? menu->actions() : QList<QAction*>{};
    for (int i = 0; i < all.size(); ++i) {
        if (all[i]->text() == text)
            return all[i];
        if (all[i]->menu())
            all += all[i]->menu()->actions();
    }
    return nullptr;
}
