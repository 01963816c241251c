/*
 * Counts grapheme clusters by stepping Qt's boundary finder to each boundary after the start.
 */
#include "TextLength.h"

#include <QTextBoundaryFinder>

qsizetype graphemeCount(const QString& text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, text);
    qsizetype n = 0;
    while (f.toNextBoundary() != -1)
        ++n;
    return n;
}
