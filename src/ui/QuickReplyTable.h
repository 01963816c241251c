#pragma once
#include <QTableView>

#include <optional>

class QMimeData;

// The phrase list of the editor. Rows are reordered by dragging them within this table
// only: a drop is taken when it comes from this very table, carries a row that exists,
// and lands in a gap between rows. Everything else (other applications offering our
// drag type, made-up rows, text that is not a number) is refused.
class QuickReplyTable : public QTableView {
    Q_OBJECT
public:
    explicit QuickReplyTable(QWidget* parent = nullptr);

    // A drop that would be taken: the row dragged and the gap it lands in (the gap above
    // row `gap`; the row count means below the last row).
    struct Drop {
        int from = -1;
        int gap = -1;
    };
    // The decision for a drag offering `mime` from `source` at `pos` (viewport coordinates).
    std::optional<Drop> dropFor(const QMimeData* mime, const QObject* source, const QPoint& pos) const;
    // The gap nearest to a point of the viewport.
    int gapAt(const QPoint& pos) const;

    void setMovesEnabled(bool enabled);
    bool movesEnabled() const { return m_movesEnabled; }
    // The selected row, or -1.
    int selectedRow() const;
    void selectRow(int row);

signals:
    // A row was dropped into a gap; the owner moves it.
    void moveRequested(int from, int gap);

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void showGap(int gap);
    void scrollNearEdge(const QPoint& pos);

    bool m_movesEnabled = true;
    int m_gap = -1; // the gap under a drag in progress, -1 when none
};
