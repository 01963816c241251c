/*
 * Runs a model download from the terminal in its own event loop. It takes the app's
 * single-instance lock, then starts the shared fetcher for the recognizer or, when any argument is
 * exactly "polish", for the polisher. Progress is printed to stderr on one redrawn line. On
 * completion it prints the result message, syncs settings and quits the loop, and the exit code
 * comes from that result.
 */
#include "GetModelCommand.h"

#include "SingleInstance.h"
#include "core/Log.h"
#include "engines/LocalModelFetcher.h"
#include "engines/ServiceConfig.h"
#include "platform/Platform.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

int GetModelCommand::run(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The same names as the app, so the instance lock below is the app's.
    QCoreApplication::setApplicationName(QStringLiteral("TaviMac"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("xin.zentel.tavi"));
    bool polish = false;
    for (int i = 1; i < argc; ++i)
        polish = polish || std::strcmp(argv[i], "polish") == 0;
    // A running app keeps its settings in memory and writes them back over ours.
    if (!SingleInstance::acquire()) {
        std::fprintf(stderr, "%s\n", qPrintable(QStringLiteral("音豆正在运行：请从托盘「🎤 音豆」菜单里的「下载识别模型…」下载，或先退出音豆再运行")));
        return 2;
    }
    ServiceConfig::trustExtraCertificates();
    const auto kind = polish ? LocalModelFetcher::Kind::Polisher : LocalModelFetcher::Kind::Recognizer;
    // Stays 1 if the loop ends without a result ever arriving.
    int code = 1;
    int shownPercent = -1;
    qint64 shownMB = -1;
    // With a known total, the line is redrawn only when the whole percent changes; without one,
    // only when the whole MiB count changes, e.g. have = 5,300,000 bytes shows 5 MB.
    LocalModelFetcher::shared().start(kind, [&](qint64 have, qint64 total) {
        if (total > 0) {
            const int percent = int(have * 100 / total);
            if (percent != shownPercent) {
                shownPercent = percent;
                std::fprintf(stderr, "\r下载中 %3d%%  %lld/%lld MB", percent, (long long)(have >> 20), (long long)(total >> 20));
            }
        } else if ((have >> 20) != shownMB) {
            shownMB = have >> 20;
            std::fprintf(stderr, "\r下载中 %lld MB", (long long)shownMB);
        }
    }, [&](const LocalModelFetcher::Result& r) {
        std::fprintf(stderr, "\n%s\n", qPrintable(r.message));
        code = r.ok ? 0 : 1;
        Platform::get().defaults().sync();
        QCoreApplication::quit();
    });
    app.exec();
    Log::flush();
    return code;
}
