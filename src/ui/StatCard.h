#pragma once
#include "HomeCard.h"

class QLabel;

// One statistic of the dashboard: a title above a large value and its smaller unit.
class StatCard : public HomeCard {
    Q_OBJECT
public:
    static constexpr int kHeight = 100;

    StatCard(const QString& title, const QString& value, const QString& unit, const QColor& valueColor,
             QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }
    QLabel* valueLabel() const { return m_value; }
    QLabel* unitLabel() const { return m_unit; }

private:
    QLabel* m_title = nullptr;
    QLabel* m_value = nullptr;
    QLabel* m_unit = nullptr;
};
