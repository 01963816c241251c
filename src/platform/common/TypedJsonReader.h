#pragma once
#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

// Reads JSON into QVariant keeping the number's written form: "3" is an integer, "3.0"
// and "3e0" are doubles (QJsonDocument cannot tell them apart). Objects of the single
// key "$data" with a string become QByteArray. Nesting is bounded so a hostile file
// cannot exhaust the stack.
class TypedJsonReader {
public:
    static std::optional<QVariant> parse(const QByteArray& text, QString* error = nullptr);

private:
    explicit TypedJsonReader(const QByteArray& text) : m_p(text.constData()), m_begin(m_p), m_end(m_p + text.size()) {}
    bool value(QVariant& out, int depth);
    bool object(QVariant& out, int depth);
    bool array(QVariant& out, int depth);
    bool string(QString& out);
    bool number(QVariant& out);
    bool literal(const char* word);
    void skipSpace();
    bool fail(const char* why);

    const char* m_p;
    const char* m_begin;
    const char* m_end;
    QString m_error;
};
