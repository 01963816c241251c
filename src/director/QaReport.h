#pragma once
#include <QJsonObject>
#include <QString>
#include <QStringList>

// What the test report shows, decided apart from how it is drawn.
namespace QaReport {
enum class Colour { Red, Orange, Yellow, Grey, Green };

// Red for "致命", orange for "严重", yellow for "一般", grey for anything else.
Colour severityColour(const QString& severity);
// "【严重·功能】按钮没反应"; severity "一般" when absent.
QString problemText(const QJsonObject& problem);
// The test tab's title.
QString badge(int problemCount);

struct Summary {
    Colour border = Colour::Orange;
    QString title;
    QStringList lines;
    bool copyButton = false;
    bool fixButton = false;
    bool reportButton = false;
};
Summary summary(bool ok, const QString& text, const QString& coverage, bool canFix, int remaining, int fixed,
                bool hasPasteMessage, bool hasReport);
} // namespace QaReport
