#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

// Cuts a child's output into lines. Lines are decoded as UTF-8; empty lines and lines
// that are not valid UTF-8 are dropped, and so is a line longer than kMaxLine (with a log
// line), so a child that never ends its line cannot grow memory without end.
class LineFramer {
public:
    static constexpr qsizetype kMaxLine = 1024 * 1024;
    explicit LineFramer(QString label = QStringLiteral("engine")) : m_label(std::move(label)) {}

    // The complete lines the bytes finish, in order.
    QStringList feed(const QByteArray& bytes);
    // What is left once the output has ended, trimmed of newlines; empty when nothing.
    QString finish();

private:
    void take(QByteArray line, QStringList& out);

    QString m_label;
    QByteArray m_buf;
    bool m_skipping = false;  // inside an over-long line, dropping until its newline
};
