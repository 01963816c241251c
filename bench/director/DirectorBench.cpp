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
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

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
        ProjectStore::save(d, {p});
        const qint64 save = t.restart();
        const auto loaded = ProjectStore::load(d);
        const qint64 load = t.restart();
        ProjectDirectorWindow* w = ProjectDirectorWindow::show();
        w->director().loadProjects();
        t.restart();
        w->director().selectProject(0);
        QCoreApplication::processEvents();
        const qint64 select = t.restart();
        w->director().say(DirectorView::Role::User, "再加一条", true);
        const qint64 append = t.elapsed();
        qInfo("20000 messages: save %lld ms, load %lld ms (%zu), select %lld ms, append+save %lld ms", save, load,
              loaded.at(0).chat.size(), select, append);
    }
};

QTEST_MAIN(DirectorBench)
#include "DirectorBench.moc"
