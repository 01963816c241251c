/*
 * Reads a UTF-8 script file into lines for ScriptedRecognizer, which returns one line per
 * recognize call whatever the audio.
 */
#include "ScriptedRecognizer.h"

#include <QFile>

std::unique_ptr<SpeechRecognizer> ScriptedRecognizer::fromFile(const QString& path, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = path + ": " + f.errorString();
        return nullptr;
    }
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    // A file ending in a line break has no extra empty line after it.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    // Strips the carriage return of Windows line ends.
    for (QString& line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    return std::make_unique<ScriptedRecognizer>(std::move(lines));
}

QString ScriptedRecognizer::recognize(const std::vector<float>&)
{
    // Each call takes the next line; past the last one it returns an empty string.
    return m_next < m_lines.size() ? m_lines.at(m_next++) : QString();
}
