#pragma once
#include "DevPanelRunner.h"

#include <QWidget>
#include <memory>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;

// "AI 编程 · 自动迭代": the switch, mode, strictness and project folders of the
// auto-iterate hook, its status and installation, and a terminal running claude in a
// chosen folder. Every script runs through the runner; while one action's scripts run
// its controls are disabled, so two actions never interleave. Closing only hides it.
class DevPanelWindow : public QWidget {
    Q_OBJECT
public:
    // Opens the one window (building it on first use) and brings it to the front.
    static DevPanelWindow* show();
    explicit DevPanelWindow(std::unique_ptr<DevPanelRunner> runner, QWidget* parent = nullptr);
    ~DevPanelWindow() override;

    // Reads the banner and the status again; at opening and after every action.
    void refresh();
    // True while an action or a refresh waits for its scripts.
    bool busy() const { return m_busy; }

private:
    void build();
    void setBusy(bool busy);
    void apply(const DevPanelRunner::Answer& status);
    void alert(const QString& text);
    // Runs `args`, says the script's refusal if any, then refreshes.
    void runThenRefresh(const QStringList& args);
    void onSwitch(bool on);
    void onInstall();
    void onAdd();
    void onRemove();
    void onLaunch();
    void onLog();
    QString selectedFolder() const;

    std::unique_ptr<DevPanelRunner> m_runner;
    bool m_busy = false;
    bool m_installed = false;
    QLabel* m_banner = nullptr;
    QCheckBox* m_switch = nullptr;
    QButtonGroup* m_mode = nullptr;
    QComboBox* m_bar = nullptr;
    QListWidget* m_table = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_install = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_remove = nullptr;
};
