#pragma once
#include "ActivityStatus.h"
#include "QaReport.h"
#include "QaTarget.h"

#include <QJsonObject>
#include <QList>
#include <QString>

// What the director shows; the window implements it, tests record it.
class DirectorView {
public:
    enum class Role { User, Director, Note };
    enum class Bar { Confirm, Plan, Drift, Approval, Login };
    static constexpr int kBars = 5;

    virtual ~DirectorView() = default;
    // A project was chosen: what was shown for the previous one goes, its chat follows.
    virtual void resetForProject() = 0;
    virtual void addBubble(Role role, const QString& text) = 0;
    virtual void addFeedRow(const QString& text, bool warning) = 0;
    virtual void addFeedNote(const QString& text) = 0;
    virtual void setBar(Bar bar, bool visible, const QString& label) = 0;
    // Empty text hides the indicator.
    virtual void setActivity(const ActivityStatus& status) = 0;
    virtual void runningChanged(bool running) = 0;
    virtual void setSendEnabled(bool enabled) = 0;
    virtual QString inputText() const = 0;
    virtual void setInputText(const QString& text) = 0;
    virtual void focusInput() = 0;
    virtual void alert(const QString& text) = 0;
    virtual void addOpenSiteButton(const QString& path) = 0;
    virtual void setHint(const QString& text) = 0;
    // Test report rows; `tone` 0 normal, 1 good, 2 orange.
    virtual void clearTests(const QString& heading) = 0;
    virtual void addTestRow(const QString& text, int tone) = 0;
    virtual void showTestTab() = 0;
    // The test tab's idle content: what it can do, the depth control showing `deep`, the buttons.
    virtual void showQaIdle(bool deep) = 0;
    virtual void addQaProblem(const QString& text, QaReport::Colour border) = 0;
    // The summary card; its check box shows `autoRetest`.
    virtual void addQaSummary(const QaReport::Summary& summary, bool autoRetest) = 0;
    virtual void setTestTabTitle(const QString& title) = 0;
    // A menu at the mouse; the choice comes back through pickDesktopApp or pickPhoneApp.
    virtual void chooseQaTarget(const QList<QaTarget>& targets) = 0;
    // The archetypes to choose from; the choice comes back through pickArchetype.
    virtual void chooseArchetype(const QList<QJsonObject>& archetypes) = 0;
};
