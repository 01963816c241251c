#pragma once
#include "DevPanelRunner.h"

#include <QString>
#include <QStringList>

// What the auto-iterate panel shows for one answer of "manage.py status": which texts,
// which choices. The window only puts them on screen.
struct DevPanelState {
    bool ready = false;      // the status could be read
    bool on = false;
    int modeIndex = 0;       // 1: the second mode ("全自动")
    int barIndex = 0;        // 1: the strict level
    QStringList projects;
    bool hookInstalled = false;
    QString statusText;
    QString installText;     // "卸载" or "重装"

    static DevPanelState fromStatus(const DevPanelRunner::Answer& status);
    static QString banner(bool claudeInstalled);
    // True only for an answer that says the hook is installed.
    static bool hookInstalledIn(const DevPanelRunner::Answer& answer);
    // The script's own sentence when a command was refused; empty otherwise.
    static QString errorIn(const DevPanelRunner::Answer& answer);
    static QString installedAlert();
    static QString notReadyText();
    static QString alertTitle();
    static QString noSelectionText();
    static QString noLogText();
};
