#pragma once
#include "QaReport.h"

#include <QWidget>

class ProjectDirector;
class QScrollArea;
class QVBoxLayout;

// The test tab: its idle content with the depth control and the buttons, or the report
// of the current check (heading, problem cards, repair rows, summary card).
class QaPanel : public QWidget {
    Q_OBJECT
public:
    explicit QaPanel(ProjectDirector& director, QWidget* parent = nullptr);

    void showIdle(bool deep);
    // Clears the tab and starts a report with this heading.
    void startReport(const QString& heading);
    // `tone` 0 normal, 1 good, 2 orange.
    void addRow(const QString& text, int tone);
    void addProblem(const QString& text, QaReport::Colour border);
    void addSummary(const QaReport::Summary& summary, bool autoRetest);
    // Once a report's run has ended: the controls to test again under it (only once).
    void offerAgain(bool deep);
    static QString colourName(QaReport::Colour c);

private:
    void clear();
    void add(QWidget* row);
    QWidget* card(QaReport::Colour border);
    void addControls(bool deep);

    ProjectDirector& m_director;
    QScrollArea* m_area = nullptr;
    QVBoxLayout* m_stack = nullptr;
    enum class Shows { Idle, Report, ReportAndControls };
    Shows m_shows = Shows::Idle;
};
