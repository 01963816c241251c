/*
 * Decides what the test report contains, without drawing it: the colour for a severity, the text
 * of one problem, the tab badge, and the summary card's border, title, lines and buttons. The
 * panel takes these values and renders them.
 */
#include "QaReport.h"

namespace QaReport {

Colour severityColour(const QString& severity)
{
    // Checks run from most to least severe, so a text containing several keywords gets the highest
    // colour.
    if (severity.contains(QStringLiteral("致命")))
        return Colour::Red;
    if (severity.contains(QStringLiteral("严重")))
        return Colour::Orange;
    if (severity.contains(QStringLiteral("一般")))
        return Colour::Yellow;
    return Colour::Grey;
}

QString problemText(const QJsonObject& problem)
{
    auto str = [&problem](const char* key) {
        const QJsonValue v = problem.value(QLatin1String(key));
        return v.isString() ? v.toString() : QString();
    };
    // A severity that is present but not a string also falls back to the default. A missing dim or
    // desc becomes empty.
    const QString severity = problem.value(QStringLiteral("severity")).isString() ? str("severity") : QStringLiteral("一般");
    return QStringLiteral("【") + severity + QStringLiteral("·") + str("dim") + QStringLiteral("】") + str("desc");
}

QString badge(int problemCount)
{
    // A count of zero or below shows the badge without a number.
    return problemCount >= 1 ? QStringLiteral("🩺 体检(%1)").arg(problemCount) : QStringLiteral("🩺 体检");
}

Summary summary(bool ok, const QString& text, const QString& coverage, bool canFix, int remaining, int fixed,
                bool hasPasteMessage, bool hasReport)
{
    Summary s;
    s.border = ok ? Colour::Green : Colour::Orange;
    s.title = (ok ? QStringLiteral("✅ ") : QStringLiteral("🩺 ")) + text;
    // The progress line appears when something was fixed or a fix is offered; for example, fixed 2
    // and remaining 3 give "2 / 5".
    if (fixed >= 1 || canFix)
        s.lines << QStringLiteral("能用程度（已修 %1 / 共 %2 处硬问题）").arg(fixed).arg(fixed + remaining);
    if (!coverage.isEmpty())
        s.lines << QStringLiteral("覆盖：") + coverage;
    s.copyButton = hasPasteMessage;
    s.fixButton = canFix;
    s.reportButton = hasReport;
    return s;
}
} // namespace QaReport
