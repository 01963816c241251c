/*
 * Loads Qt's own zh_CN base translation from Qt's translations folder and installs it for the
 * whole application. If loading fails, it logs a line and deletes the translator.
 */
#include "QtTranslations.h"

#include "core/Log.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

bool QtTranslations::install()
{
    // Parented to the application object, so the installed translator lives as long as the
    // application.
    auto* translator = new QTranslator(QCoreApplication::instance());
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), dir)) {
        Log::i(QStringLiteral("DIAG 没有找到 Qt 中文翻译(qtbase_zh_CN,装 qt6-translations-l10n),标准对话框将显示英文"));
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}
