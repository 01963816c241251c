/*
 * Builds the test tab as a scrolling column of rows that is cleared and refilled as the view
 * changes. Every row goes through add(), which inserts it above a trailing stretch and scrolls to
 * the bottom; clear() removes everything except that stretch. showIdle and startReport both clear
 * first and set m_shows. Report rows, problem cards and the summary card are then appended, and
 * offerAgain appends the controls once, only while a report is shown. Buttons call back into the
 * ProjectDirector given at construction, which is held by reference and so must outlive the panel.
 */
#include "QaPanel.h"

#include "ProjectDirector.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// Every label is plain text, wraps and can be selected with the mouse. The font is copied and
// changed only when a size above zero or semibold is asked for, so default calls keep the
// inherited font.
QLabel* plainLabel(const QString& text, int points = 0, bool semibold = false)
{
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (points > 0 || semibold) {
        QFont f = l->font();
        if (points > 0)
            f.setPointSize(points);
        if (semibold)
            f.setWeight(QFont::DemiBold);
        l->setFont(f);
    }
    return l;
}
} // namespace

// The panel itself holds only the scroll area. Rows live in an inner widget laid out by m_stack,
// and widgetResizable makes that widget follow the viewport width, so long labels wrap instead of
// scrolling sideways.
QaPanel::QaPanel(ProjectDirector& director, QWidget* parent) : QWidget(parent), m_director(director)
{
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    m_area = new QScrollArea;
    m_area->setWidgetResizable(true);
    m_area->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget;
    m_stack = new QVBoxLayout(inner);
    m_stack->setContentsMargins(10, 10, 10, 10);
    m_stack->setSpacing(8);
    // This stretch is always the last item: add() inserts before it, and clear() stops once it
    // alone remains, which keeps the rows packed at the top.
    m_stack->addStretch(1);
    m_area->setWidget(inner);
    col->addWidget(m_area);
}

// Grey, and any value not listed, falls through to the grey colour after the switch.
QString QaPanel::colourName(QaReport::Colour c)
{
    switch (c) {
    case QaReport::Colour::Red: return QStringLiteral("#d93025");
    case QaReport::Colour::Orange: return QStringLiteral("#e07000");
    case QaReport::Colour::Yellow: return QStringLiteral("#d4a600");
    case QaReport::Colour::Green: return QStringLiteral("#188038");
    case QaReport::Colour::Grey: break;
    }
    return QStringLiteral("#9a9a9a");
}

void QaPanel::clear()
{
    // A count of 1 means only the trailing stretch is left, and it is kept.
    while (m_stack->count() > 1) {
        QLayoutItem* item = m_stack->takeAt(0);
        // Out of the tree at once (no stale twins for whoever reads it by text), deleted
        // later: the button being clicked may be among them.
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
}

void QaPanel::add(QWidget* row)
{
    m_stack->insertWidget(m_stack->count() - 1, row);
    // The scroll is deferred by a zero-time timer so that it runs after the layout has taken in
    // the new row and the maximum includes it. With m_area as the context, the call is dropped if
    // the area is gone by then.
    QTimer::singleShot(0, m_area, [a = m_area] { a->verticalScrollBar()->setValue(a->verticalScrollBar()->maximum()); });
}

QWidget* QaPanel::card(QaReport::Colour border)
{
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("qaCard"));
    frame->setStyleSheet(QStringLiteral("#qaCard{border:1px solid %1;border-radius:8px;}").arg(colourName(border)));
    return frame;
}

void QaPanel::showIdle(bool deep)
{
    clear();
    m_shows = Shows::Idle;
    add(plainLabel(QStringLiteral("🩺 软件体检：工程师做完我会自动帮你测；也能随时点下面按钮测一遍。")));
    addControls(deep);
}

void QaPanel::offerAgain(bool deep)
{
    // Without them a finished report would leave no way to test another app.
    if (m_shows != Shows::Report)
        return;
    // Moving to ReportAndControls makes any later call return early, so the controls appear at
    // most once per report until the next startReport or showIdle.
    m_shows = Shows::ReportAndControls;
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    add(line);
    addControls(deep);
}

void QaPanel::addControls(bool deep)
{
    auto* depthRow = new QWidget;
    auto* h = new QHBoxLayout(depthRow);
    h->setContentsMargins(0, 0, 0, 0);
    // The group is parented to the row, so it is deleted with the row, and it makes the two
    // buttons exclusive.
    auto* group = new QButtonGroup(depthRow);
    group->setExclusive(true);
    auto* fast = new QPushButton(QStringLiteral("快速"));
    auto* deeper = new QPushButton(QStringLiteral("深度"));
    for (QPushButton* b : {fast, deeper}) {
        b->setCheckable(true);
        group->addButton(b);
        h->addWidget(b);
    }
    (deep ? deeper : fast)->setChecked(true);
    // Only the deep button's toggle is connected. Because it fires both on and off, choosing fast
    // unchecks deep and reports false.
    connect(deeper, &QPushButton::toggled, this, [this](bool on) { m_director.setQaDeep(on); });
    h->addStretch(1);
    add(depthRow);
    auto* hint = plainLabel(QStringLiteral("深度=多磕几轮、更死磕(会多花点编程额度)"));
    hint->setStyleSheet(QStringLiteral("color:#777;"));
    add(hint);

    auto* check = new QPushButton(QStringLiteral("🩺 给我测一遍"));
    // A plain check passes false; the fix button on the summary card passes true.
    connect(check, &QPushButton::clicked, this, [this] { m_director.runQA(false); });
    add(check);
    add(plainLabel(QStringLiteral("🖥📱 也能测「别的 App」:挑一个桌面或手机 App,我把它跑起来、像真用户挨个点一遍、看截图,给它出体检表。")));
    auto* desktop = new QPushButton(QStringLiteral("🖥 测桌面 App"));
    auto* phone = new QPushButton(QStringLiteral("📱 测手机 App"));
    connect(desktop, &QPushButton::clicked, &m_director, &ProjectDirector::onTestDesktopApp);
    connect(phone, &QPushButton::clicked, &m_director, &ProjectDirector::onTestPhoneApp);
    add(desktop);
    add(phone);
}

void QaPanel::startReport(const QString& heading)
{
    clear();
    m_shows = Shows::Report;
    add(plainLabel(heading, 0, true));
}

void QaPanel::addRow(const QString& text, int tone)
{
    auto* label = plainLabel(text);
    // Any tone other than 1 or 2 keeps the default text colour.
    if (tone == 1)
        label->setStyleSheet(QStringLiteral("color:%1;").arg(colourName(QaReport::Colour::Green)));
    else if (tone == 2)
        label->setStyleSheet(QStringLiteral("color:%1;").arg(colourName(QaReport::Colour::Orange)));
    add(label);
}

void QaPanel::addProblem(const QString& text, QaReport::Colour border)
{
    QWidget* c = card(border);
    auto* v = new QVBoxLayout(c);
    v->addWidget(plainLabel(text, 12));
    add(c);
}

void QaPanel::addSummary(const QaReport::Summary& s, bool autoRetest)
{
    QWidget* c = card(s.border);
    auto* v = new QVBoxLayout(c);
    v->addWidget(plainLabel(s.title, 13, true));
    for (const QString& line : s.lines)
        v->addWidget(plainLabel(line));
    auto* buttons = new QHBoxLayout;
    // Each action button is added only when the summary asks for it, while the retest checkbox
    // below is always added.
    if (s.copyButton) {
        auto* b = new QPushButton(QStringLiteral("📋 复制给AI"));
        connect(b, &QPushButton::clicked, &m_director, &ProjectDirector::onCopyForAI);
        buttons->addWidget(b);
    }
    if (s.fixButton) {
        auto* b = new QPushButton(QStringLiteral("🔧 让它帮我修"));
        connect(b, &QPushButton::clicked, this, [this] { m_director.runQA(true); });
        buttons->addWidget(b);
    }
    if (s.reportButton) {
        auto* b = new QPushButton(QStringLiteral("📄 看验收报告"));
        connect(b, &QPushButton::clicked, &m_director, &ProjectDirector::onOpenQAReport);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    v->addLayout(buttons);
    auto* retest = new QCheckBox(QStringLiteral("🔄 我的工具改完自动重测"));
    // The checkbox starts from the state passed in, and each change goes straight to the director.
    retest->setChecked(autoRetest);
    connect(retest, &QCheckBox::toggled, &m_director, &ProjectDirector::onAutoRetestToggle);
    v->addWidget(retest);
    add(c);
}
