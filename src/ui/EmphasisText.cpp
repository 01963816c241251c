/*
 * Turns a description marked with "**" into escaped HTML spans, with odd-indexed pieces in bold at
 * boldPx, and gives the plain reading with the markers removed.
 */
#include "EmphasisText.h"

#include <QStringList>

QString EmphasisText::toHtml(const QString& desc)
{
    const QStringList pieces = desc.split(QStringLiteral("**"));
    QString html;
    for (int i = 0; i < pieces.size(); ++i) {
        // Empty pieces are skipped but still count towards the even/odd alternation: "**a**"
        // splits into "", "a", "", and "a" at index 1 comes out bold.
        if (pieces[i].isEmpty())
            continue;
        QString text = pieces[i].toHtmlEscaped();
        text.replace(u'\n', QStringLiteral("<br>"));
        if (i % 2 == 0)
            html += QStringLiteral("<span style=\"font-size:%1px\">%2</span>").arg(regularPx).arg(text);
        else
            html += QStringLiteral("<span style=\"font-size:%1px; font-weight:bold\">%2</span>").arg(boldPx).arg(text);
    }
    return html;
}

QString EmphasisText::plain(const QString& desc)
{
    return QString(desc).remove(QStringLiteral("**"));
}
