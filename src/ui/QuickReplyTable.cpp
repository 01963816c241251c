/*
 * A table view that reorders its own rows by drag and drop and draws its own gap line in place of
 * Qt's indicator. startDrag packs the selected row under the private drag type. Enter, move and
 * drop each ask dropFor, which checks the source, the type, the row and the gap. An accepted drop
 * only emits moveRequested and leaves the list change to the owner. m_gap is the only drag state:
 * showGap sets it and repaints, paintEvent draws it, and each path that ends or refuses a drag
 * resets it to -1.
 */
#include "QuickReplyTable.h"

#include "QuickReplyModel.h"
#include "QuickReplyOrder.h"
#include "QuickReplyRowDelegate.h"
#include "core/Log.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>

namespace {
// A drag within this many pixels of the viewport's top or bottom scrolls the list.
constexpr int kScrollMargin = 16;
} // namespace

QuickReplyTable::QuickReplyTable(QWidget* parent) : QTableView(parent)
{
    setItemDelegate(new QuickReplyRowDelegate(this));
    horizontalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    // Fixed rows of kRowHeight match the delegate's sizeHint.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(QuickReplyRowDelegate::kRowHeight);
    setShowGrid(false);
    setAlternatingRowColors(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setDragEnabled(true);
    setAcceptDrops(true);
    // Drops are delivered to the viewport, so the viewport must accept them as well as the view.
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false); // the gap line is drawn here
    setAccessibleName(QStringLiteral("常用语列表"));
}

void QuickReplyTable::setMovesEnabled(bool enabled)
{
    m_movesEnabled = enabled;
    // The model is told only when it is a QuickReplyModel.
    if (auto* m = qobject_cast<QuickReplyModel*>(model()))
        m->setDraggable(enabled);
    if (!enabled)
        showGap(-1);
}

int QuickReplyTable::selectedRow() const
{
    if (!selectionModel())
        return -1;
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void QuickReplyTable::selectRow(int row)
{
    // An out-of-range row is ignored and the current selection stays.
    if (!model() || row < 0 || row >= model()->rowCount())
        return;
    QTableView::selectRow(row);
    scrollTo(model()->index(row, 0));
}

int QuickReplyTable::gapAt(const QPoint& pos) const
{
    const int rows = model() ? model()->rowCount() : 0;
    const QModelIndex index = indexAt(pos);
    if (!index.isValid())
        return pos.y() < 0 ? 0 : rows;
    const QRect r = visualRect(index);
    // The upper half of a row picks the gap above it and the lower half the gap below. For row 3
    // with its centre at y 104, y 100 gives gap 3 and y 110 gives gap 4.
    return pos.y() < r.center().y() ? index.row() : index.row() + 1;
}

std::optional<QuickReplyTable::Drop> QuickReplyTable::dropFor(const QMimeData* mime, const QObject* source, const QPoint& pos) const
{
    if (!m_movesEnabled || !mime || !model())
        return std::nullopt;
    // Only our own drags: another client can offer this type with any content.
    if (source != this)
        return std::nullopt;
    const QString type = QString::fromLatin1(QuickReplyOrder::kDragType);
    if (!mime->hasFormat(type))
        return std::nullopt;
    // parseRow accepts digits only, so `from` is never negative and only the upper bound needs a
    // check.
    const std::optional<int> from = QuickReplyOrder::parseRow(mime->data(type));
    const int rows = model()->rowCount();
    if (!from || *from >= rows)
        return std::nullopt;
    const int gap = gapAt(pos);
    if (gap < 0 || gap > rows)
        return std::nullopt;
    return Drop{*from, gap};
}

void QuickReplyTable::startDrag(Qt::DropActions)
{
    // The row sent is the current selection; with nothing selected, no drag starts.
    const int row = selectedRow();
    if (!m_movesEnabled || row < 0)
        return;
    auto* mime = new QMimeData;
    // The row is written as decimal ASCII, the form parseRow reads back.
    mime->setData(QString::fromLatin1(QuickReplyOrder::kDragType), QByteArray::number(row));
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    const QRect rowRect = visualRect(model()->index(row, 0));
    if (!rowRect.isEmpty()) {
        drag->setPixmap(viewport()->grab(rowRect));
        drag->setHotSpot(viewport()->mapFromGlobal(QCursor::pos()) - rowRect.topLeft());
    }
    // The move itself happens in dropEvent; the source never removes anything here.
    drag->exec(Qt::MoveAction, Qt::MoveAction);
    // exec returns only when the drag has ended, so the gap line is cleared even when the drop
    // fell outside the table.
    showGap(-1);
}

void QuickReplyTable::dragEnterEvent(QDragEnterEvent* event)
{
    // Entering is judged exactly like moving, so an unacceptable drag is refused at once.
    dragMoveEvent(event);
}

void QuickReplyTable::dragMoveEvent(QDragMoveEvent* event)
{
    const QPoint pos = event->position().toPoint();
    const std::optional<Drop> drop = dropFor(event->mimeData(), event->source(), pos);
    if (!drop) {
        showGap(-1);
        event->ignore();
        return;
    }
    scrollNearEdge(pos);
    showGap(gapAt(pos));
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void QuickReplyTable::dragLeaveEvent(QDragLeaveEvent* event)
{
    showGap(-1);
    event->accept();
}

void QuickReplyTable::dropEvent(QDropEvent* event)
{
    showGap(-1);
    const std::optional<Drop> drop = dropFor(event->mimeData(), event->source(), event->position().toPoint());
    if (!drop) {
        // Only a refused drop that carries the private type is logged; other drops are ignored
        // silently.
        if (event->mimeData() && event->mimeData()->hasFormat(QString::fromLatin1(QuickReplyOrder::kDragType)))
            Log::i(QStringLiteral("QR 拒绝拖放: 不是本表格的有效行"));
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
    emit moveRequested(drop->from, drop->gap);
}

void QuickReplyTable::showGap(int gap)
{
    // Repaints only on a real change, since dragMoveEvent runs on every mouse move.
    if (gap == m_gap)
        return;
    m_gap = gap;
    viewport()->update();
}

void QuickReplyTable::scrollNearEdge(const QPoint& pos)
{
    QScrollBar* bar = verticalScrollBar();
    // Each drag move near an edge scrolls by half a row, which is 15 pixels.
    const int step = QuickReplyRowDelegate::kRowHeight / 2;
    if (pos.y() < kScrollMargin)
        bar->setValue(bar->value() - step);
    else if (pos.y() > viewport()->height() - kScrollMargin)
        bar->setValue(bar->value() + step);
}

void QuickReplyTable::paintEvent(QPaintEvent* event)
{
    QTableView::paintEvent(event);
    const int rows = model() ? model()->rowCount() : 0;
    // Nothing is drawn for -1, or for a gap beyond a model that has since shrunk.
    if (m_gap < 0 || m_gap > rows)
        return;
    int y = 0;
    if (m_gap < rows)
        y = visualRect(model()->index(m_gap, 0)).top();
    else if (rows > 0)
        y = visualRect(model()->index(rows - 1, 0)).bottom() + 1;
    QPainter p(viewport());
    p.setPen(QPen(palette().color(QPalette::Highlight), 2));
    p.drawLine(QPoint(4, y), QPoint(viewport()->width() - 4, y));
}
