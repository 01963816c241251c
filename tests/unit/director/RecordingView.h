/*
 * Implements DirectorView by turning each call into a text line in `log`, such as "bubble
 * director: hi" or "feed!: …". Calls that the tests inspect directly, such as activity, the tab
 * title, summaries and targets, are kept in fields instead. Some calls, such as setHint and
 * focusInput, are dropped entirely. Tests call take() between steps to read the lines and clear
 * them.
 */
#pragma once
#include "director/DirectorView.h"

#include <QStringList>

// Keeps what the director showed as readable lines, for tests to compare.
class RecordingView : public DirectorView {
public:
    QStringList log;
    // Returned by inputText and replaced by setInputText, so a test can preset what the user
    // typed.
    QString input;
    ActivityStatus activity;
    bool sendEnabled = true;
    // The last list passed to chooseArchetype.
    QList<QJsonObject> offered;
    // The test tab's title and idle content, kept apart from the log.
    QString tabTitle;
    // How many times showQaIdle was called, and the depth flag it last received.
    int idleShown = 0;
    bool idleDeep = false;
    QList<QaTarget> targets;
    QList<QaReport::Summary> summaries;

    void resetForProject() override { log << QStringLiteral("reset"); }
    void addBubble(Role role, const QString& text) override
    {
        // Indexed by the Role's integer value, so it relies on Role listing user, director and
        // note in that order.
        static const char* names[] = {"user", "director", "note"};
        log << QStringLiteral("bubble %1: %2").arg(QLatin1String(names[int(role)]), text);
    }
    void addFeedRow(const QString& text, bool warning) override
    {
        // Warning rows get "!" after "feed", for example "feed!: ⚠️ …".
        log << QStringLiteral("feed%1: %2").arg(warning ? QStringLiteral("!") : QString(), text);
    }
    void addFeedNote(const QString& text) override { log << QStringLiteral("note: ") + text; }
    void setBar(Bar bar, bool visible, const QString& label) override
    {
        // Only bars being shown are logged; hiding a bar leaves no line.
        static const char* names[] = {"confirm", "plan", "drift", "approval", "login"};
        if (visible)
            log << QStringLiteral("bar %1: %2").arg(QLatin1String(names[int(bar)]), label);
    }
    void setActivity(const ActivityStatus& s) override { activity = s; }
    // The bool becomes an integer argument, so the lines read "running 1" and "running 0".
    void runningChanged(bool running) override { log << QStringLiteral("running %1").arg(running); }
    void setSendEnabled(bool enabled) override { sendEnabled = enabled; }
    QString inputText() const override { return input; }
    void setInputText(const QString& text) override { input = text; }
    void focusInput() override {}
    void alert(const QString& text) override { log << QStringLiteral("alert: ") + text; }
    void addOpenSiteButton(const QString& path) override { log << QStringLiteral("open: ") + path; }
    void setHint(const QString&) override {}
    void clearTests(const QString& heading) override { log << QStringLiteral("tests: ") + heading; }
    // The tone number follows "test" directly, as in "test1: …".
    void addTestRow(const QString& text, int tone) override { log << QStringLiteral("test%1: %2").arg(tone).arg(text); }
    void showTestTab() override {}
    void chooseArchetype(const QList<QJsonObject>& list) override { offered = list; }
    void showQaIdle(bool deep) override
    {
        ++idleShown;
        idleDeep = deep;
    }
    void addQaProblem(const QString& text, QaReport::Colour border) override
    {
        // The border colour is logged as its integer value, which tests compare against
        // int(QaReport::Colour).
        log << QStringLiteral("problem %1: %2").arg(int(border)).arg(text);
    }
    void addQaSummary(const QaReport::Summary& s, bool autoRetest) override
    {
        summaries << s;
        // An auto re-test summary gets " 🔄" before the colon; the whole Summary is also kept for
        // field checks.
        log << QStringLiteral("summary%1: %2").arg(autoRetest ? QStringLiteral(" 🔄") : QString(), s.title);
    }
    void setTestTabTitle(const QString& title) override { tabTitle = title; }
    void chooseQaTarget(const QList<QaTarget>& list) override
    {
        targets = list;
        // The target list is kept for title checks, and the log only records how many targets
        // there were.
        log << QStringLiteral("menu %1").arg(list.size());
    }

    // The lines logged since the last call.
    QStringList take()
    {
        // Returns the lines and empties the log, so the next take() sees only newer lines.
        QStringList out = log;
        log.clear();
        return out;
    }
};
