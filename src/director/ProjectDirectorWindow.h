#pragma once
#include "DirectorView.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <array>
#include <deque>
#include <functional>

class DirectorRecorder;
class ProjectDirector;
class QaPanel;
class QColor;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QVBoxLayout;

// The window "AI 帮我做项目": projects on the left, the chat in the middle with the
// action bars above the input box, the live feed and the test report on the right.
// Closing only hides it; a running engine is stopped then.
class ProjectDirectorWindow : public QWidget, public DirectorView {
    Q_OBJECT
public:
    // Opens the one window (building it on first use) and brings it to the front.
    static ProjectDirectorWindow* show();
    static ProjectDirectorWindow* shared();
    static constexpr int kFeedRows = 500;
    // Chat rows built per event-loop turn while a project's chat is shown.
    static constexpr int kChatSlice = 4;
    ~ProjectDirectorWindow() override;

    ProjectDirector& director() { return *m_director; }
    DirectorRecorder& voice() { return *m_voice; }
    bool pinned() const { return m_pinned; }
    // The folder chosen in the chooser: the advice checks, then the project is added.
    void chooseFolder(const QString& folder);

    // DirectorView.
    void resetForProject() override;
    void addBubble(Role role, const QString& text) override;
    void addFeedRow(const QString& text, bool warning) override;
    void addFeedNote(const QString& text) override;
    void setBar(Bar bar, bool visible, const QString& label) override;
    void setActivity(const ActivityStatus& status) override;
    void runningChanged(bool running) override;
    void setSendEnabled(bool enabled) override;
    QString inputText() const override;
    void setInputText(const QString& text) override;
    void focusInput() override;
    void alert(const QString& text) override;
    void addOpenSiteButton(const QString& path) override;
    void setHint(const QString& text) override;
    void clearTests(const QString& heading) override;
    void addTestRow(const QString& text, int tone) override;
    void showTestTab() override;
    void chooseArchetype(const QList<QJsonObject>& archetypes) override;
    void showQaIdle(bool deep) override;
    void addQaProblem(const QString& text, QaReport::Colour border) override;
    void addQaSummary(const QaReport::Summary& summary, bool autoRetest) override;
    void setTestTabTitle(const QString& title) override;
    void chooseQaTarget(const QList<QaTarget>& targets) override;

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ProjectDirectorWindow();
    void build();
    QWidget* buildLeft();
    QWidget* buildCentre();
    QWidget* buildRight();
    void reloadList();
    void refreshProject();
    void onAdd();
    void openChooser();
    void onRemove();
    void setRightCollapsed(bool collapsed);
    void applyTheme(bool dark);
    void onPin();
    void addFeedItem(const QString& text, const QColor& colour);
    void addChatRow(std::function<QWidget*()> make);
    void feedChat();
    void clearChat();
    static void addRow(QVBoxLayout* stack, QScrollArea* area, QWidget* row);
    static void clearStack(QVBoxLayout* stack);

    ProjectDirector* m_director = nullptr;
    QListWidget* m_list = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_workerLabel = nullptr;
    QPushButton* m_advanced = nullptr;
    QWidget* m_advPanel = nullptr;
    QComboBox* m_worker = nullptr;
    QComboBox* m_mode = nullptr;
    QPushButton* m_makeWeb = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_theme = nullptr;
    QPushButton* m_pin = nullptr;
    QPushButton* m_mic = nullptr;
    DirectorRecorder* m_voice = nullptr;
    QScrollArea* m_chatArea = nullptr;
    QVBoxLayout* m_chat = nullptr;
    QListWidget* m_feed = nullptr;
    QaPanel* m_qaPanel = nullptr;
    QPushButton* m_check = nullptr;
    QTabWidget* m_tabs = nullptr;
    QWidget* m_right = nullptr;
    QLabel* m_activity = nullptr;
    QLabel* m_hint = nullptr;
    QLineEdit* m_input = nullptr;
    QPushButton* m_send = nullptr;
    std::array<QWidget*, DirectorView::kBars> m_bars{};
    std::array<QLabel*, DirectorView::kBars> m_barLabels{};
    bool m_rightCollapsed = true;
    bool m_advExpanded = false;
    bool m_syncingMenus = false;
    bool m_pinned = false;
    // The rows of a chat being shown (all said in the turn the project was chosen), built
    // a slice per turn from the newest.
    std::deque<std::function<QWidget*()>> m_chatQueue;
    QTimer m_chatFeeder;
    bool m_replaying = false;
};
