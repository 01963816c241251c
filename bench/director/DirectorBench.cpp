// The director under load: an engine printing 100,000 event lines while the window stays
// responsive (longest main-thread gap, budget 50 ms) with bounded memory; and a project
// with 20,000 chat messages loaded, selected and saved.
#include "director/ProjectDirector.h"
#include "director/ProjectDirectorWindow.h"
#include "director/ProjectStore.h"
#include "platform/Platform.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <ctime>

namespace {
qint64 rssKb()
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& l : f.readAll().split('\n'))
        if (l.startsWith("VmRSS:"))
            return l.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}
qint64 threadCpuUs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// What a step costs the main thread while it runs and for 1.5 s after it (a display built
// a slice per turn, a write finishing elsewhere): the time of the call, the longest wall
// gap between 1 ms ticks, and the most CPU time the main thread spent between two ticks.
// On a busy machine the wall gap also holds the time the thread waited for a core; the
// CPU figure is the work itself.
struct Gap {
    qint64 callMs = 0;
    qint64 longestMs = 0;
    double longestCpuMs = 0;
};
Gap measure(const std::function<void()>& step)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0, lastCpu = threadCpuUs(), longestCpu = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed(), cpu = threadCpuUs();
        longest = qMax(longest, now - last);
        longestCpu = qMax(longestCpu, cpu - lastCpu);
        last = now;
        lastCpu = cpu;
    });
    tick.start();
    QTest::qWait(100);
    longest = 0;
    longestCpu = 0;
    QElapsedTimer t;
    t.start();
    step();
    const qint64 call = t.elapsed();
    QTest::qWait(1500);
    return {call, qMax(longest, call), longestCpu / 1000.0};
}

} // namespace

class DirectorBench : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        qputenv("TAVI_HOME", m_home.path().toUtf8());
        qputenv("SHELL", "/bin/sh");
    }

    void flood()
    {
        ProjectDirectorWindow* w = ProjectDirectorWindow::show();
        const QString engine = m_home.path() + "/.config/auto-iterate/engine";
        QFile f(engine + "/director.py");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("import sys\nfor i in range(100000):\n    sys.stdout.write('{\"kind\":\"progress\",\"text\":\"line %d\"}\\n' % i)\n"
                "print('{\"kind\":\"done\",\"ok\":true,\"text\":\"end\"}')\n");
        f.close();
        QDir().mkpath(m_home.path() + "/p");
        w->chooseFolder(m_home.path() + "/p");
        const qint64 before = rssKb();
        qint64 longest = 0, last = 0;
        QElapsedTimer clock;
        clock.start();
        QTimer tick;
        tick.setInterval(5);
        connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            if (last)
                longest = qMax(longest, now - last);
            last = now;
        });
        tick.start();
        w->director().drive("flood", false, false, false);
        QTRY_VERIFY_WITH_TIMEOUT(!w->director().running(), 600000);
        tick.stop();
        qInfo("100000 lines in %lld ms; longest main-thread gap %lld ms (budget 50); RSS %lld -> %lld kB", clock.elapsed(), longest,
              before, rssKb());
        w->close();
    }

    void bigChat()
    {
        DProject p = DProject::create(m_home.path() + "/big", "claude");
        for (int i = 0; i < 20000; ++i)
            p.chat.push_back({i % 2 ? "director" : "boss", QStringLiteral("第 %1 条消息,说点什么").arg(i)});
        Defaults& d = Platform::get().defaults();
        QElapsedTimer t;
        t.start();
        const QByteArray encoded = ProjectStore::encode({p});
        const qint64 encode = t.restart();
        const auto decoded = ProjectStore::decode(encoded);
        const qint64 decode = t.restart();
        QVERIFY(decoded && decoded->at(0).chat.size() == 20000);
        d.setValue("tavi_director_v1", encoded);
        d.sync();
        const qint64 write = t.elapsed();
        qInfo("20000 messages, %lld bytes: encode %lld ms, decode %lld ms, first write of the settings file %lld ms",
              qint64(encoded.size()), encode, decode, write);

        ProjectDirectorWindow* w = ProjectDirectorWindow::show();
        QTest::qWait(500);
        const Gap idle = measure([] {});
        // The window's own way in: a list this long is read off the main thread.
        const Gap load = measure([w] { w->director().loadProjectsSoon([] {}); });
        QVERIFY(!w->director().loading());
        QCOMPARE(w->director().projects().size(), size_t(1));
        const Gap select = measure([w] { w->director().selectProject(0); });
        const QString file = m_home.path() + "/.config/TaviMac/defaults.json";
        const QDateTime before = QFileInfo(file).lastModified();
        const Gap append = measure([w] { w->director().say(DirectorView::Role::User, "再加一条", true); });
        w->director().flushSaves();
        d.sync();
        QVERIFY(QFileInfo(file).lastModified() >= before);
        QCOMPARE(ProjectStore::load(d).at(0).chat.size(), size_t(20001));
        auto row = [](const char* name, const Gap& g) {
            qInfo("  %-12s call %3lld ms, longest gap %3lld ms, most main-thread CPU between ticks %6.1f ms", name, g.callMs, g.longestMs,
                  g.longestCpuMs);
        };
        qInfo("main thread, budget 16 ms:");
        row("idle", idle);
        row("load", load);
        row("select", select);
        row("append+save", append);
        w->close();
    }
};

QTEST_MAIN(DirectorBench)
#include "DirectorBench.moc"
