#pragma once
#include "SpeechRecognizer.h"

#include <QStringList>

#include <memory>

// Stands in for the real recogniser where no model can be had: answers each segment
// with the next line of a text file, then with nothing once the lines run out.
class ScriptedRecognizer : public SpeechRecognizer {
public:
    explicit ScriptedRecognizer(QStringList lines) : m_lines(std::move(lines)) {}
    // Null with a reason when the file cannot be read.
    static std::unique_ptr<SpeechRecognizer> fromFile(const QString& path, QString* error);
    QString recognize(const std::vector<float>& samples) override;

private:
    QStringList m_lines;
    qsizetype m_next = 0;
};
