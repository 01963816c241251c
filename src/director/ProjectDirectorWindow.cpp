/*
 * Builds the director's window: the project list on the left, chat, action bars and input in the
 * centre, and a live feed beside a QA panel on the right. It also carries out the display calls
 * the director makes on it. One window exists at a time in g_window, and show() creates or
 * re-shows it. Clicks are forwarded to ProjectDirector slots. m_syncingMenus is set while the code
 * itself changes a selection, so those changes are not sent back as user choices. Chat rows are
 * made through factories, so after a project switch the chat is rebuilt a slice per event-loop
 * turn. The feed is a capped list.
 */
#include "ProjectDirectorWindow.h"

#include "DirectorKeys.h"
#include "DirectorRecorder.h"
#include "DirectorTheme.h"
#include "EngineDeployer.h"
#include "EngineEnvironment.h"
#include "FolderAdvice.h"
#include "ProjectDirector.h"
#include "QaPanel.h"
#include "core/Log.h"
#include "platform/Platform.h"
#include "ui/AlertDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// QPointer turns null when the window is destroyed, so show() then builds a new one.
QPointer<ProjectDirectorWindow> g_window;

// The first element is stored as item data and passed to setWorker. The second is the label shown
// in the menu.
const QList<QPair<QString, QString>> kWorkers{{QStringLiteral("claude"), QStringLiteral("Claude Code(推荐)")},
                                              {QStringLiteral("qwen"), QStringLiteral("Qwen Code(国内)")}};
// Same shape as kWorkers: the stored id goes to setMode.
const QList<QPair<QString, QString>> kModes{{QStringLiteral("semi"), QStringLiteral("半自动·逐条问")},
                                            {QStringLiteral("full"), QStringLiteral("全自动·沙箱")}};

Defaults& defaults() { return Platform::get().defaults(); }

// Plain text, so markup in engine or user text is shown literally rather than rendered.
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

// The trailing stretch stays last. addRow inserts before it and clearStack keeps it, so rows stay
// packed at the top.
QVBoxLayout* makeStack(QScrollArea*& area)
{
    area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget;
    auto* stack = new QVBoxLayout(inner);
    stack->setContentsMargins(10, 10, 10, 10);
    stack->setSpacing(8);
    stack->addStretch(1);
    area->setWidget(inner);
    return stack;
}
} // namespace

ProjectDirectorWindow* ProjectDirectorWindow::shared() { return g_window; }

ProjectDirectorWindow* ProjectDirectorWindow::show()
{
    // Only a window that already existed and was hidden counts as re-shown. That is when the
    // director resumes watching the project.
    const bool fresh = !g_window;
    if (fresh)
        g_window = new ProjectDirectorWindow;
    const bool wasHidden = !fresh && !g_window->isVisible();
    g_window->QWidget::show();
    if (wasHidden)
        g_window->m_director->onWindowShown();
    g_window->raise();
    g_window->activateWindow();
    return g_window;
}

ProjectDirectorWindow::ProjectDirectorWindow()
{
    setWindowTitle(QStringLiteral("AI 帮我做项目"));
    resize(1040, 660);
    setMinimumSize(860, 520);
    const QString deployDir = EngineEnvironment::deployDir();
    // Files are deployed before the director is made, because ensureSdkEnv and every launch run
    // scripts from deployDir.
    EngineDeployer::deploy(Platform::get().paths().resourcesDir(), deployDir);
    m_director = new ProjectDirector(*this, deployDir, this);
    m_voice = new DirectorRecorder(DirectorRecorder::serviceVoice(), this);
    // Single-shot with zero interval, so each start() runs feedChat once on the next event-loop
    // turn.
    m_chatFeeder.setSingleShot(true);
    m_chatFeeder.setInterval(0);
    connect(&m_chatFeeder, &QTimer::timeout, this, &ProjectDirectorWindow::feedChat);
    // build() must come first, because applyTheme writes to the theme button it creates.
    build();
    applyTheme(DirectorTheme::stored());
    connect(m_director, &ProjectDirector::projectsChanged, this, &ProjectDirectorWindow::reloadList);
    connect(m_director, &ProjectDirector::activeChanged, this, &ProjectDirectorWindow::refreshProject);
    refreshProject();
    // A long stored list is read off the main thread; the window shows as soon as it is built.
    m_director->loadProjectsSoon([this] {
        reloadList();
        if (!m_director->projects().empty()) {
            m_director->selectProject(0);
        } else {
            addFeedNote(QStringLiteral("（这里实时显示 AI 在干什么活）"));
            addBubble(Role::Note, QStringLiteral("👋 点左下「＋ 新建」开个新作品(选个空文件夹放),再点右上「🛠 做东西」选要做的,或直接说要做什么。"));
        }
        refreshProject();
    });
    m_director->ensureSdkEnv();
    // No engine outlives the application.
    connect(qApp, &QCoreApplication::aboutToQuit, m_director, &ProjectDirector::shutdownNow);
    Log::i(QStringLiteral("DIRECTOR 窗口已建 projects=%1").arg(m_director->projects().size()));
}

ProjectDirectorWindow::~ProjectDirectorWindow()
{
    m_director->shutdownNow();
}

void ProjectDirectorWindow::build()
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto line = [] {
        auto* l = new QFrame;
        l->setFrameShape(QFrame::VLine);
        l->setFixedWidth(1);
        return l;
    };
    row->addWidget(buildLeft());
    row->addWidget(line());
    row->addWidget(buildCentre(), 1);
    row->addWidget(line());
    row->addWidget(m_right = buildRight());
    // The right side starts hidden. runningChanged and showTestTab open it.
    setRightCollapsed(true);
}

QWidget* ProjectDirectorWindow::buildLeft()
{
    auto* left = new QWidget;
    left->setFixedWidth(222);
    auto* col = new QVBoxLayout(left);
    auto* head = new QLabel(QStringLiteral("我的项目"));
    col->addWidget(head);
    m_list = new QListWidget;
    m_list->setAccessibleName(QStringLiteral("项目列表"));
    col->addWidget(m_list, 1);
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        // Ignores changes made by code, a cleared selection, and choosing the project that is
        // already active.
        if (m_syncingMenus || row < 0 || m_director->activeIndex() == row)
            return;
        // If the director refuses the switch, the list is put back on the active row, or cleared
        // if none is active, without sending another request.
        if (!m_director->selectProject(row)) {
            m_syncingMenus = true;
            m_list->setCurrentRow(m_director->activeIndex().value_or(-1));
            m_syncingMenus = false;
        }
    });
    auto* buttons = new QHBoxLayout;
    auto* add = new QPushButton(QStringLiteral("＋ 新建"));
    auto* remove = new QPushButton(QStringLiteral("移除"));
    connect(add, &QPushButton::clicked, this, &ProjectDirectorWindow::onAdd);
    connect(remove, &QPushButton::clicked, this, &ProjectDirectorWindow::onRemove);
    buttons->addWidget(add);
    buttons->addWidget(remove);
    col->addLayout(buttons);
    return left;
}

QWidget* ProjectDirectorWindow::buildCentre()
{
    auto* centre = new QWidget;
    auto* col = new QVBoxLayout(centre);
    auto* top = new QHBoxLayout;
    m_title = new QLabel;
    m_title->setTextFormat(Qt::PlainText);
    QFont f = m_title->font();
    f.setBold(true);
    m_title->setFont(f);
    m_title->setMinimumWidth(120);
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    top->addWidget(m_title, 1);
    m_workerLabel = new QLabel;
    m_workerLabel->setTextFormat(Qt::PlainText);
    top->addWidget(m_workerLabel);
    m_advanced = new QPushButton(QStringLiteral("⚙️ 高级"));
    // The advanced panel and the worker label are shown alternately. The button text tells which
    // state the panel is in.
    connect(m_advanced, &QPushButton::clicked, this, [this] {
        m_advExpanded = !m_advExpanded;
        m_advPanel->setVisible(m_advExpanded);
        m_workerLabel->setVisible(!m_advExpanded);
        m_advanced->setText(m_advExpanded ? QStringLiteral("⚙️ 收起") : QStringLiteral("⚙️ 高级"));
    });
    top->addWidget(m_advanced);
    m_makeWeb = new QPushButton(QStringLiteral("🛠 做东西"));
    connect(m_makeWeb, &QPushButton::clicked, m_director, &ProjectDirector::onMakeWeb);
    top->addWidget(m_makeWeb);
    m_check = new QPushButton(QStringLiteral("🩺 体检"));
    m_check->setToolTip(QStringLiteral("给软件做体检:测这个项目,或挑一个桌面/手机 App,我把它跑起来像真用户点一遍、看截图,出体检表。"));
    connect(m_check, &QPushButton::clicked, m_director, &ProjectDirector::onOpenCheck);
    top->addWidget(m_check);
    m_stop = new QPushButton(QStringLiteral("■ 停止"));
    m_stop->setVisible(false);
    connect(m_stop, &QPushButton::clicked, m_director, &ProjectDirector::onStop);
    top->addWidget(m_stop);
    m_theme = new QPushButton;
    m_theme->setAccessibleName(QStringLiteral("主题"));
    m_theme->setFixedWidth(36);
    connect(m_theme, &QPushButton::clicked, this, [this] { applyTheme(DirectorTheme::toggle()); });
    top->addWidget(m_theme);
    m_pin = new QPushButton(QStringLiteral("📌"));
    m_pin->setAccessibleName(QStringLiteral("钉在最前"));
    m_pin->setToolTip(QStringLiteral("钉在最前(贴在你工具旁边一直显示)"));
    m_pin->setCheckable(true);
    m_pin->setFixedWidth(36);
    connect(m_pin, &QPushButton::clicked, this, &ProjectDirectorWindow::onPin);
    top->addWidget(m_pin);
    col->addLayout(top);

    m_advPanel = new QWidget;
    auto* adv = new QHBoxLayout(m_advPanel);
    adv->setContentsMargins(0, 0, 0, 0);
    m_worker = new QComboBox;
    m_worker->setAccessibleName(QStringLiteral("AI 工程师"));
    m_worker->setToolTip(QStringLiteral("你自己装的 AI 编程工具(Claude Code / Qwen Code…)——走你自己的 API/额度,不是我们的。总监只指挥它+独立检测它做出来的东西。"));
    for (const auto& [id, label] : kWorkers)
        m_worker->addItem(label, id);
    m_mode = new QComboBox;
    m_mode->setAccessibleName(QStringLiteral("模式"));
    for (const auto& [id, label] : kModes)
        m_mode->addItem(label, id);
    // Menus set by refreshProject are guarded, so only a user's choice reaches the director.
    connect(m_worker, &QComboBox::activated, this, [this](int i) {
        if (!m_syncingMenus)
            m_director->setWorker(m_worker->itemData(i).toString());
    });
    connect(m_mode, &QComboBox::activated, this, [this](int i) {
        if (!m_syncingMenus)
            m_director->setMode(m_mode->itemData(i).toString());
    });
    adv->addWidget(new QLabel(QStringLiteral("工程师:")));
    adv->addWidget(m_worker);
    adv->addWidget(new QLabel(QStringLiteral("模式:")));
    adv->addWidget(m_mode);
    adv->addStretch(1);
    m_advPanel->setVisible(false);
    col->addWidget(m_advPanel);

    m_chat = makeStack(m_chatArea);
    // One sheet for every bubble: a sheet per label would be parsed and applied for each.
    m_chatArea->widget()->setStyleSheet(QStringLiteral(
        "QLabel[bubble=\"user\"]{background:#d6ecff;color:#111;border-radius:10px;padding:8px;}"
        "QLabel[bubble=\"director\"]{background:#f1f1f1;color:#111;border-radius:10px;padding:8px;}"
        "QLabel[bubble=\"note\"]{color:#888;padding:4px;}"));
    col->addWidget(m_chatArea, 1);

    m_activity = new QLabel;
    m_activity->setTextFormat(Qt::PlainText);
    m_activity->setVisible(false);
    col->addWidget(m_activity);

    // Each bar has the texts of its two buttons and the director slots they call.
    struct BarDef {
        QString a, b;
        void (ProjectDirector::*onA)();
        void (ProjectDirector::*onB)();
    };
    // setBar indexes m_bars by int(bar), so entry i here must be the bar whose enum value is i.
    const BarDef defs[DirectorView::kBars] = {
        {QStringLiteral("开始做"), QStringLiteral("我改改"), &ProjectDirector::onConfirmStart, &ProjectDirector::onConfirmEdit},
        {QStringLiteral("就照这个做"), QStringLiteral("改改方案"), &ProjectDirector::onPlanGo, &ProjectDirector::onPlanEdit},
        {QStringLiteral("对,改成新的"), QStringLiteral("还是按原来的"), &ProjectDirector::onDriftConfirm, &ProjectDirector::onDriftCancel},
        {QStringLiteral("允许运行"), QStringLiteral("先别"), &ProjectDirector::onApprove, &ProjectDirector::onDeny},
        {QStringLiteral("怎么开通?"), QStringLiteral("我开通好了"), &ProjectDirector::onLoginHelp, &ProjectDirector::onLoginRetry},
    };
    for (int i = 0; i < DirectorView::kBars; ++i) {
        auto* card = new QFrame;
        card->setFrameShape(QFrame::StyledPanel);
        auto* h = new QHBoxLayout(card);
        m_barLabels[i] = plainLabel(QString());
        h->addWidget(m_barLabels[i], 1);
        auto* a = new QPushButton(defs[i].a);
        auto* b = new QPushButton(defs[i].b);
        connect(a, &QPushButton::clicked, m_director, defs[i].onA);
        connect(b, &QPushButton::clicked, m_director, defs[i].onB);
        h->addWidget(a);
        h->addWidget(b);
        card->setVisible(false);
        m_bars[i] = card;
        col->addWidget(card);
    }

    m_hint = new QLabel;
    m_hint->setTextFormat(Qt::PlainText);
    m_hint->setVisible(false);
    col->addWidget(m_hint);
    auto* inputRow = new QHBoxLayout;
    m_input = new QLineEdit;
    m_input->setAccessibleName(QStringLiteral("输入框"));
    m_input->setPlaceholderText(QStringLiteral("跟总监说你想做什么…"));
    connect(m_input, &QLineEdit::returnPressed, m_director, &ProjectDirector::onSend);
    m_send = new QPushButton(QStringLiteral("发送"));
    connect(m_send, &QPushButton::clicked, m_director, &ProjectDirector::onSend);
    m_mic = new QPushButton(QStringLiteral("语音"));
    connect(m_mic, &QPushButton::clicked, m_voice, &DirectorRecorder::toggle);
    connect(m_voice, &DirectorRecorder::buttonChanged, m_mic, [this](const QString& title, bool enabled) {
        m_mic->setText(title);
        m_mic->setEnabled(enabled);
    });
    // A recording tone shows red, a flash tone orange, and anything else the default colour. Empty
    // text hides the hint.
    connect(m_voice, &DirectorRecorder::labelChanged, m_hint, [this](const QString& text, DirectorRecorder::Tone tone) {
        m_hint->setStyleSheet(tone == DirectorRecorder::Tone::Recording ? QStringLiteral("color:#d93025;")
                              : tone == DirectorRecorder::Tone::Flash   ? QStringLiteral("color:#e07000;")
                                                                        : QString());
        m_hint->setText(text);
        m_hint->setVisible(!text.isEmpty());
    });
    // Spoken text joins whatever is typed already; the user sends it.
    connect(m_voice, &DirectorRecorder::textReady, m_input, [this](const QString& text) {
        m_input->setText(m_input->text() + text);
        m_input->setFocus();
        // end(false) moves the cursor after the text without selecting it, so typing continues at
        // the end.
        m_input->end(false);
    });
    inputRow->addWidget(m_input, 1);
    inputRow->addWidget(m_mic);
    inputRow->addWidget(m_send);
    col->addLayout(inputRow);
    return centre;
}

QWidget* ProjectDirectorWindow::buildRight()
{
    auto* right = new QWidget;
    right->setFixedWidth(312);
    auto* col = new QVBoxLayout(right);
    col->setContentsMargins(0, 0, 0, 0);
    m_tabs = new QTabWidget;
    // A list, not a stack of labels: an engine may print thousands of rows a second.
    m_feed = new QListWidget;
    m_feed->setAccessibleName(QStringLiteral("实时动态"));
    // One line per row (the whole text in its tooltip): rows of one height keep a long
    // feed cheap to lay out.
    m_feed->setUniformItemSizes(true);
    m_feed->setTextElideMode(Qt::ElideRight);
    m_feed->setSelectionMode(QAbstractItemView::NoSelection);
    m_feed->setFrameShape(QFrame::NoFrame);
    // The panel is made with the director and starts idle, using the director's current depth
    // setting.
    m_qaPanel = new QaPanel(*m_director);
    m_qaPanel->showIdle(m_director->qaDeep());
    m_tabs->addTab(m_feed, QStringLiteral("🖥 实时"));
    m_tabs->addTab(m_qaPanel, QStringLiteral("🩺 体检"));
    col->addWidget(m_tabs);
    return right;
}

void ProjectDirectorWindow::applyTheme(bool dark)
{
    DirectorTheme::apply(this, dark);
    // The button shows the theme a click would switch to.
    m_theme->setText(dark ? QStringLiteral("☀") : QStringLiteral("🌙"));
}

void ProjectDirectorWindow::onPin()
{
    m_pinned = !m_pinned;
    m_pin->setChecked(m_pinned);
    m_pin->setText(m_pinned ? QStringLiteral("📍") : QStringLiteral("📌"));
    m_pin->setStyleSheet(m_pinned ? QStringLiteral("color:#1a73e8;font-weight:bold;") : QString());
    // Changing the flag hides a shown window; it comes back where it was.
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, m_pinned);
    if (visible)
        QWidget::show();
    addBubble(Role::Director, m_pinned ? QStringLiteral("📌 钉好了——我现在浮在最前面,你切到 VSCode/终端/Codex 我也不会被挡住,改完直接看我这边。再点一下取消。")
                                       : QStringLiteral("取消钉住了,我回到普通窗口。"));
}

void ProjectDirectorWindow::setRightCollapsed(bool collapsed)
{
    m_rightCollapsed = collapsed;
    m_right->setVisible(!collapsed);
}

void ProjectDirectorWindow::addRow(QVBoxLayout* stack, QScrollArea* area, QWidget* row)
{
    // count() - 1 is the slot just above the trailing stretch.
    stack->insertWidget(stack->count() - 1, row);
    // One scroll for all the rows added in this turn.
    if (area->property("taviScrollQueued").toBool())
        return;
    // The flag lives on the scroll area. Many rows added in one turn trigger a single scroll to
    // the bottom on the next turn.
    area->setProperty("taviScrollQueued", true);
    QTimer::singleShot(0, area, [area] {
        area->setProperty("taviScrollQueued", false);
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    });
}

void ProjectDirectorWindow::clearStack(QVBoxLayout* stack)
{
    // Removes everything except the final stretch. Widgets are deleted later, because one of them
    // may be the sender of the signal being handled.
    while (stack->count() > 1) {
        QLayoutItem* item = stack->takeAt(0);
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
}

void ProjectDirectorWindow::reloadList()
{
    // Filling the list fires currentRowChanged, and the flag keeps those changes from reaching
    // selectProject.
    m_syncingMenus = true;
    m_list->clear();
    const auto& ps = m_director->projects();
    for (int i = 0; i < int(ps.size()); ++i) {
        const bool active = m_director->activeIndex() == i;
        // The filled dot marks the active project only while a run is going.
        const QString dot = active && m_director->running() ? QStringLiteral("● ") : QStringLiteral("○ ");
        auto* item = new QListWidgetItem(dot + ps[i].name);
        item->setToolTip(ps[i].path);
        item->setData(Qt::AccessibleTextRole, ps[i].name);
        m_list->addItem(item);
    }
    // value_or(-1) clears the selection when no project is active.
    m_list->setCurrentRow(m_director->activeIndex().value_or(-1));
    m_syncingMenus = false;
}

void ProjectDirectorWindow::refreshProject()
{
    DProject* p = m_director->activeProject();
    // With no active project, chat, feed, title and worker label are cleared, and the list still
    // reloads.
    if (!p) {
        clearChat();
        m_feed->clear();
        setWindowTitle(QStringLiteral("AI 帮我做项目"));
        m_title->setText(windowTitle());
        m_workerLabel->clear();
        reloadList();
        return;
    }
    const QString title = QStringLiteral("AI 帮我做项目 — ") + p->name + QStringLiteral(" · 工程师:")
        + (p->worker == QStringLiteral("qwen") ? QStringLiteral("Qwen") : QStringLiteral("Claude"));
    setWindowTitle(title);
    m_title->setText(title);
    m_syncingMenus = true;
    // findData returns -1 for an unknown stored id, and qMax turns that into the first entry.
    m_worker->setCurrentIndex(qMax(0, m_worker->findData(p->worker)));
    m_mode->setCurrentIndex(qMax(0, m_mode->findData(p->modeOrSemi())));
    m_syncingMenus = false;
    m_workerLabel->setText(m_worker->currentText());
    reloadList();
}

void ProjectDirectorWindow::clearChat()
{
    // Queued factories are dropped and replay mode ends, so a pending feeder turn finds nothing to
    // build.
    m_chatQueue.clear();
    m_chatFeeder.stop();
    m_replaying = false;
    clearStack(m_chat);
}

void ProjectDirectorWindow::addChatRow(std::function<QWidget*()> make)
{
    // During replay, new rows are queued behind the history so the order is kept.
    if (m_replaying) {
        m_chatQueue.push_back(std::move(make));
        return;
    }
    addRow(m_chat, m_chatArea, make());
}

// Takes up to kChatSlice factories from the back of the queue per turn. For example, 120 queued
// rows with a slice of 50 are built over three turns: 50, 50, then 20.
void ProjectDirectorWindow::feedChat()
{
    // Newest first, each slice above what is built: the end of the chat shows at once and
    // the older part fills in above it; rows said meanwhile are newer and go below.
    m_replaying = false;
    for (int i = 0; i < kChatSlice && !m_chatQueue.empty(); ++i) {
        auto make = std::move(m_chatQueue.back());
        m_chatQueue.pop_back();
        // Built newest first and each put at the top, so when the queue empties the rows stand in
        // the order they were queued.
        m_chat->insertWidget(0, make());
    }
    if (!m_chatQueue.empty())
        m_chatFeeder.start();
    // Scrolls after layout on the next turn, so the newest row stays in view while older ones
    // appear above it.
    QTimer::singleShot(0, m_chatArea, [area = m_chatArea] { area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum()); });
}

void ProjectDirectorWindow::resetForProject()
{
    clearChat();
    // The chat that follows is built a slice per turn, so a long one never holds up the window.
    m_replaying = true;
    m_chatFeeder.start();
    m_feed->clear();
    m_tabs->setCurrentIndex(0);
    setRightCollapsed(true);
}

bool ProjectDirectorWindow::eventFilter(QObject* watched, QEvent* event)
{
    // A selectable label keeps a text document that every layout of the chat asks again;
    // with hundreds of bubbles that is most of a frame. A bubble becomes selectable when
    // the pointer comes to it.
    if (event->type() == QEvent::Enter) {
        if (auto* label = qobject_cast<QLabel*>(watched); label && label->property("bubble").isValid()) {
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            // The filter is removed once the label is selectable, so each bubble is handled only
            // on its first hover.
            label->removeEventFilter(this);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ProjectDirectorWindow::addBubble(Role role, const QString& text)
{
    addChatRow([this, role, text] {
        auto* label = plainLabel(text);
        // Bubbles start without text interaction. eventFilter turns selection on when the pointer
        // first enters.
        label->setTextInteractionFlags(Qt::NoTextInteraction);
        label->installEventFilter(this);
        label->setMaximumWidth(520);
        // A wrapped label asks for little width; a bubble takes what its text needs, up to the cap.
        int widest = 0;
        for (const QString& line : text.split(QLatin1Char('\n')))
            widest = qMax(widest, label->fontMetrics().horizontalAdvance(line));
        // The minimum width is the widest line plus 24, capped at 420, within a maximum of 520. A
        // 300-pixel line gives 324, and a 500-pixel line gives 420.
        label->setMinimumWidth(qMin(widest + 24, 420));
        // The look comes from the chat's one style sheet, chosen by this property.
        static const char* const kinds[] = {"user", "director", "note"};
        // Indexed by int(role), so this array must follow the order of the Role enum.
        label->setProperty("bubble", QLatin1String(kinds[int(role)]));
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        switch (role) {
        case Role::User:
            h->addStretch(1);
            h->addWidget(label);
            break;
        case Role::Director:
            h->addWidget(label);
            h->addStretch(1);
            break;
        case Role::Note:
            h->addWidget(label, 1);
            break;
        }
        return row;
    });
}

void ProjectDirectorWindow::addFeedItem(const QString& text, const QColor& colour)
{
    auto* item = new QListWidgetItem(text);
    item->setToolTip(text);
    if (colour.isValid())
        item->setForeground(colour);
    // An invalid colour leaves the item in the list's default text colour.
    m_feed->addItem(item);
    // A live view: a chatty engine must not grow it without end.
    while (m_feed->count() > kFeedRows)
        delete m_feed->takeItem(0);
    m_feed->scrollToBottom();
}

void ProjectDirectorWindow::addFeedRow(const QString& text, bool warning)
{
    addFeedItem(text, warning ? QColor(0xc2, 0x54, 0x00) : QColor());
}

void ProjectDirectorWindow::addFeedNote(const QString& text)
{
    addFeedItem(text, QColor(0x88, 0x88, 0x88));
}

void ProjectDirectorWindow::setBar(Bar bar, bool visible, const QString& label)
{
    // The label text changes only when the bar is shown. Hiding keeps the previous text.
    if (visible)
        m_barLabels[int(bar)]->setText(label);
    m_bars[int(bar)]->setVisible(visible);
}

void ProjectDirectorWindow::setActivity(const ActivityStatus& status)
{
    m_activity->setVisible(!status.text.isEmpty());
    m_activity->setText(status.text);
    // An Accent tone shows blue, Orange shows orange, and any other tone grey. Empty text hides
    // the line.
    const char* colour = status.tone == ActivityStatus::Tone::Accent ? "#1a73e8"
        : status.tone == ActivityStatus::Tone::Orange               ? "#e07000"
                                                                    : "#777";
    m_activity->setStyleSheet(QStringLiteral("color:%1;").arg(QLatin1String(colour)));
}

void ProjectDirectorWindow::runningChanged(bool running)
{
    // While running, Stop replaces the check and pin buttons.
    m_stop->setVisible(running);
    m_check->setVisible(!running);
    m_pin->setVisible(!running);
    // A starting run opens the right side so the live feed is visible.
    if (running && m_rightCollapsed)
        setRightCollapsed(false);
    // When a run ends, the QA panel offers checking again with the current depth setting.
    if (!running && m_qaPanel)
        m_qaPanel->offerAgain(m_director->qaDeep());
    // Reloaded so the running dot beside the active project follows the new state.
    reloadList();
}

void ProjectDirectorWindow::setSendEnabled(bool enabled) { m_send->setEnabled(enabled); }
QString ProjectDirectorWindow::inputText() const { return m_input->text(); }
void ProjectDirectorWindow::setInputText(const QString& text) { m_input->setText(text); }
void ProjectDirectorWindow::focusInput() { m_input->setFocus(); }

void ProjectDirectorWindow::alert(const QString& text)
{
    // Opened with an empty second text.
    AlertDialog::open(this, text, QString());
}

void ProjectDirectorWindow::addOpenSiteButton(const QString& path)
{
    // Made through addChatRow, so it can be queued during replay like any bubble. The click passes
    // the path to onOpenSite, which checks it again.
    addChatRow([this, path] {
        auto* button = new QPushButton(QStringLiteral("🌐 打开网页"));
        button->setToolTip(path);
        connect(button, &QPushButton::clicked, this, [this, path] { m_director->onOpenSite(path); });
        return button;
    });
}

void ProjectDirectorWindow::setHint(const QString& text)
{
    // Clears any tone colour the recorder set earlier.
    m_hint->setStyleSheet(QString());
    m_hint->setText(text);
    m_hint->setVisible(!text.isEmpty());
}

void ProjectDirectorWindow::clearTests(const QString& heading)
{
    m_qaPanel->startReport(heading);
}

void ProjectDirectorWindow::addTestRow(const QString& text, int tone)
{
    m_qaPanel->addRow(text, tone);
}

void ProjectDirectorWindow::showQaIdle(bool deep)
{
    m_qaPanel->showIdle(deep);
}

void ProjectDirectorWindow::addQaProblem(const QString& text, QaReport::Colour border)
{
    m_qaPanel->addProblem(text, border);
}

void ProjectDirectorWindow::addQaSummary(const QaReport::Summary& summary, bool autoRetest)
{
    m_qaPanel->addSummary(summary, autoRetest);
}

void ProjectDirectorWindow::setTestTabTitle(const QString& title)
{
    // The index is looked up each time rather than assumed.
    m_tabs->setTabText(m_tabs->indexOf(m_qaPanel), title);
}

void ProjectDirectorWindow::chooseQaTarget(const QList<QaTarget>& targets)
{
    auto* menu = new QMenu(this);
    // Deleted on close and, through aboutToHide, after any hide. Each request builds a fresh menu.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // A click hides the menu without closing it, and an entry pressed through the
    // accessibility tree leaves it open; either way it would stay, its entries readable
    // beside the next menu's.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    connect(menu, &QMenu::triggered, menu, &QWidget::close);
    for (const QaTarget& t : targets) {
        // A separator is added only after at least one entry, so none is ever first.
        if (t.separatorBefore && !menu->isEmpty())
            menu->addSeparator();
        // An application named with "&" keeps it, rather than having it taken as a shortcut mark.
        menu->addAction(QString(t.title).replace(u'&', QStringLiteral("&&")), m_director, [this, t] {
            if (t.platform == QStringLiteral("mac"))
                m_director->pickDesktopApp(t);
            else
                m_director->pickPhoneApp(t);
        });
    }
    // popup() returns at once. The choice arrives later through the action's callback.
    menu->popup(QCursor::pos());
}

void ProjectDirectorWindow::showTestTab()
{
    setRightCollapsed(false);
    m_tabs->setCurrentIndex(1);
}

void ProjectDirectorWindow::chooseArchetype(const QList<QJsonObject>& archetypes)
{
    // Not a pop-up menu: Qt leaves pop-ups out of an application's accessibility tree,
    // so the choice is a row of buttons in the chat, each offered once.
    addChatRow([this, archetypes] {
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        for (const QJsonObject& a : archetypes) {
            const QString title = a.value(QStringLiteral("icon")).toString() + QLatin1Char(' ')
                + a.value(QStringLiteral("name")).toString(QStringLiteral("应用"));
            auto* b = new QPushButton(title);
            // Clicking any button disables every button in its row, so each offer can be answered
            // only once.
            connect(b, &QPushButton::clicked, this, [this, a, row] {
                for (QPushButton* other : row->findChildren<QPushButton*>())
                    other->setEnabled(false);
                m_director->beginDeliver(a);
            });
            h->addWidget(b);
        }
        h->addStretch(1);
        return row;
    });
}

// Refused while running. The advice box is skipped once the user has hidden it, and the hide
// setting is saved only when they go on to choose a folder.
void ProjectDirectorWindow::onAdd()
{
    if (m_director->running()) {
        alert(QStringLiteral("正在干活,等这件事做完再加项目哈。"));
        return;
    }
    if (defaults().boolOr(DirectorKeys::kAddTipHidden, false)) {
        openChooser();
        return;
    }
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("给这个项目单独建一个文件夹"));
    box->setText(QStringLiteral("给这个项目单独建一个文件夹"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(QStringLiteral(
        "建议每个项目用一个单独的空文件夹(下一步可以点「新建文件夹」现建一个)。\n\n"
        "为什么:\n• AI 会在文件夹里建很多文件,混在别的文件里又乱又容易误改\n• 一个项目一个文件夹,进度和方案都清清楚楚\n\n"
        "起名字注意:\n• 不要用中文和空格,比如 my-website、shop_app、demo1\n• 不要直接选桌面、文档、下载这些文件夹"));
    auto* go = box->addButton(QStringLiteral("知道了,去选文件夹"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    auto* hide = new QCheckBox(QStringLiteral("下次不再提示"));
    box->setCheckBox(hide);
    connect(box, &QMessageBox::finished, this, [this, box, go, hide] {
        if (box->clickedButton() != go)
            return;
        if (hide->isChecked())
            defaults().setValue(DirectorKeys::kAddTipHidden, true);
        openChooser();
    });
    box->open();
}

void ProjectDirectorWindow::openChooser()
{
    // Starts in the home folder and lets the user pick only folders. The chosen folder goes to
    // chooseFolder.
    auto* dialog = new QFileDialog(this, QStringLiteral("选择(或新建)一个放项目的文件夹"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("用这个文件夹"));
    dialog->setDirectory(Platform::get().paths().home());
    connect(dialog, &QFileDialog::fileSelected, this, &ProjectDirectorWindow::chooseFolder);
    dialog->open();
}

void ProjectDirectorWindow::chooseFolder(const QString& folder)
{
    // cleanPath normalises the choice so it compares equal to stored paths. A folder already in
    // the list goes straight to addProject without warnings.
    const QString path = QDir::cleanPath(folder);
    for (const DProject& p : m_director->projects()) {
        if (p.path == path) {
            m_director->addProject(path);
            return;
        }
    }
    // Warnings are based on the path and the home folder's private folders. If there are none, the
    // project is added at once. Otherwise the user must confirm.
    const QStringList warnings = FolderAdvice::warnings(path, FolderAdvice::privateFolders(Platform::get().paths().home()));
    if (warnings.isEmpty()) {
        m_director->addProject(path);
        return;
    }
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("这个文件夹可能不太合适"));
    box->setText(QStringLiteral("这个文件夹可能不太合适"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(warnings.join(QStringLiteral("\n\n")) + QStringLiteral("\n\n要不要返回重选?"));
    box->addButton(QStringLiteral("返回重选"), QMessageBox::RejectRole);
    auto* use = box->addButton(QStringLiteral("我知道,仍要用"), QMessageBox::AcceptRole);
    connect(box, &QMessageBox::finished, this, [this, box, use, path] {
        if (box->clickedButton() == use)
            m_director->addProject(path);
    });
    box->open();
}

void ProjectDirectorWindow::onRemove()
{
    if (m_director->running()) {
        alert(QStringLiteral("正在干活,等这件事做完再删项目哈。"));
        return;
    }
    // The row is captured when asking, and removal uses that row once the user confirms.
    const int row = m_list->currentRow();
    if (row < 0 || row >= int(m_director->projects().size()))
        return;
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setText(QStringLiteral("从列表删除「") + m_director->projects()[row].name + QStringLiteral("」?"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(QStringLiteral("只从这里移除,不会删你电脑上的文件夹。"));
    auto* yes = box->addButton(QStringLiteral("移除"), QMessageBox::DestructiveRole);
    box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    connect(box, &QMessageBox::finished, this, [this, box, yes, row] {
        if (box->clickedButton() == yes)
            m_director->removeProject(row);
    });
    box->open();
}

void ProjectDirectorWindow::closeEvent(QCloseEvent* e)
{
    // Watching and runs are stopped, and recording is cancelled, before the close is accepted. The
    // window object itself stays in g_window for the next show().
    m_director->onWindowClosed();
    m_voice->cancel();
    e->accept();
}
