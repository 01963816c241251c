#pragma once
#include <QMargins>
#include <QWidget>

// The home window's card: a white rounded panel with a faint border and a soft shadow
// beneath it. The shadow is painted by the card itself, in a margin it keeps around the
// panel, so a list of cards costs no extra layers.
class QHBoxLayout;
class QLayout;

class HomeCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRadius = 14;
    // Room around the panel for the shadow; layouts holding cards subtract it twice from
    // their spacing so the panels stand as far apart as intended.
    static constexpr int kShadow = 4;

    // insets: from the panel's edges to its contents.
    explicit HomeCard(const QMargins& insets, QWidget* parent = nullptr);

    // Layouts holding cards keep kShadow less than their margins; other items go in
    // through this row, which lines them up with the panels.
    static QHBoxLayout* aligned(QWidget* item, Qt::Alignment alignment = {});
    static void alignLayout(QLayout* layout);

    // The panel itself, without the shadow margin.
    QRect panelRect() const;
    // The panel's height (the widget is taller by the shadow margin on both sides).
    void setFixedPanelHeight(int h);
    void setMinimumPanelWidth(int w);

protected:
    void paintEvent(QPaintEvent* event) override;
};
