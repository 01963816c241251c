/*
 * Builds the panel window once and keeps it for later opens, wiring each control to a manage.py
 * command run through the runner. Most actions go through runThenRefresh(): setBusy(true), the
 * script, an alert for any refusal, then refresh(). refresh() ends the busy span when its status
 * answer has been applied by apply(). apply() sets the controls with their signals blocked, so
 * showing the status never sends a command back. Turning the switch on first installs the hook
 * when the status says it is missing.
 */
#include "DevPanelWindow.h"

#include "DevPanelScripts.h"
#include "DevPanelState.h"
#include "EngineEnvironment.h"
#include "core/Log.h"
#include "platform/Platform.h"
#include "ui/AlertDialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QUrl>
#include <QVBoxLayout>

namespace {
// Null before the first open and again if the window is ever deleted; show() then builds a new
// one.
QPointer<DevPanelWindow> g_window;

QLabel* plainLabel(const QString& text)
{
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}
} // namespace

DevPanelWindow* DevPanelWindow::show()
{
    // The constructor deploys and refreshes, so a newly built window needs no refresh here.
    if (!g_window) {
        const QString home = Platform::get().paths().home();
        g_window = new DevPanelWindow(std::make_unique<DevPanelScripts>(Platform::get().paths().resourcesDir(),
                                                                        EngineEnvironment::deployDir(), home));
    } else if (!g_window->busy()) {
        // An action under way refreshes when it ends.
        g_window->refresh();
    }
    // QWidget::show is named explicitly because the static show() hides it.
    g_window->QWidget::show();
    g_window->raise();
    g_window->activateWindow();
    return g_window;
}

DevPanelWindow::DevPanelWindow(std::unique_ptr<DevPanelRunner> runner, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_runner(std::move(runner))
{
    setWindowTitle(QStringLiteral("AI 编程 · 自动迭代"));
    resize(560, 520);
    build();
    // Deploying before the first refresh lets the status command run from the deploy folder.
    m_runner->ensureDeployed();
    refresh();
}

DevPanelWindow::~DevPanelWindow() = default;

void DevPanelWindow::build()
{
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(18, 16, 18, 14);
    col->setSpacing(10);

    m_banner = plainLabel(DevPanelState::banner(false));
    m_banner->setObjectName(QStringLiteral("banner"));
    col->addWidget(m_banner);

    m_switch = new QCheckBox(QStringLiteral("开启自动迭代"));
    col->addWidget(m_switch);
    // toggled, not clicked: assistive technologies toggle a check box without a click.
    // What the status sets is set with the signals blocked.
    connect(m_switch, &QCheckBox::toggled, this, &DevPanelWindow::onSwitch);

    auto* modeRow = new QHBoxLayout;
    modeRow->addWidget(new QLabel(QStringLiteral("模式")));
    m_mode = new QButtonGroup(this);
    m_mode->setExclusive(true);
    const QStringList modes{QStringLiteral("半自动 · 先问我再改(推荐)"), QStringLiteral("全自动 · 不问直接改")};
    for (int i = 0; i < modes.size(); ++i) {
        auto* b = new QPushButton(modes[i]);
        b->setCheckable(true);
        // Button ids 0 and 1 double as the mode indexes read from the status and the "0"/"1" sent
        // with set-mode.
        m_mode->addButton(b, i);
        modeRow->addWidget(b);
    }
    m_mode->button(0)->setChecked(true);
    modeRow->addStretch(1);
    col->addLayout(modeRow);
    // idToggled fires for the button being unchecked as well as the one being checked, so only the
    // checked one sends a command: one switch of mode sends one set-mode.
    connect(m_mode, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked)
            runThenRefresh({QStringLiteral("set-mode"), id == 1 ? QStringLiteral("1") : QStringLiteral("0")});
    });

    auto* barRow = new QHBoxLayout;
    barRow->addWidget(new QLabel(QStringLiteral("严格度")));
    m_bar = new QComboBox;
    m_bar->setAccessibleName(QStringLiteral("严格度"));
    m_bar->addItems({QStringLiteral("宽松 · 只在明显没做完时才提醒(推荐)"), QStringLiteral("严格 · 连能做得更好的小地方也帮你挑")});
    barRow->addWidget(m_bar, 1);
    col->addLayout(barRow);
    // Index 1 sends "high" and index 0 sends "low", matching the barIndex that fromStatus reads
    // back.
    connect(m_bar, &QComboBox::currentIndexChanged, this, [this](int index) {
        runThenRefresh({QStringLiteral("set-bar"), index == 1 ? QStringLiteral("high") : QStringLiteral("low")});
    });

    col->addWidget(new QLabel(QStringLiteral("启用自动迭代的项目目录")));
    m_table = new QListWidget;
    m_table->setAccessibleName(QStringLiteral("项目目录"));
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    col->addWidget(m_table, 1);

    auto* listRow = new QHBoxLayout;
    m_add = new QPushButton(QStringLiteral("＋ 添加项目…"));
    m_remove = new QPushButton(QStringLiteral("－ 移除选中"));
    listRow->addWidget(m_add);
    listRow->addWidget(m_remove);
    listRow->addStretch(1);
    col->addLayout(listRow);
    connect(m_add, &QPushButton::clicked, this, &DevPanelWindow::onAdd);
    connect(m_remove, &QPushButton::clicked, this, &DevPanelWindow::onRemove);

    m_status = plainLabel(QString());
    m_status->setObjectName(QStringLiteral("status"));
    col->addWidget(m_status);

    auto* bottom = new QHBoxLayout;
    auto* launch = new QPushButton(QStringLiteral("▶ 启动 claude"));
    auto* log = new QPushButton(QStringLiteral("查看日志"));
    m_install = new QPushButton(QStringLiteral("重装"));
    bottom->addWidget(launch);
    bottom->addWidget(log);
    bottom->addStretch(1);
    bottom->addWidget(m_install);
    col->addLayout(bottom);
    connect(launch, &QPushButton::clicked, this, &DevPanelWindow::onLaunch);
    connect(log, &QPushButton::clicked, this, &DevPanelWindow::onLog);
    connect(m_install, &QPushButton::clicked, this, &DevPanelWindow::onInstall);
}

void DevPanelWindow::setBusy(bool busy)
{
    m_busy = busy;
    // The table and the launch and log buttons stay usable while busy; none of them runs a
    // manage.py command.
    for (QWidget* w : std::initializer_list<QWidget*>{m_switch, m_bar, m_install, m_add, m_remove, m_mode->button(0),
                                                      m_mode->button(1)})
        w->setEnabled(!busy);
}

void DevPanelWindow::refresh()
{
    setBusy(true);
    // The claude check only sets the banner and does not end the busy span; only the status answer
    // below does, so the two may arrive in either order.
    m_runner->claudeInstalled(this, [this](bool found) { m_banner->setText(DevPanelState::banner(found)); });
    m_runner->manage({QStringLiteral("status")}, this, [this](DevPanelRunner::Answer status) {
        apply(status);
        setBusy(false);
    });
}

void DevPanelWindow::apply(const DevPanelRunner::Answer& status)
{
    const DevPanelState s = DevPanelState::fromStatus(status);
    m_status->setText(s.statusText);
    m_install->setText(s.installText);
    // m_installed decides which way onInstall goes, so it follows every status, false when none
    // could be read.
    m_installed = s.hookInstalled;
    // Without a readable status, the switch, choices and list keep what they showed before.
    if (!s.ready)
        return;
    // Blocked so that setting the controls from the status does not fire onSwitch, set-mode or
    // set-bar, which would run a command and refresh again.
    const QSignalBlocker quietSwitch(m_switch);
    const QSignalBlocker quietMode(m_mode);
    const QSignalBlocker quietBar(m_bar);
    m_switch->setChecked(s.on);
    m_mode->button(s.modeIndex)->setChecked(true);
    m_bar->setCurrentIndex(s.barIndex);
    // The selection is kept by text across the rebuild. If "/a/b" was selected and is still
    // listed, its new row is selected again; otherwise nothing is.
    const QString selected = selectedFolder();
    m_table->clear();
    for (const QString& p : s.projects) {
        m_table->addItem(p);
        if (p == selected)
            m_table->setCurrentRow(m_table->count() - 1);
    }
}

void DevPanelWindow::alert(const QString& text)
{
    AlertDialog::open(this, DevPanelState::alertTitle(), text);
}

void DevPanelWindow::runThenRefresh(const QStringList& args)
{
    setBusy(true);
    // A refusal is shown before refreshing. A run with no answer shows no alert, and the refresh
    // then shows whatever the status reads.
    m_runner->manage(args, this, [this](DevPanelRunner::Answer a) {
        const QString error = DevPanelState::errorIn(a);
        if (!error.isEmpty())
            alert(error);
        // The busy span stays open through refresh(), which ends it when the status arrives.
        refresh();
    });
}

void DevPanelWindow::onSwitch(bool on)
{
    Log::i(QStringLiteral("DEVPANEL 总开关 ") + (on ? QStringLiteral("开") : QStringLiteral("关")));
    const QStringList setOn{QStringLiteral("set-on"), on ? QStringLiteral("1") : QStringLiteral("0")};
    // Turning off needs no hook, so it is sent at once.
    if (!on) {
        runThenRefresh(setOn);
        return;
    }
    setBusy(true);
    m_runner->ensureDeployed();
    // Busy stays on across this chain of status, install and set-on. set-on is sent whether or not
    // the install succeeded, and the closing refresh shows the outcome.
    m_runner->manage({QStringLiteral("status")}, this, [this, setOn](DevPanelRunner::Answer status) {
        if (DevPanelState::hookInstalledIn(status)) {
            runThenRefresh(setOn);
            return;
        }
        m_runner->manage({QStringLiteral("install-global")}, this, [this, setOn](DevPanelRunner::Answer installed) {
            // Success is what the script reports, not that it ran.
            if (DevPanelState::hookInstalledIn(installed))
                alert(DevPanelState::installedAlert());
            else if (!DevPanelState::errorIn(installed).isEmpty())
                alert(DevPanelState::errorIn(installed));
            runThenRefresh(setOn);
        });
    });
}

void DevPanelWindow::onInstall()
{
    // m_installed comes from the last applied status, so the button uninstalls or installs as its
    // text says.
    if (m_installed) {
        runThenRefresh({QStringLiteral("uninstall-global")});
        return;
    }
    // Deploys first so install-global runs from the deploy folder.
    m_runner->ensureDeployed();
    runThenRefresh({QStringLiteral("install-global")});
}

void DevPanelWindow::onAdd()
{
    auto* dialog = new QFileDialog(this, QStringLiteral("选择(或新建)一个要启用自动迭代的项目目录"));
    // The dialog is opened without blocking (open()) and deletes itself on close, so each click
    // makes a new one.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("启用此目录"));
    dialog->setDirectory(Platform::get().paths().home());
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& folder) {
        // m_busy is checked when the folder is chosen, since an action may have started while the
        // dialog was open. cleanPath turns "/a/b/" or "/a/./b" into "/a/b" before it is sent.
        if (!folder.isEmpty() && !m_busy)
            runThenRefresh({QStringLiteral("add-project"), QDir::cleanPath(folder)});
    });
    dialog->open();
}

void DevPanelWindow::onRemove()
{
    const QString folder = selectedFolder();
    if (folder.isEmpty()) {
        alert(DevPanelState::noSelectionText());
        return;
    }
    runThenRefresh({QStringLiteral("remove-project"), folder});
}

void DevPanelWindow::onLaunch()
{
    const QString folder = selectedFolder();
    if (folder.isEmpty()) {
        alert(DevPanelState::noSelectionText());
        return;
    }
    // Launching does not set busy and is not followed by a refresh; only a problem text is shown.
    m_runner->launchClaude(folder, this, [this](const QString& problem) {
        if (!problem.isEmpty())
            alert(problem);
    });
}

void DevPanelWindow::onLog()
{
    // The hook's log is looked for under the user's home; a missing file gives the no-log alert
    // instead of an open attempt.
    const QString path = Platform::get().paths().home() + QStringLiteral("/.config/auto-iterate/hook.log");
    if (!QFileInfo(path).isFile()) {
        alert(DevPanelState::noLogText());
        return;
    }
    if (!Platform::get().workspace().openUrl(QUrl::fromLocalFile(path)))
        alert(QStringLiteral("没能打开日志文件:") + path);
}

QString DevPanelWindow::selectedFolder() const
{
    const QListWidgetItem* item = m_table->currentItem();
    // currentItem can stay set while nothing is selected, so the item must also be selected; an
    // empty text means no folder.
    return item && item->isSelected() ? item->text() : QString();
}
