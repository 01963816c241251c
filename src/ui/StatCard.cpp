#include "StatCard.h"

#include "HomeStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

StatCard::StatCard(const QString& title, const QString& value, const QString& unit, const QColor& valueColor,
                   QWidget* parent)
    : HomeCard(QMargins(16, 0, 16, 0), parent)
{
    setFixedPanelHeight(kHeight);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(6);
    box->addStretch(1);
    m_title = HomeStyle::label(title, 12, this, QFont::Medium);
    HomeStyle::setTextColor(m_title, HomeStyle::secondary());
    box->addWidget(m_title);
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    m_value = HomeStyle::label(value, 30, this, QFont::Bold);
    // The figures of the usual UI fonts are of equal width already; Qt 6.4 has no switch
    // for the OpenType feature itself.
    HomeStyle::setTextColor(m_value, valueColor);
    m_unit = HomeStyle::label(unit, 13, this, QFont::Medium);
    HomeStyle::setTextColor(m_unit, HomeStyle::tertiary());
    // Value and unit share their baseline: bottom-aligned labels of one line each, the
    // unit lifted by the difference of their descents.
    const int lift = QFontMetrics(m_value->font()).descent() - QFontMetrics(m_unit->font()).descent();
    m_unit->setContentsMargins(0, 0, 0, qMax(0, lift));
    row->addWidget(m_value, 0, Qt::AlignBottom);
    row->addWidget(m_unit, 0, Qt::AlignBottom);
    row->addStretch(1);
    box->addLayout(row);
    box->addStretch(1);
}
