/*
 * Builds and drives the quick-reply editor: a window with an input field, the reorderable table
 * and action buttons, over a working copy m_items that each edit changes locally. load and save
 * run the service request on a background thread and pass the result back to the main thread
 * through a QPointer, so a reply that arrives after the editor is gone is dropped. Three flags
 * govern what is allowed: m_loaded, m_busy and m_dirty. applyEditable turns editable() into
 * enabled controls after each change. reload pushes m_items into the model, and only a successful
 * save replaces m_items with the returned list and calls the saved callback.
 */
#include "QuickReplyWindow.h"

#include "QuickReplyEditDialog.h"
#include "QuickReplyModel.h"
#include "QuickReplyOrder.h"
#include "QuickReplyTable.h"
#include "core/Dispatch.h"
#include "core/Log.h"
#include "engines/Backend.h"
#include "engines/LocalMode.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWidget>

namespace {
const QString kListPath = QStringLiteral("/api/quick_replies");
const QString kSavePath = QStringLiteral("/api/quick_replies/save");

QFont sized(QFont f, int pixelSize, bool bold = false)
{
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}
} // namespace

// A guarded pointer, so it becomes null by itself when the editor is deleted along with its
// window.
QPointer<QuickReplyWindow> QuickReplyWindow::s_shared;

QuickReplyWindow* QuickReplyWindow::shared()
{
    return s_shared;
}

QuickReplyWindow* QuickReplyWindow::show(std::function<void()> onSaved)
{
    const bool fresh = !s_shared;
    // When an editor already exists, the callback passed in this call is discarded.
    if (fresh)
        s_shared = new QuickReplyWindow(std::move(onSaved));
    QuickReplyWindow* editor = s_shared;
    // Reopening must not throw away edits the user has not saved yet.
    if (fresh || (!editor->m_busy && !editor->m_dirty))
        editor->load();
    editor->m_window->show();
    editor->m_window->raise();
    editor->m_window->activateWindow();
    return editor;
}

QuickReplyWindow::QuickReplyWindow(std::function<void()> onSaved) : m_onSaved(std::move(onSaved))
{
    buildWindow();
    // The editor goes with its window.
    setParent(m_window);
}

void QuickReplyWindow::buildWindow()
{
    // The window has no parent and deletes itself on close; this editor becomes its child in the
    // constructor, so it goes with it.
    auto* w = new QWidget(nullptr, Qt::Window);
    m_window = w;
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setWindowTitle(QStringLiteral("常用语"));
    w->resize(kWidth, kHeight);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect avail = screen->availableGeometry();
        // Centred in the primary screen's available area. For example, 1920x1040 available gives a
        // top-left of (690, 230).
        w->move(avail.x() + (avail.width() - kWidth) / 2, avail.y() + (avail.height() - kHeight) / 2);
    }

    auto* stack = new QVBoxLayout(w);
    stack->setContentsMargins(18, 18, 18, 16);
    stack->setSpacing(10);

    auto* title = new QLabel(QStringLiteral("常用语"), w);
    title->setTextFormat(Qt::PlainText);
    title->setFont(sized(w->font(), 20, true));
    stack->addWidget(title);

    const QString where = LocalMode::active() ? QStringLiteral("本机模式下只存在这台电脑上") : QStringLiteral("存在云端、登录即用");
    auto* explain = new QLabel(QStringLiteral("常用回复短语存这里,") + where + QStringLiteral("。拖动可排序;双击可改字。\n"
                                              "前 10 条对应数字热键:按住「常用语热键」再按 1-9 / 0,对应短语直接打进输入框。"),
                               w);
    explain->setTextFormat(Qt::PlainText);
    explain->setWordWrap(true);
    explain->setFont(sized(w->font(), 12));
    explain->setForegroundRole(QPalette::PlaceholderText);
    stack->addWidget(explain);

    auto* inputRow = new QHBoxLayout;
    m_inputField = new QLineEdit(w);
    m_inputField->setPlaceholderText(QStringLiteral("输入一条常用语,如:好的,马上处理 ✅"));
    m_inputField->setAccessibleName(m_inputField->placeholderText());
    m_addButton = new QPushButton(QStringLiteral("＋ 添加"), w);
    m_addButton->setAutoDefault(false);
    inputRow->addWidget(m_inputField, 1);
    inputRow->addWidget(m_addButton);
    stack->addLayout(inputRow);

    m_table = new QuickReplyTable(w);
    // The table parents the model, so both are destroyed with the window.
    m_model = new QuickReplyModel(m_table);
    m_table->setModel(m_model);
    m_table->setMinimumHeight(320);
    stack->addWidget(m_table, 1);

    auto* buttonRow = new QHBoxLayout;
    m_deleteButton = new QPushButton(QStringLiteral("－ 删除选中"), w);
    m_reloadButton = new QPushButton(QStringLiteral("重新加载"), w);
    m_saveButton = new QPushButton(QStringLiteral("保存"), w);
    for (QPushButton* b : {m_deleteButton, m_reloadButton, m_saveButton})
        b->setAutoDefault(false);
    m_reloadButton->hide();
    buttonRow->addWidget(m_deleteButton);
    buttonRow->addWidget(m_reloadButton);
    buttonRow->addStretch(1);
    buttonRow->addWidget(m_saveButton);
    stack->addLayout(buttonRow);

    m_status = new QLabel(w);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setFont(sized(w->font(), 12));
    stack->addWidget(m_status);

    connect(m_addButton, &QPushButton::clicked, this, &QuickReplyWindow::addFromInput);
    connect(m_deleteButton, &QPushButton::clicked, this, &QuickReplyWindow::deleteSelected);
    connect(m_saveButton, &QPushButton::clicked, this, &QuickReplyWindow::save);
    connect(m_reloadButton, &QPushButton::clicked, this, &QuickReplyWindow::load);
    connect(m_table, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid())
            editRow(index.row());
    });
    connect(m_table, &QuickReplyTable::moveRequested, this, &QuickReplyWindow::moveRow);
    // Return saves, as the window's default button; in the input field with text it adds.
    for (int key : {Qt::Key_Return, Qt::Key_Enter})
        connect(new QShortcut(QKeySequence(key), w), &QShortcut::activated, this, &QuickReplyWindow::returnPressed);
    // A widget shortcut fires only while the table has focus, so Delete in the input field edits
    // text rather than removing a row.
    auto* del = new QShortcut(QKeySequence::Delete, m_table, nullptr, nullptr, Qt::WidgetShortcut);
    connect(del, &QShortcut::activated, this, &QuickReplyWindow::deleteSelected);

    // The list keeps its 320 points, so the window stops shrinking before anything is cut off.
    w->setMinimumSize(QSize(460, 420).expandedTo(stack->totalMinimumSize()));
    // The editor starts read-only, because nothing is loaded yet.
    applyEditable();
}

void QuickReplyWindow::returnPressed()
{
    // Return adds only when the field has focus and holds more than white space. Otherwise it
    // saves, and save does nothing while the editor is not editable.
    if (m_inputField->hasFocus() && !QuickReplyOrder::cleanPhrase(m_inputField->text()).isEmpty())
        addFromInput();
    else
        save();
}

void QuickReplyWindow::setStatus(const QString& text, Tone tone)
{
    m_status->setText(text);
    // Each call starts from the window palette, so a Plain tone returns the label to the normal
    // text colour.
    QPalette pal = m_window->palette();
    if (tone == Tone::Success)
        pal.setColor(QPalette::WindowText, QColor(0x1f, 0x9d, 0x3a));
    else if (tone == Tone::Failure)
        pal.setColor(QPalette::WindowText, QColor(0xd7, 0x26, 0x1e));
    m_status->setPalette(pal);
}

void QuickReplyWindow::applyEditable()
{
    const bool on = editable();
    for (QWidget* w : {static_cast<QWidget*>(m_inputField), static_cast<QWidget*>(m_addButton),
                       static_cast<QWidget*>(m_deleteButton), static_cast<QWidget*>(m_saveButton)})
        w->setEnabled(on);
    m_table->setMovesEnabled(on);
    // Reload is offered only when no load has succeeded and none is running.
    m_reloadButton->setVisible(!m_loaded && !m_busy);
}

void QuickReplyWindow::reload(int selectRow)
{
    // The whole list is handed to the model; selectRow picks a row to select afterwards, or -1 for
    // none.
    m_model->setPhrases(m_items);
    if (selectRow >= 0)
        m_table->selectRow(selectRow);
}

void QuickReplyWindow::load()
{
    // Only one request runs at a time: a load during a load or save is dropped.
    if (m_busy)
        return;
    m_busy = true;
    setStatus(QStringLiteral("加载中…"));
    applyEditable();
    // The guarded pointer lets the reply detect that the editor is gone before touching it.
    QPointer<QuickReplyWindow> self(this);
    onBackground([self] {
        const std::optional<QStringList> list = Backend::quickReplyTry(kListPath, "GET");
        onMain([self, list] {
            if (self)
                self->loaded(list);
        });
    });
}

void QuickReplyWindow::loaded(const std::optional<QStringList>& list)
{
    m_busy = false;
    if (list) {
        m_loaded = true;
        // A successful load replaces the working copy, unsaved edits included.
        m_dirty = false;
        m_items = *list;
        reload();
        Log::i(QStringLiteral("QR 加载 %1 条").arg(m_items.size()));
        // An empty status string clears any earlier message.
        setStatus(m_items.isEmpty() ? QStringLiteral("还没有常用语,上面加几条") : QString());
    } else if (m_loaded) {
        // The list on screen came from the service earlier; keep it.
        Log::i(QStringLiteral("QR 刷新失败,保留已读到的列表"));
        setStatus(QStringLiteral("刷新失败,下面是上次读到的列表"), Tone::Failure);
    } else {
        Log::i(QStringLiteral("QR 加载失败,编辑器保持只读"));
        setStatus(QStringLiteral("加载失败,请检查网络后点「重新加载」"), Tone::Failure);
    }
    applyEditable();
}

void QuickReplyWindow::addFromInput()
{
    if (!editable())
        return;
    const QString text = QuickReplyOrder::cleanPhrase(m_inputField->text());
    if (text.isEmpty())
        return;
    m_items.append(text);
    m_inputField->clear();
    m_dirty = true;
    // The new phrase goes last and is selected and scrolled into view.
    reload(int(m_items.size()) - 1);
    setStatus(QStringLiteral("已加入列表(记得点保存)"));
}

void QuickReplyWindow::deleteSelected()
{
    if (!editable())
        return;
    const int row = m_table->selectedRow();
    // The table's row is also checked against m_items, so a row the list does not hold is refused.
    if (row < 0 || row >= m_items.size()) {
        setStatus(QStringLiteral("先选中一条"));
        return;
    }
    m_items.removeAt(row);
    m_dirty = true;
    reload();
    setStatus(QStringLiteral("已删除(记得点保存)"));
}

void QuickReplyWindow::editRow(int row)
{
    if (!editable() || row < 0 || row >= m_items.size())
        return;
    // The text at open time is kept, so a list that changed before the dialog is accepted can be
    // detected.
    const QString before = m_items.at(row);
    auto* dialog = new QuickReplyEditDialog(before, m_window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QuickReplyWindow> self(this);
    // The dialog deletes itself on close, so the guard checks that it still exists before its
    // field is read.
    QPointer<QuickReplyEditDialog> guard(dialog);
    connect(dialog, &QDialog::accepted, this, [self, guard, row, before] {
        if (self && guard)
            self->finishEdit(row, before, guard->field()->text());
    });
    // open() makes the dialog window-modal and returns at once; the edit completes in the accepted
    // handler.
    dialog->open();
}

void QuickReplyWindow::finishEdit(int row, const QString& before, const QString& typed)
{
    const QString text = QuickReplyOrder::cleanPhrase(typed);
    // An edit cleared to nothing does not delete the phrase; the edit is simply dropped.
    if (text.isEmpty())
        return;
    // The list may have changed while the question was open (a load or save finished).
    if (!editable() || row < 0 || row >= m_items.size() || m_items.at(row) != before) {
        Log::i(QStringLiteral("QR 编辑作废: 列表已变 row=%1").arg(row));
        setStatus(QStringLiteral("列表已变,这次修改没有生效,请重新双击"), Tone::Failure);
        return;
    }
    m_items[row] = text;
    m_dirty = true;
    reload(row);
    setStatus(QStringLiteral("已修改(记得点保存)"));
}

bool QuickReplyWindow::moveRow(int from, int gap)
{
    const int count = int(m_items.size());
    if (!editable() || from < 0 || from >= count || gap < 0 || gap > count)
        return false;
    // For items a,b,c,d,e, moving row 1 into gap 4 gives to = 3, so b is removed and inserted at
    // 3: a,c,d,b,e.
    const int to = QuickReplyOrder::moveDestination(from, gap);
    // A row dropped into either gap next to itself keeps its place, and the dirty flag is left
    // unchanged.
    if (to != from) {
        m_items.move(from, to);
        m_dirty = true;
    }
    reload(to);
    setStatus(QStringLiteral("顺序已变(记得点保存)"));
    return true;
}

void QuickReplyWindow::save()
{
    if (!editable())
        return;
    // Phrases are cleaned again and empty ones dropped for sending; m_items itself stays unchanged
    // until the reply arrives.
    const QStringList toSend = QuickReplyOrder::cleanForSave(m_items);
    m_busy = true;
    setStatus(QStringLiteral("保存中…"));
    applyEditable();
    QPointer<QuickReplyWindow> self(this);
    onBackground([self, toSend] {
        const std::optional<QStringList> list =
            Backend::quickReplyTry(kSavePath, "POST", QJsonObject{{"items", QJsonArray::fromStringList(toSend)}});
        onMain([self, list] {
            if (self)
                self->saved(list);
        });
    });
}

void QuickReplyWindow::saved(const std::optional<QStringList>& list)
{
    m_busy = false;
    if (!list) {
        // The working copy stays as it is, so nothing typed is lost and saving can be retried.
        Log::i(QStringLiteral("QR 保存失败,保留 %1 条未保存的列表").arg(m_items.size()));
        setStatus(QStringLiteral("保存失败,列表还在,请检查网络后再点保存"), Tone::Failure);
        applyEditable();
        return;
    }
    // The returned list becomes the working copy, and the dirty flag is cleared.
    m_items = *list;
    m_dirty = false;
    reload();
    Log::i(QStringLiteral("QR 保存 %1 条").arg(m_items.size()));
    setStatus(QStringLiteral("已保存 ✓(共 %1 条)").arg(m_items.size()), Tone::Success);
    applyEditable();
    // The callback runs last, after the editor already shows the saved state.
    if (m_onSaved)
        m_onSaved();
}
