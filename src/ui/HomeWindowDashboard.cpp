// The dashboard: lifetime statistics and the three most recent dictations.
#include "HomeWindow.h"

#include "ClosureButton.h"
#include "ElidedLabel.h"
#include "HomeCard.h"
#include "HomeStyle.h"
#include "StatCard.h"

#include "userdata/Store.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

QWidget* HomeWindow::buildHome()
{
    auto* doc = new QWidget;
    auto* stack = new QVBoxLayout(doc);
    // The side margins are reduced by HomeCard::kShadow because each card's shadow margin sits
    // inside the layout; taking it off leaves the visible panels 28 points from the edges.
    stack->setContentsMargins(28 - HomeCard::kShadow, 26, 28 - HomeCard::kShadow, 26);
    stack->setSpacing(12);

    stack->addLayout(HomeCard::aligned(HomeStyle::label(QStringLiteral("自然说话，整理成文 — 填进任何 App"), 22, doc, QFont::Bold)));
    // m_hotKeyName is copied into the text when the page is built, so the label keeps that name
    // until the page is built again.
    QLabel* hint = HomeStyle::label(QStringLiteral("按一下「") + m_hotKeyName
                                        + QStringLiteral("」开始说，再按一下停止；出字后按一下填入光标（双击=直接发送）。"),
                                    13, doc);
    hint->setWordWrap(true);
    stack->addLayout(HomeCard::aligned(hint));
    stack->addSpacing(2);

    // The statistics are read once, when the page is built; the four cards show these values and
    // do not refresh themselves.
    const Store::Life life = Store::life();
    // humanDuration turns seconds into a value and a unit. The saved-time card is drawn in the
    // accent colour, and the other three use the palette's window text colour.
    const Store::Duration saved = Store::humanDuration(Store::savedSecs());
    const Store::Duration spoken = Store::humanDuration(life.secs);
    const QColor label = palette().color(QPalette::WindowText);
    auto* grid = new QGridLayout;
    // The cards' shadow margins count towards the 14 points between their panels.
    grid->setSpacing(14 - 2 * HomeCard::kShadow);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(new StatCard(QStringLiteral("已为你省下的时间"), saved.value, saved.unit, HomeStyle::accent(), doc), 0, 0);
    grid->addWidget(new StatCard(QStringLiteral("累计口述时长"), spoken.value, spoken.unit, label, doc), 0, 1);
    grid->addWidget(new StatCard(QStringLiteral("累计口述字数"), QString::number(life.chars), QStringLiteral("字"), label, doc), 1, 0);
    grid->addWidget(new StatCard(QStringLiteral("平均口述速度"), QString::number(Store::charsPerMin()), QStringLiteral("字/分"), label, doc), 1, 1);
    // Both columns get the same stretch, so the two card columns stay equally wide whatever their
    // numbers say.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    stack->addLayout(grid);

    stack->addLayout(HomeCard::aligned(HomeStyle::label(QStringLiteral("🔒 这些数据只存在你的电脑本地，不上传。"), 11, doc)));
    stack->addSpacing(8);

    auto* recent = new QVBoxLayout;
    recent->setSpacing(8);
    auto* header = new QHBoxLayout;
    HomeCard::alignLayout(header);
    header->setSpacing(8);
    header->addWidget(HomeStyle::label(QStringLiteral("最近"), 15, doc, QFont::Bold));
    QLabel* pasteHint = HomeStyle::label(QStringLiteral("粘贴没进去?从这里一键复制 →"), 11.5, doc);
    HomeStyle::setTextColor(pasteHint, HomeStyle::tertiary());
    header->addWidget(pasteHint);
    // Where a correction made here reports how it went.
    QLabel* status = HomeStyle::label(QString(), 12, doc, QFont::Medium);
    // m_homeStatus lets setStatus write here later while the home tab is up. applyPendingStatus
    // then shows any status that was queued before this rebuild, such as the result of saveEdit,
    // which calls select before setStatus.
    m_homeStatus = status;
    header->addWidget(status);
    applyPendingStatus(status);
    header->addStretch(1);
    // Each button keeps a QPointer to the window, so a click after the window has been destroyed
    // does nothing.
    QPointer<HomeWindow> self(this);
    auto* all = new ClosureButton(QStringLiteral("全部历史 ›"), [self] { if (self) self->select(Tab::history); }, doc);
    HomeStyle::makeBorderless(all, HomeStyle::accent());
    all->setFont(HomeStyle::font(doc, 12));
    all->setAutoDefault(false);
    header->addWidget(all);
    recent->addLayout(header);

    const QList<Entry> entries = Store::all();
    if (entries.isEmpty()) {
        QLabel* none = HomeStyle::label(QStringLiteral("还没有记录。按热键说一句,就会出现在这里。"), 12.5, doc);
        HomeStyle::setTextColor(none, HomeStyle::tertiary());
        recent->addLayout(HomeCard::aligned(none));
    } else {
        auto* rows = new QVBoxLayout;
        // The row spacing follows the grid's rule: 8 points between panels, less the two shadow
        // margins.
        rows->setSpacing(8 - 2 * HomeCard::kShadow);
        rows->setContentsMargins(0, 0, 0, 0);
        // Takes the last kRecentCount entries in stored order. For example, with five entries and
        // a kRecentCount of 3, i runs 2, 3, 4; with two entries, qMax clamps the start to 0 and
        // both are shown.
        for (qsizetype i = qMax<qsizetype>(0, entries.size() - kRecentCount); i < entries.size(); ++i)
            rows->addWidget(recentRow(entries[i]));
        recent->addLayout(rows);
    }
    stack->addLayout(recent);
    stack->addStretch(1);

    // The returned widget is the scroll area that wraps doc, not doc itself.
    auto* area = HomeStyle::scroller(doc, nullptr);
    area->setAccessibleName(QStringLiteral("首页"));
    return area;
}

QWidget* HomeWindow::recentRow(const Entry& e)
{
    // Entries are identified by their timestamp t. The entry being corrected is drawn as the
    // editing card instead of a normal row.
    if (m_editingEntryT && *m_editingEntryT == e.t)
        return editingCard(e, Tab::home);
    auto* card = new HomeCard(QMargins(14, 9, 12, 9));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* text = new ElidedLabel(e.text, card);
    text->setFont(HomeStyle::font(card, 13.5));
    // The text gives way first when space is short.
    text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(text, 1, Qt::AlignVCenter);
    QPointer<HomeWindow> self(this);
    // The handler is set after the button is built because it needs a QPointer to that same
    // button, so it can retitle it with the result.
    auto* copy = new ClosureButton(QStringLiteral("复制"), {}, card);
    QPointer<ClosureButton> copyRef(copy);
    // The text is copied into the closure, so the closure does not depend on the caller's entry
    // still existing.
    const QString body = e.text;
    copy->handler = [self, copyRef, body] {
        if (!self)
            return;
        const bool copied = self->copyText(body);
        // The button is checked separately from the window: if its row has been taken down, its
        // title is left alone.
        if (!copyRef)
            return;
        copyRef->setText(copied ? QStringLiteral("已复制 ✓") : QStringLiteral("复制失败"));
        // Tied to the button: a rebuild that removes it ends the wait too.
        QTimer::singleShot(1200, copyRef.data(), [copyRef] { copyRef->setText(QStringLiteral("复制")); });
    };
    const Entry entry = e;
    auto* fix = new ClosureButton(QStringLiteral("改正"), [self, entry] { if (self) self->enterEdit(entry, Tab::home); }, card);
    for (ClosureButton* b : {copy, fix}) {
        b->setFont(HomeStyle::font(card, 12));
        b->setAutoDefault(false);
        row->addWidget(b, 0, Qt::AlignVCenter);
    }
    return card;
}
