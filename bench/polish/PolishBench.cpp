// The local polisher against the fake llama-server:
//  - our own work for one polish: building the request with 40 terms, reading the answer,
//    the guards (budget 2 ms), measured without the network;
//  - one whole polish, call to completion on the main thread, the fake echoing at once
//    (our work plus two loopback HTTP exchanges: /health and the completion);
//  - ensureServer to the first successful /health: starting the child until it answers.
// Run from the build folder: bench/PolishBench (finds tests/fixtures/fakellama beside it).
#include "engines/OnDevicePolisher.h"
#include "engines/PolishGuards.h"
#include "platform/fake/FakePlatform.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <vector>

namespace {

// The raw dictation every test polishes; ownWork removes its leading filler phrase to build an
// answer, so that phrase must stay in this text for the guards check to mean anything.
const QString kRaw = QStringLiteral("嗯那个我们明天下午三点在公司开会，讨论一下第一季度的预算，还有新项目用TypeScript重写的计划，"
                                    "大家记得把材料提前准备好，然后发到群里");

// Fifty placeholder terms, Term0 to Term49, given both to the request builder and to polish.
QStringList terms()
{
    QStringList t;
    for (int i = 0; i < 50; ++i)
        t << QStringLiteral("Term%1").arg(i);
    return t;
}

// Takes the samples by value, so sorting leaves the caller's vector alone. Quantile q reads index
// floor(q·n), clamped to the last: with n = 49 the median is index 24 and p90 index 44. At least
// one sample is required.
void report(const char* what, std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    auto at = [&](double q) { return us[std::min(us.size() - 1, size_t(q * double(us.size())))]; };
    qInfo("%s: n=%zu median %.0f us, p90 %.0f us, max %.0f us", what, us.size(), at(0.5), at(0.9), us.back());
}

} // namespace

class PolishBench : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    // Every test drives this one shared instance, so a server one test starts is still running in
    // the next until stop() is called.
    OnDevicePolisher& polisher() { return OnDevicePolisher::shared(); }

    // Makes one GET of /health on the polisher's port and blocks in a local event loop until it
    // finishes. The result is true only for HTTP 200 with "ok" in the body. A refused connection
    // carries no status, which reads as 0 and gives false, so the caller simply retries.
    bool healthy(QNetworkAccessManager& nam)
    {
        QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1/health").arg(polisher().port())));
        QNetworkReply* r = nam.get(req);
        QEventLoop loop;
        connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const bool ok = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200
                        && r->readAll().contains("ok");
        // The reply belongs to the caller; it is freed here because the loop has already seen it
        // finish.
        delete r;
        return ok;
    }

private slots:
    void initTestCase()
    {
        // Listening on port 0 lets the system pick a free loopback port. The number is passed on
        // through TAVI_POLISH_PORT after the probe closes, so the polisher's server can bind it.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        qputenv("TAVI_POLISH_PORT", QByteArray::number(probe.serverPort()));
        probe.close();
        qputenv("TAVI_HOME", m_dir.path().toUtf8());
        FakePlatform::installFresh();
        // The fake server is looked up relative to this binary's folder,
        // bench/../tests/fixtures/fakellama. When it is missing, the check fails with that path in
        // the message.
        const QString fake = QCoreApplication::applicationDirPath() + "/../tests/fixtures/fakellama";
        QVERIFY2(QFileInfo(fake).isExecutable(), qPrintable(fake));
        // Only an empty file is created; its name is what gets stored as the model setting below.
        QFile model(m_dir.filePath("model.gguf"));
        QVERIFY(model.open(QIODevice::WriteOnly));
        Platform::get().defaults().setValue("tavi_llama_server", fake);
        Platform::get().defaults().setValue("tavi_polish_gguf", model.fileName());
    }

    // Stops the server child that startToHealthy and wholePolish leave running.
    void cleanupTestCase() { polisher().stop(); }

    void ownWork()
    {
        const QStringList t = terms();
        QString polished = kRaw;
        polished.replace(QStringLiteral("嗯那个"), QString());
        // The answer is built once, outside the timed loop, in the chat-completion shape:
        // choices[0].message.content holds the polished text.
        const QByteArray answer = QJsonDocument(QJsonObject{
            {"choices", QJsonArray{QJsonObject{{"message", QJsonObject{{"role", "assistant"}, {"content", polished}}}}}}})
                                      .toJson(QJsonDocument::Compact);
        // Checked before timing: the loop dereferences the extracted content and relies on the
        // guards accepting it.
        QVERIFY(PolishGuards::accept(kRaw, polished).has_value());
        std::vector<double> us;
        QElapsedTimer clock;
        for (int i = 0; i < 2000; ++i) {
            clock.start();
            const QByteArray body = OnDevicePolisher::requestBody(kRaw, t);
            const std::optional<QString> content = OnDevicePolisher::answerContent(answer);
            const std::optional<QString> out = PolishGuards::accept(kRaw, *content);
            // The sample is taken before QVERIFY, so the check itself is never timed.
            us.push_back(clock.nsecsElapsed() / 1e3);
            QVERIFY(out && !body.isEmpty());
        }
        report("own work per polish (request, answer, guards)", us);
    }

    void startToHealthy()
    {
        QNetworkAccessManager nam;
        nam.setProxy(QNetworkProxy::NoProxy);
        std::vector<double> us;
        for (int i = 0; i < 5; ++i) {
            // Stopping first makes each of the five runs a cold start: process launch plus the
            // time until /health answers.
            polisher().stop();
            QElapsedTimer clock;
            clock.start();
            polisher().ensureServer();
            // Polls every 2 ms; the sample includes those waits and each failed probe.
            while (!healthy(nam))
                QTest::qWait(2);
            us.push_back(clock.nsecsElapsed() / 1e3);
        }
        report("ensureServer to first healthy /health", us);
    }

    void wholePolish()
    {
        const QStringList t = terms();
        std::vector<double> us;
        for (int i = 0; i < 50; ++i) {
            std::optional<QString> got;
            QEventLoop loop;
            QElapsedTimer clock;
            clock.start();
            // The sample is taken inside the callback, so only the time up to the result is
            // counted, not the loop winding down.
            polisher().polish(kRaw, t, [&](std::optional<QString> r) {
                us.push_back(clock.nsecsElapsed() / 1e3);
                got = std::move(r);
                loop.quit();
            });
            loop.exec();
            QVERIFY(got.has_value());
        }
        // Leaves 49 samples for the report.
        us.erase(us.begin()); // the first one starts the server
        report("whole polish against the fake (server running)", us);
    }
};

QTEST_GUILESS_MAIN(PolishBench)
#include "PolishBench.moc"
