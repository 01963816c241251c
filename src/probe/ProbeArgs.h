#pragma once
#include <QStringList>

#include <optional>

// The probe's command line: the subcommand first, then name-value options and flags in
// any order.
class ProbeArgs {
public:
    // Arguments without the program name.
    explicit ProbeArgs(QStringList args) : m_args(std::move(args)) {}

    QString subcommand() const { return m_args.value(0); }
    bool isEmpty() const { return m_args.isEmpty(); }
    // The argument after the first one equal to name; nothing when absent or given last.
    std::optional<QString> arg(const QString& name) const;
    // Present anywhere in the arguments.
    bool hasFlag(const QString& name) const { return m_args.contains(name); }

    // Decimal integers with an optional sign, nothing else (no spaces, no hex).
    static std::optional<qint64> parseInteger(const QString& text);
    static std::optional<qint32> parseInt32(const QString& text);
    // A finite decimal number.
    static std::optional<double> parseNumber(const QString& text);

private:
    QStringList m_args;
};
