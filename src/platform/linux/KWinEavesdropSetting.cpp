#include "KWinEavesdropSetting.h"

#include "../Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QStringList>

namespace {
QString configHome()
{
    // Where our own settings folder is: $XDG_CONFIG_HOME, or the home's (TAVI_HOME's) .config.
    return QFileInfo(Paths().configDir()).path();
}

QStringList configDirs()
{
    QStringList dirs{configHome()};
    QString sys = qEnvironmentVariable("XDG_CONFIG_DIRS");
    if (sys.isEmpty())
        sys = QStringLiteral("/etc/xdg");
    for (const QString& d : sys.split(u':', Qt::SkipEmptyParts))
        dirs << d;
    return dirs;
}
} // namespace

KWinEavesdropSetting::Reading KWinEavesdropSetting::parse(const QString& text)
{
    Reading r;
    bool inGroup = false;
    for (const QString& raw : text.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            // KConfig groups may carry flags after the name ("[Xwayland][$i]").
            inGroup = line.startsWith(QLatin1String("[Xwayland]"));
            continue;
        }
        if (!inGroup)
            continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        QString key = line.left(eq).trimmed();
        // "Key[$i]" is the same key, locked by the administrator.
        if (const qsizetype flag = key.indexOf(QLatin1String("[$")); flag >= 0)
            key = key.left(flag);
        if (key != QLatin1String("XwaylandEavesdrops"))
            continue;
        // The last entry of a group wins, as in KConfig.
        r.value = line.mid(eq + 1).trimmed();
    }
    if (r.value.isEmpty())
        r.level = Level::None;
    else if (r.value.compare(QLatin1String("None"), Qt::CaseInsensitive) == 0)
        r.level = Level::None;
    else if (r.value.compare(QLatin1String("Modifiers"), Qt::CaseInsensitive) == 0)
        r.level = Level::Modifiers;
    else if (r.value.compare(QLatin1String("Combinations"), Qt::CaseInsensitive) == 0)
        r.level = Level::Combinations;
    else if (r.value.compare(QLatin1String("All"), Qt::CaseInsensitive) == 0)
        r.level = Level::All;
    else
        r.level = Level::Unknown;
    return r;
}

KWinEavesdropSetting::Reading KWinEavesdropSetting::read()
{
    for (const QString& dir : configDirs()) {
        QFile f(dir + QStringLiteral("/kwinrc"));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        Reading r = parse(QString::fromUtf8(f.read(1024 * 1024)));
        if (!r.value.isEmpty()) {
            r.file = f.fileName();
            return r;
        }
    }
    return {};
}

bool KWinEavesdropSetting::hotkeySeen(Level level)
{
    return level == Level::Modifiers || level == Level::Combinations || level == Level::All;
}

QString KWinEavesdropSetting::explanation(const Reading& r)
{
    const QString how = QStringLiteral("在「系统设置 → 应用程序权限 → 旧版 X11 应用支持」(Legacy X11 App Support)中选择"
                                       "「仅修饰键」，即 kwinrc [Xwayland] XwaylandEavesdrops=Modifiers。");
    switch (r.level) {
    case Level::Modifiers:
        return QStringLiteral("KDE 已让 X11 程序看到修饰键(XwaylandEavesdrops=Modifiers)，热键可用。");
    case Level::Combinations:
        return QStringLiteral("KDE 让 X11 程序看到修饰键和组合键(XwaylandEavesdrops=Combinations)，热键可用；"
                              "只需修饰键的话，") + how;
    case Level::All:
        return QStringLiteral("KDE 让 X11 程序看到所有按键(XwaylandEavesdrops=All)，热键可用，但你输入的每个字母"
                              "(包括密码)所有 X11 程序都看得到。建议") + how;
    case Level::Unknown:
        return QStringLiteral("KDE 的 XwaylandEavesdrops=%1 不认识，热键可能看不到。").arg(r.value) + how;
    case Level::None:
        break;
    }
    return QStringLiteral("KDE Wayland 下 X11 程序默认看不到按键，右 Alt 热键不会生效。") + how
        + QStringLiteral("也可以把 TaviMac --toggle 绑到一个全局快捷键上。");
}
