// The history tab: every entry, newest first, with copy, correction, export, import and
// clearing; and the correction card, which the dashboard uses too.
#include "HomeWindow.h"

#include "ClampedLabel.h"
#include "ClosureButton.h"
#include "CorrectionField.h"
#include "HomeCard.h"
#include "HomeStyle.h"

#include "core/Dispatch.h"
#include "core/Log.h"
#include "platform/Platform.h"
#include "userdata/Feedback.h"
#include "userdata/Store.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// The default file name offered by the export dialog; kJsonFilter limits both the export and
// import dialogs to .json files.
const QString kBackupName = QStringLiteral("音豆历史备份.json");
const QString kJsonFilter = QStringLiteral("JSON (*.json)");

// A file dialog that does not block: onChosen runs with the path once the user confirms.
void chooseFile(QWidget* parent, bool save, std::function<void(const QString&)> onChosen)
{
    auto* dialog = new QFileDialog(parent, save ? QStringLiteral("导出历史") : QStringLiteral("导入历史"));
    // open() returns at once, so the dialog outlives this function; WA_DeleteOnClose frees it when
    // it closes, because no one else keeps the pointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setNameFilter(kJsonFilter);
    dialog->setDirectory(QDir::homePath());
    if (save) {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setDefaultSuffix(QStringLiteral("json"));
        dialog->selectFile(kBackupName);
    } else {
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
    }
    // The connection's context is parent: if parent is destroyed first, the connection goes and
    // onChosen never runs. An empty path is ignored.
    QObject::connect(dialog, &QFileDialog::fileSelected, parent, [onChosen](const QString& path) {
        if (!path.isEmpty())
            onChosen(path);
    });
    dialog->open();
}

// Builds a ClampedLabel limited to maxLines lines at the given font size, in parent's font.
ClampedLabel* wrapping(const QString& text, qreal size, int maxLines, QWidget* parent)
{
    auto* l = new ClampedLabel(text, maxLines, 420, parent);
    l->setFont(HomeStyle::font(parent, size));
    return l;
}
} // namespace

QWidget* HomeWindow::buildHistory()
{
    auto* root = new QWidget;
    auto* box = new QVBoxLayout(root);
    box->setContentsMargins(28 - HomeCard::kShadow, 24, 28 - HomeCard::kShadow, 24);
    box->setSpacing(0);

    auto* header = new QHBoxLayout;
    HomeCard::alignLayout(header);
    header->setSpacing(10);
    header->addWidget(HomeStyle::label(QStringLiteral("历史记录"), 22, root, QFont::Bold), 0, Qt::AlignVCenter);
    header->addStretch(1);
    QLabel* status = HomeStyle::label(QString(), 12, root, QFont::Medium);
    HomeStyle::setTextColor(status, HomeStyle::green());
    // Kept so setStatus can write into this label while the history tab is shown.
    m_historyStatus = status;
    applyPendingStatus(status);
    header->addWidget(status, 0, Qt::AlignVCenter);
    QPointer<HomeWindow> self(this);
    // The lambda captures by reference, which is valid only while this function runs, where every
    // call is made. Each button captures its own copies of self and the member function fn.
    auto action = [&](const QString& title, void (HomeWindow::*fn)()) {
        auto* b = new ClosureButton(title, [self, fn] { if (self) (self->*fn)(); }, root);
        b->setFont(HomeStyle::font(root, 12));
        b->setAutoDefault(false);
        header->addWidget(b, 0, Qt::AlignVCenter);
    };
    action(QStringLiteral("导出"), &HomeWindow::exportHistory);
    action(QStringLiteral("导入"), &HomeWindow::importHistory);
    action(QStringLiteral("清空历史"), &HomeWindow::clearHistory);
    box->addLayout(header);
    box->addSpacing(4);
    ClampedLabel* privacy = wrapping(QStringLiteral("🔒 历史只保存在你这台电脑上，绝不上传服务器——你说的内容只有你自己看得到，"
                                              "最大限度保护你的隐私。换设备时用右上角「导出 / 导入」迁移即可。"),
                               12, 2, root);
    HomeStyle::setTextColor(privacy, HomeStyle::secondary());
    box->addLayout(HomeCard::aligned(privacy));
    box->addSpacing(12);

    auto* doc = new QWidget;
    auto* list = new QVBoxLayout(doc);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(10 - 2 * HomeCard::kShadow);
    const QList<Entry> entries = Store::all();
    const qsizetype total = entries.size();
    // m_historyLimit caps the page. For example, with 100 entries and a limit of 60, shown is 60,
    // i runs from 99 down to 40, and the page lists those entries from the end of Store::all
    // backwards.
    const qsizetype shown = qMin<qsizetype>(total, m_historyLimit);
    if (total == 0) {
        QLabel* none = HomeStyle::label(QStringLiteral("还没有记录。按热键说一句、填入一次，就会出现在这里。"), 13, doc);
        HomeStyle::setTextColor(none, HomeStyle::tertiary());
        list->addLayout(HomeCard::aligned(none));
    }
    // The first screenful now; the rest a few at a time from the event loop, so a page of
    // sixty cards never holds the main thread for long.
    QList<Entry> page;
    for (qsizetype i = total - 1; i >= total - shown; --i)
        page << entries[i];
    // Only the first kRowsAtOnce rows are built now, or all of them when the page is shorter than
    // that.
    int now = qMin(int(page.size()), kRowsAtOnce);
    // The card being corrected is built at once, so it can take the focus.
    for (int i = now; i < page.size() && m_editingEntryT; ++i)
        if (page[i].t == *m_editingEntryT)
            now = i + 1;
    for (int i = 0; i < now; ++i)
        list->addWidget(historyRow(page[i]));
    m_rowsPending = false;
    // Bumping the generation makes batches still queued from an earlier build stop when they next
    // run.
    ++m_rowsGeneration;
    if (shown < total) {
        // The label reports shown and total; for example, "已显示 60 / 共 100 条".
        auto* more = new ClosureButton(QStringLiteral("显示更多（已显示 %1 / 共 %2 条）").arg(shown).arg(total),
                                       [self] { if (self) self->showMore(); }, doc);
        more->setAutoDefault(false);
        list->addLayout(HomeCard::aligned(more, Qt::AlignLeft));
    }
    // Later batches use insertWidget at index i, which equals the row's place in page, since rows
    // 0 to from−1 already hold those slots. So they land ahead of the "more" button and this
    // stretch.
    list->addStretch(1);
    if (page.size() > now) {
        m_rowsPending = true;
        addHistoryRows(doc, list, page, now, m_rowsGeneration);
    }

    // The header and privacy note stay fixed; only the list scrolls, and it takes all the
    // remaining height.
    box->addWidget(HomeStyle::scroller(doc, root), 1);
    root->setAccessibleName(QStringLiteral("历史记录"));
    return root;
}

// Each call posts one batch to the main loop. A batch builds up to kRowsPerTurn rows and then
// posts the next one, so events are handled between batches. m_rowsPending stays true until the
// last batch runs or doc is gone.
void HomeWindow::addHistoryRows(QPointer<QWidget> doc, QVBoxLayout* list, QList<Entry> page, int from, int generation)
{
    QPointer<HomeWindow> self(this);
    onMain([self, doc, list, page = std::move(page), from, generation] {
        // A newer build owns the list now, or this one is gone with its tab.
        if (!self || generation != self->m_rowsGeneration)
            return;
        // doc is gone but no newer build has started, so nothing else will clear the pending flag.
        if (!doc) {
            self->m_rowsPending = false;
            return;
        }
        const int to = qMin(int(page.size()), from + kRowsPerTurn);
        for (int i = from; i < to; ++i) {
            QWidget* row = self->historyRow(page[i]);
            list->insertWidget(i, row);
            row->show();
        }
        if (to < page.size())
            self->addHistoryRows(doc, list, page, to, generation);
        else
            self->m_rowsPending = false;
    });
}

QWidget* HomeWindow::historyRow(const Entry& e)
{
    // A row whose timestamp matches the entry under correction is drawn as the editing card
    // instead.
    if (m_editingEntryT && *m_editingEntryT == e.t)
        return editingCard(e, Tab::history);
    auto* card = new HomeCard(QMargins(14, 10, 14, 10));
    card->setMinimumPanelWidth(200);
    auto* box = new QVBoxLayout(card);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(3);
    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    QLabel* when = HomeStyle::label(relativeTime(e.t), 11, card);
    HomeStyle::setTextColor(when, HomeStyle::tertiary());
    top->addWidget(when, 0, Qt::AlignVCenter);
    top->addStretch(1);
    QPointer<HomeWindow> self(this);
    const Entry entry = e;
    // Unlike the dashboard row, this copy button reports through the tab's status label, not its
    // own title.
    auto* copy = new ClosureButton(QStringLiteral("📋复制"), [self, entry] {
        if (!self)
            return;
        if (self->copyText(entry.text))
            self->setStatus(QStringLiteral("已复制到剪贴板 ✓"), Tone::success);
        else
            self->setStatus(QStringLiteral("复制失败"), Tone::failure);
    }, card);
    auto* fix = new ClosureButton(QStringLiteral("✏️改正"), [self, entry] { if (self) self->enterEdit(entry, Tab::history); }, card);
    for (ClosureButton* b : {copy, fix}) {
        HomeStyle::makeBorderless(b, HomeStyle::accent());
        b->setFont(HomeStyle::font(card, 11));
        b->setAutoDefault(false);
        // Inline, as wide as the title: a push button's usual minimum is too wide here.
        b->setFixedWidth(QFontMetrics(b->font()).horizontalAdvance(b->text()) + 14);
        top->addWidget(b, 0, Qt::AlignVCenter);
    }
    box->addLayout(top);
    // The text is capped at three lines at 14 points.
    ClampedLabel* text = wrapping(e.text, 14, 3, card);
    box->addWidget(text);
    return card;
}

// Builds the correction editor. Ctrl+Enter in the field and the save button both end up in
// saveEdit, and the cancel button ends up in cancelEdit; each is told which tab to rebuild.
QWidget* HomeWindow::editingCard(const Entry& e, Tab tab)
{
    auto* card = new HomeCard(QMargins(14, 10, 14, 10));
    card->setMinimumPanelWidth(200);
    auto* box = new QVBoxLayout(card);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(6);
    QLabel* when = HomeStyle::label(relativeTime(e.t), 11, card);
    HomeStyle::setTextColor(when, HomeStyle::tertiary());
    box->addWidget(when);
    auto* field = new CorrectionField(e.text, card);
    field->setFont(HomeStyle::font(card, 14));
    // Text inset of 4 × 6: the document's own margin, and two more at the sides.
    field->document()->setDocumentMargin(4);
    field->setContentsMargins(2, 0, 2, 0);
    field->setMinimumHeight(90);
    field->setMaximumHeight(150);
    field->setAccessibleName(QStringLiteral("改正内容"));
    // Each new editing card replaces this pointer; saveEdit reads the corrected text through it.
    m_editingField = field;
    box->addWidget(field);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    QLabel* hint = HomeStyle::label(QStringLiteral("把识别错的改对，Ctrl+↩ 保存"), 11, card);
    HomeStyle::setTextColor(hint, HomeStyle::tertiary());
    row->addWidget(hint);
    row->addStretch(1);
    QPointer<HomeWindow> self(this);
    auto* cancel = new ClosureButton(QStringLiteral("取消"), [self, tab] { if (self) self->cancelEdit(tab); }, card);
    auto* save = new ClosureButton(QStringLiteral("保存改正"), [self, tab] { if (self) self->saveEdit(tab); }, card);
    for (ClosureButton* b : {cancel, save}) {
        b->setAutoDefault(false);
        row->addWidget(b);
    }
    QPointer<ClosureButton> saveRef(save);
    // onSave fires the save button, so both ways of saving take one path. The QPointer makes a
    // call after the card is gone do nothing.
    field->onSave = [saveRef] {
        if (saveRef)
            saveRef->fire();
    };
    box->addLayout(row);
    return card;
}

void HomeWindow::saveEdit(Tab tab)
{
    if (!m_editingEntryT)
        return;
    // If the field is gone, the text is empty, and an empty or whitespace-only correction is
    // handled as a cancel, leaving the entry unchanged.
    const QString text = m_editingField ? m_editingField->toPlainText().trimmed() : QString();
    if (text.isEmpty()) {
        cancelEdit(tab);
        return;
    }
    const double t = *m_editingEntryT;
    // Editing mode is cleared before select(tab), so the rebuilt page draws the entry as a normal
    // row and not as the editor.
    m_editingEntryT.reset();
    const std::optional<QString> previous = Store::correct(t, text);
    // The page is rebuilt before setStatus is called, so the status reaches the new page's label.
    select(tab);
    if (!previous) {
        // Dropped by the history limit, cleared, or another account's: nothing to rewrite.
        Log::i(QStringLiteral("HOME 改正的记录已不在历史里 t=%1").arg(t, 0, 'f', 3));
        setStatus(QStringLiteral("这条记录已不在历史里，改正未保存"), Tone::failure);
        return;
    }
    // Feedback is given the old and the new text, only after Store has accepted the correction.
    Feedback::correction(*previous, text, QStringLiteral("edit"));
    setStatus(QStringLiteral("已改正 ✓"), Tone::success);
}

void HomeWindow::cancelEdit(Tab tab)
{
    // With no entry under edit, the rebuild draws every row normally.
    m_editingEntryT.reset();
    select(tab);
}

void HomeWindow::showMore()
{
    // The larger limit stays in the member, so later rebuilds of the history tab keep showing that
    // many entries.
    m_historyLimit += kHistoryPage;
    select(Tab::history);
}

bool HomeWindow::copyText(const QString& text)
{
    // Returns whether the pasteboard accepted the text; a failure is also logged.
    if (Platform::get().pasteboard().setText(text))
        return true;
    Log::i(QStringLiteral("HOME 复制失败: 剪贴板没有接受"));
    return false;
}

void HomeWindow::setStatus(const QString& text, Tone tone)
{
    // If a rebuild is queued, the status waits in m_pendingStatus, and the new page's
    // applyPendingStatus shows it.
    m_pendingStatus = text;
    m_pendingTone = tone;
    if (m_rebuildQueued)
        return;
    // The labels are held through QPointer, so data() is null once a label has been deleted; any
    // tab other than home or history gets nullptr, and the status is not shown.
    applyPendingStatus(m_tab == Tab::home ? m_homeStatus.data() : m_tab == Tab::history ? m_historyStatus.data() : nullptr);
    // Not shown now (another tab is up): it would be stale by the time that tab returns.
    m_pendingStatus.clear();
}

void HomeWindow::applyPendingStatus(QLabel* label)
{
    if (!label || m_pendingStatus.isEmpty())
        return;
    // Success maps to green and failure to red; any other tone, such as hint, maps to orange.
    const QColor color = m_pendingTone == Tone::success ? HomeStyle::green()
        : m_pendingTone == Tone::failure                ? HomeStyle::red()
                                                        : HomeStyle::orange();
    HomeStyle::setTextColor(label, color);
    label->setText(m_pendingStatus);
    // Cleared once shown, so a later rebuild does not show the same status again.
    m_pendingStatus.clear();
}

void HomeWindow::exportHistory()
{
    const QList<Entry> entries = Store::all();
    // An empty history and a failed encode both lead to the same "nothing to export" hint.
    const std::optional<QByteArray> data = entries.isEmpty() ? std::nullopt : Store::encode(entries);
    if (!data) {
        setStatus(QStringLiteral("暂无历史可导出"), Tone::hint);
        return;
    }
    QPointer<HomeWindow> self(this);
    const QByteArray document = *data;
    chooseFile(this, true, [self, document](const QString& path) {
        // The file is written off the main thread, and the result is posted back to the main
        // thread. The window may be gone by then, which the QPointer check covers.
        onBackground([self, document, path] {
            QString why;
            const bool ok = Store::writeBackup(path, document, &why);
            if (!ok)
                Log::i(QStringLiteral("HOME 导出失败 %1: %2").arg(path, why));
            onMain([self, ok] {
                if (self)
                    self->setStatus(ok ? QStringLiteral("已导出 ✓") : QStringLiteral("导出失败"),
                                    ok ? Tone::success : Tone::failure);
            });
        });
    });
}

void HomeWindow::importHistory()
{
    QPointer<HomeWindow> self(this);
    chooseFile(this, false, [self](const QString& path) {
        // Reading, parsing and ordering a large file all happen here; the window only
        // merges what can still fit.
        onBackground([self, path] {
            const Store::BackupRead r = Store::readBackup(path);
            QString text;
            std::optional<QList<Entry>> entries;
            // Only a successful read goes on to decode; too-large and unreadable files get their
            // own messages.
            if (r.status == Store::BackupRead::Status::TooLarge) {
                text = QStringLiteral("文件太大（超过 64 MB），不是历史备份");
            } else if (r.status == Store::BackupRead::Status::Unreadable) {
                text = QStringLiteral("读取失败");
            } else {
                QString why;
                entries = Store::decode(r.data, &why);
                if (entries)
                    std::stable_sort(entries->begin(), entries->end(), [](const Entry& a, const Entry& b) { return a.t < b.t; });
                else
                    text = QStringLiteral("文件格式不对");
                if (!entries)
                    Log::i(QStringLiteral("HOME 导入文件不是历史备份 %1: %2").arg(path, why));
            }
            // Any read status other than Ok is logged with its reason, in addition to the message
            // shown.
            if (r.status != Store::BackupRead::Status::Ok)
                Log::i(QStringLiteral("HOME 导入文件读取失败 %1: %2").arg(path, r.why));
            onMain([self, text, entries] {
                if (self)
                    self->imported(text, entries);
            });
        });
    });
}

// When entries is empty, the failure text passed in is shown as it is. Otherwise importEntries
// merges the entries, and the count it returns goes into the success message.
void HomeWindow::imported(const QString& failure, const std::optional<QList<Entry>>& entries)
{
    Tone tone = Tone::failure;
    QString text = failure;
    if (entries) {
        text = QStringLiteral("已导入 %1 条 ✓").arg(Store::importEntries(*entries));
        tone = Tone::success;
    }
    select(Tab::history);
    setStatus(text, tone);
}

void HomeWindow::clearHistory()
{
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("清空历史"),
                                QStringLiteral("清空这个账号的全部历史记录和累计统计？"), QMessageBox::NoButton, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(QStringLiteral("历史只保存在这台电脑上，清空后无法恢复。需要保留的话，先用「导出」备份。"));
    QPushButton* clear = box->addButton(QStringLiteral("清空"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    // Cancel is both the default and the escape button, so Enter or Esc never clears the history.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    QPointer<HomeWindow> self(this);
    // The dialog is not modal: open() returns at once, and the clearing runs only when the "清空"
    // button is clicked.
    connect(box, &QMessageBox::buttonClicked, this, [self, clear](QAbstractButton* clicked) {
        if (!self || clicked != clear)
            return;
        Log::i(QStringLiteral("HOME 清空历史 acct=%1").arg(Store::acct()));
        Store::clear();
        // The entry under correction no longer exists after clearing, so editing mode is dropped
        // before the rebuild.
        self->m_editingEntryT.reset();
        self->select(Tab::history);
    });
    box->open();
}
