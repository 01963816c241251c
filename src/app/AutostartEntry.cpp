/*
 * Writes, reads and removes the desktop entry in the autostart folder beside the settings folder.
 * text builds the whole entry from a fixed template, with the binary's path quoted for Exec.
 * setEnabled writes that entry through QSaveFile with owner-only permissions, or deletes it.
 * isEnabled reads the file back and looks only at its Hidden and X-GNOME-Autostart-enabled keys.
 */
#include "AutostartEntry.h"

#include "platform/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {
// A desktop entry's Exec: quoted, with the characters the quoting reserves escaped.
QString execArg(const QString& binary)
{
    // Backslashes are handled first, so the backslashes added for the other characters are not
    // doubled again. Each backslash becomes four because the Exec quoting escapes it and the
    // file's string escaping then escapes both: a\b becomes "a\\\\b".
    QString escaped = binary;
    escaped.replace(u'\\', QStringLiteral("\\\\\\\\"));
    for (const QChar c : {u'"', u'`', u'$'})
        escaped.replace(c, QStringLiteral("\\\\") + c);
    // In Exec a percent sign starts a field code, so a literal one is doubled.
    escaped.replace(u'%', QStringLiteral("%%"));
    return u'"' + escaped + u'"';
}

// Returns the trimmed value of the first line reading key=..., in any group, or an empty string
// when there is none. "Hidden" does not match "HiddenX=" because the equals sign is part of the
// test.
QString lineValue(const QString& text, const QString& key)
{
    for (const QString& line : text.split(u'\n')) {
        const QString l = line.trimmed();
        if (l.startsWith(key + u'='))
            return l.mid(key.size() + 1).trimmed();
    }
    return {};
}
} // namespace

QString AutostartEntry::path()
{
    // Beside our own settings folder: $XDG_CONFIG_HOME (or the home's .config) /autostart.
    return QFileInfo(Platform::get().paths().configDir()).path() + QStringLiteral("/autostart/TaviMac.desktop");
}

bool AutostartEntry::isEnabled()
{
    QFile f(path());
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // Only the first 64 KiB are read.
    const QString text = QString::fromUtf8(f.read(64 * 1024));
    // A missing key compares as empty and so counts as on: an entry with neither key is enabled. A
    // missing or unreadable file has already given false above.
    return lineValue(text, QStringLiteral("Hidden")).compare(QLatin1String("true"), Qt::CaseInsensitive) != 0
        && lineValue(text, QStringLiteral("X-GNOME-Autostart-enabled")).compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
}

QString AutostartEntry::text(const QString& binary)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=音豆\n"
                          "Comment=说话，整理好的文字直接打到光标处\n"
                          "Comment[en]=Speak, and the polished text is typed where the cursor is\n"
                          "Exec=%1\n"
                          "Icon=TaviMac\n"
                          "Terminal=false\n"
                          "Categories=Utility;Accessibility;\n"
                          "StartupWMClass=TaviMac\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(execArg(binary));
}

bool AutostartEntry::setEnabled(bool on, const QString& binary, QString* problem)
{
    const QString file = path();
    if (!on) {
        // A dangling symlink reports as not existing, so it is checked separately and still
        // removed. When nothing is there, switching off is already done.
        if (!QFileInfo::exists(file) && !QFileInfo(file).isSymLink())
            return true;
        QFile f(file);
        if (f.remove())
            return true;
        if (problem)
            *problem = QStringLiteral("删不掉 %1：%2").arg(file, f.errorString());
        return false;
    }
    const QString dir = QFileInfo(file).path();
    if (!QDir().mkpath(dir)) {
        if (problem)
            *problem = QStringLiteral("建不了文件夹 %1").arg(dir);
        return false;
    }
    // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed
    // write leaves the old entry as it was.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) {
        if (problem)
            *problem = QStringLiteral("写不了 %1：%2").arg(file, out.errorString());
        return false;
    }
    // Read and write for the owner only.
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    out.write(text(binary).toUtf8());
    if (!out.commit()) {
        if (problem)
            *problem = QStringLiteral("写不了 %1：%2").arg(file, out.errorString());
        return false;
    }
    return true;
}
