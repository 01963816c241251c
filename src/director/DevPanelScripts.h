#pragma once
#include "DevPanelRunner.h"

#include <QString>

// The real runner: manage.py through python3 off the main thread with a time-out, the
// claude check and the terminal on the director's login-shell search path.
class DevPanelScripts : public DevPanelRunner {
public:
    static constexpr int kManageTimeoutMs = 15000;
    static constexpr int kClaudeTimeoutMs = 5000;

    // `home`: the user's home, passed on to the scripts as HOME.
    DevPanelScripts(QString resourcesDir, QString deployDir, QString home);

    void manage(const QStringList& args, QObject* guard, std::function<void(Answer)> done) override;
    void claudeInstalled(QObject* guard, std::function<void(bool)> done) override;
    void ensureDeployed() override;
    void launchClaude(const QString& folder, QObject* guard, std::function<void(QString)> done) override;

    // The output of one run as a JSON object; nothing when it is not one.
    static Answer parse(bool ok, const QByteArray& out);

private:
    QString m_resources;
    QString m_deployDir;
    QString m_home;
};
