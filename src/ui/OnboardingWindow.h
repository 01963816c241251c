#pragma once
#include "OnboardingHost.h"
#include "WStep.h"
#include "core/DelayedWork.h"
#include "platform/Permissions.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

class CalloutWindow;
class ClosureButton;
class QLabel;
class QLineEdit;
class QTimer;

// The onboarding wizard: find the status icon, sign in, check the three permissions, then
// practise the dictation gestures one by one. Permission steps follow the system by
// themselves (a 0.5 s poll); practice steps advance when the controller reports the
// matching practice event. One wizard at a time; it is dropped when its window closes.
class OnboardingWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 460;
    static constexpr int kHeight = 540;
    static constexpr int kTickMs = 500;
    static constexpr double kAdvanceAfterSecs = 0.9;

    // Opens the wizard at startAt (clamped to the steps), or brings the open one forward.
    static OnboardingWindow* present(OnboardingHost host, int startAt);
    // The open wizard, or nullptr.
    static OnboardingWindow* current();
    // Going away without closing (the process leaving) keeps a resume step asked for.
    ~OnboardingWindow() override;
    // Opens the desktop's settings for the area; where none is known, explains what the
    // permission means here.
    static void openSettings(Permissions::Area area, QWidget* parent = nullptr);
    static QString settingsExplanation(Permissions::Area area);
    // Seconds after which a practice step waiting for `e` offers help.
    static int hintSeconds(TrialEvent e);

    int idx() const { return m_idx; }
    int stepCount() const { return int(m_steps.size()); }
    const WStep& step() const { return m_steps[m_idx]; }
    bool stepDone() const { return m_stepDone; }
    bool actionTried() const { return m_actionTried; }
    bool skipIsRelaunch() const { return m_skipIsRelaunch; }
    bool hintShown() const { return m_hintShown; }

    QLabel* progressLabel() const { return m_progress; }
    QLabel* emojiLabel() const { return m_emoji; }
    QLabel* titleLabel() const { return m_titleField; }
    QLabel* descLabel() const { return m_descField; }
    QLabel* statusLabel() const { return m_statusField; }
    QLineEdit* demoField() const { return m_demoField; }
    ClosureButton* primaryButton() const { return m_primaryBtn; }
    ClosureButton* secondaryButton() const { return m_secondaryBtn; }
    ClosureButton* backButton() const { return m_backBtn; }
    ClosureButton* skipButton() const { return m_skipBtn; }
    CalloutWindow* callout() const;

    void onTrialEvent(TrialEvent e);
    // The poll: action steps follow their check; the first step follows the tray.
    void tick();
    void primaryTap();
    void secondaryTap();
    void backTap();
    void skipTap();
    void advanceOrFinish();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    OnboardingWindow(OnboardingHost host, int startAt);

    void buildSteps();
    void buildViews();
    void render();
    void renderTrial(const WStep& s);
    void renderAction(const WStep& s);
    void setStatus(const QString& text, const QColor& color);
    void startTrialTimeout(TrialEvent e);
    void trialTimedOut(TrialEvent e);
    void showCallout();
    void hideCallout();
    void flashIcon(bool on);
    bool trayAvailable() const;
    bool iconAtBottom() const;
    void place();
    // Stops everything the wizard started; runs once, when it closes or goes away.
    void teardown();

    OnboardingHost m_host;
    QList<WStep> m_steps;
    int m_idx = 0;
    bool m_stepDone = false;
    bool m_actionTried = false;
    bool m_skipIsRelaunch = false;
    bool m_resuming = false;
    bool m_hintShown = false;
    bool m_tornDown = false;
    bool m_trayWhenRendered = false;
    std::function<void()> m_secondaryAction;

    QTimer* m_timer = nullptr;
    QTimer* m_trialTimeout = nullptr;
    // The advance 0.9 s after a practice event; it belongs to the step it was made for.
    DelayedWork m_pendingAdvance;

    QLabel* m_progress = nullptr;
    QLabel* m_emoji = nullptr;
    QLabel* m_titleField = nullptr;
    QLabel* m_descField = nullptr;
    QLabel* m_statusField = nullptr;
    QLineEdit* m_demoField = nullptr;
    ClosureButton* m_primaryBtn = nullptr;
    ClosureButton* m_secondaryBtn = nullptr;
    ClosureButton* m_backBtn = nullptr;
    ClosureButton* m_skipBtn = nullptr;
    QPointer<CalloutWindow> m_callout;

    static QPointer<OnboardingWindow> s_current;
};
