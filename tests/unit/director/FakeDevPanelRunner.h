#pragma once
#include "director/DevPanelRunner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QTimer>

// Plays manage.py from a state of its own and records what the panel asked; answers
// come on a later turn of the event loop, as the real ones do.
class FakeDevPanelRunner : public DevPanelRunner {
public:
    struct Record {
        QList<QStringList> calls;
        QStringList launched;
        int deploys = 0;
    };
    // Shared with the test, which no longer owns the runner once the window has it.
    std::shared_ptr<Record> log = std::make_shared<Record>();
    bool claude = true;
    bool hook = false;
    bool on = false;
    QStringList projects;
    QString installRefusal;            // install-global answers with this error
    std::optional<Answer> fixedStatus; // every command answers this instead

    Answer document() const
    {
        if (fixedStatus)
            return *fixedStatus;
        return QJsonObject{{"state", QJsonObject{{"on", on}, {"mode", 0}, {"bar", "low"}, {"projects", QJsonArray::fromStringList(projects)}}},
                           {"hook_installed", hook},
                           {"stats", QJsonObject{{"intercepts", 2}, {"last", "12-13 09:30"}}}};
    }

    void manage(const QStringList& args, QObject* guard, std::function<void(Answer)> done) override
    {
        log->calls.append(args);
        const QString c = args.value(0);
        QString error;
        if (c == "install-global" && !installRefusal.isEmpty())
            error = installRefusal;
        else if (c == "install-global")
            hook = true;
        else if (c == "uninstall-global")
            hook = false;
        else if (c == "set-on")
            on = args.value(1) == "1";
        else if (c == "remove-project")
            projects.removeAll(args.value(1));
        Answer a = document();
        if (a && !error.isEmpty())
            a->insert("error", error);
        later(guard, [done, a] { done(a); });
    }
    void claudeInstalled(QObject* guard, std::function<void(bool)> done) override
    {
        const bool found = claude;
        later(guard, [done, found] { done(found); });
    }
    void ensureDeployed() override { ++log->deploys; }
    void launchClaude(const QString& folder, QObject* guard, std::function<void(QString)> done) override
    {
        log->launched.append(folder);
        later(guard, [done] { done(QString()); });
    }

    static Answer parse(const char* json) { return QJsonDocument::fromJson(json).object(); }

private:
    static void later(QObject* guard, std::function<void()> fn)
    {
        QPointer<QObject> alive(guard);
        QTimer::singleShot(0, [alive, fn] {
            if (alive)
                fn();
        });
    }
};
