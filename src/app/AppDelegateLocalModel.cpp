// Getting the models local mode runs on, from the tray menu.
#include "AppDelegate.h"

#include "core/Log.h"
#include "engines/LocalMode.h"
#include "engines/LocalModelFetcher.h"
#include "engines/OnDevicePolisher.h"
#include "engines/OnDeviceTranscriber.h"
#include "platform/Platform.h"
#include "ui/AlertDialog.h"
#include "ui/ModelDownloadWindow.h"
#include "ui/StatusItem.h"

#include <QMenu>
#include <QPointer>

#include <algorithm>
#include <memory>

// While a download runs, the only item is the one that cancels it. Otherwise there is a recognizer
// item, marked as a re-download when a model exists. A polish-model item is added only if a URL is
// configured and no polisher is installed.
void AppDelegate::addLocalModelItems(QMenu* menu)
{
    LocalModelFetcher& fetcher = LocalModelFetcher::shared();
    if (fetcher.busy()) {
        menu->addAction(QStringLiteral("模型下载中…（点此取消）"), this, &AppDelegate::cancelLocalModel);
        return;
    }
    const QString again = OnDeviceTranscriber::modelAvailable() ? QStringLiteral("（已有，重新下载）") : QString();
    menu->addAction(QStringLiteral("下载识别模型") + again + QStringLiteral("…"), this, [this] { getLocalModel(false); });
    if (!Platform::get().defaults().string(QStringLiteral("localPolishModelURL")).trimmed().isEmpty() && !OnDevicePolisher::installed())
        menu->addAction(QStringLiteral("下载整理模型…"), this, [this] { getLocalModel(true); });
}

void AppDelegate::getLocalModel(bool polish)
{
    QPointer<AppDelegate> self(this);
    // Shared by the progress calls and starting at -1, so the first report always reaches the
    // tooltip. After that the tooltip is rewritten only when the whole percent changes.
    auto shownPercent = std::make_shared<int>(-1);
    const QString what = polish ? QStringLiteral("整理模型") : QStringLiteral("识别模型");
    // The window belongs to this download: it goes when the download ends.
    QPointer<ModelDownloadWindow> window = new ModelDownloadWindow(what, [self] { if (self) self->cancelLocalModel(); });
    m_modelWindow = window;
    const bool started = LocalModelFetcher::shared().start(
        polish ? LocalModelFetcher::Kind::Polisher : LocalModelFetcher::Kind::Recognizer,
        [self, shownPercent, what, window](qint64 have, qint64 total) {
            if (window)
                window->setProgress(have, total);
            // With an unknown or zero total the percent is 0; otherwise, for example, 512 of 2048
            // bytes gives 25, clamped to 0–100.
            const int percent = total > 0 ? std::clamp(int(have * 100 / total), 0, 100) : 0;
            if (!self || !self->m_statusItem || percent == *shownPercent)
                return;
            *shownPercent = percent;
            self->m_statusItem->setToolTip(QStringLiteral("音豆 · %1下载中 %2%").arg(what).arg(percent));
        },
        [self, what, window](const LocalModelFetcher::Result& r) {
            if (window)
                window->close();
            if (!self)
                return;
            if (self->m_statusItem)
                self->m_statusItem->setToolTip(QStringLiteral("音豆"));
            self->setupMenu();
            AlertDialog::open(nullptr, r.ok ? what + QStringLiteral("已就绪 ✓") : what + QStringLiteral("没有装好"),
                              r.ok ? QStringLiteral("按热键就能在本机说话出字。") : r.message + QStringLiteral("\n之前的模型没有改动；再点一次会接着下载。"));
        });
    // Rebuilding the menu swaps the download items for the cancel item. If the fetch did not
    // start, the window was never shown and is deleted here.
    if (started) {
        Log::i(QStringLiteral("APP 开始获取") + what);
        window->show();
        setupMenu();
    } else {
        delete window.data();
    }
}

// Cancels the fetch, closes the current download window through m_modelWindow, resets the tooltip,
// and rebuilds the menu.
void AppDelegate::cancelLocalModel()
{
    LocalModelFetcher::shared().cancel();
    if (m_modelWindow)
        m_modelWindow->close();
    if (m_statusItem)
        m_statusItem->setToolTip(QStringLiteral("音豆"));
    setupMenu();
}
