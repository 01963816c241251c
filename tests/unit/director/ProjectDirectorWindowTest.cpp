/*
 * Tests folder advice and the project director window. FolderAdvice::warnings is checked against a
 * table of folders and a list of personal folders: only a folder that is itself personal, or whose
 * name has Chinese characters or spaces, gets a warning. The window test goes through the flow in
 * order. It checks the buttons exist, then that choosing a folder creates a single project and
 * names it in the title. An approval event shows the allow button, switching worker forgets the
 * session and is saved, and removing the last project brings back the empty hint.
 */
#include "director/DirectorKeys.h"
#include "director/FolderAdvice.h"
#include "director/ProjectDirector.h"
#include "director/ProjectDirectorWindow.h"
#include "director/ProjectStore.h"
#include "platform/fake/FakePlatform.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {
// This matches on exact visible text only and returns the first match, or nullptr.
QPushButton* button(QWidget* w, const QString& text)
{
    for (QPushButton* b : w->findChildren<QPushButton*>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// A label counts only if it is visible relative to the window, so text in hidden labels does not
// match.
bool showsText(QWidget* w, const QString& text)
{
    for (QLabel* l : w->findChildren<QLabel*>()) {
        if (l->text() == text && l->isVisibleTo(w))
            return true;
    }
    return false;
}
} // namespace

class ProjectDirectorWindowTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        qputenv("TAVI_HOME", m_home.path().toUtf8());
        qputenv("SHELL", "/bin/sh");
        FakePlatform::installFresh();
    }

    void folderWarnings_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("warnings");
        const QString desk = "• 你选的是「桌面」——这里有你很多私人文件,AI 干活会把项目文件直接堆进来,又乱又怕误改。强烈建议在里面单独建个空文件夹。";
        QTest::newRow("the desktop itself") << "/h/桌面" << QStringList{desk};
        // Only the personal folder itself warns; a new folder inside the desktop gets no warning.
        QTest::newRow("a new folder inside it") << "/h/桌面/site" << QStringList{};
        // "/h/" still matches the "/h" entry despite the trailing slash.
        QTest::newRow("the home") << "/h/" << QStringList{"• 你选的是「你的个人主目录」——这里有你很多私人文件,AI 干活会把项目文件直接堆进来,又乱又怕误改。强烈建议在里面单独建个空文件夹。"};
        // Warnings are compared as an ordered list: the Chinese-name warning comes before the
        // space warning.
        QTest::newRow("space and Chinese, in that order")
            << "/h/work/我的 网站"
            << QStringList{"• 文件夹名「我的 网站」带中文。不少编程工具碰中文路径会出错,建议改成英文。",
                           "• 文件夹名「我的 网站」带空格。命令行工具碰空格路径容易出问题,建议用 - 或 _ 代替。"};
        QTest::newRow("a plain name") << "/h/work/my-site" << QStringList{};
    }
    void folderWarnings()
    {
        QFETCH(QString, folder);
        QFETCH(QStringList, warnings);
        // Each pair is a personal folder's path and the name shown for it in the warning text.
        const QList<QPair<QString, QString>> mine{{"/h", "你的个人主目录"}, {"/h/桌面", "桌面"}, {"/h/文档", "文稿"}};
        QCOMPARE(FolderAdvice::warnings(folder, mine), warnings);
    }

    void windowFlow()
    {
        ProjectDirectorWindow* w = ProjectDirectorWindow::show();
        QCOMPARE(w->windowTitle(), QString("AI 帮我做项目"));
        for (const char* text : {"＋ 新建", "移除", "⚙️ 高级", "🛠 做东西", "发送", "开始做", "我改改", "就照这个做", "改改方案",
                                 "对,改成新的", "还是按原来的", "允许运行", "先别", "怎么开通?", "我开通好了"})
            QVERIFY2(button(w, QString::fromUtf8(text)), text);
        QVERIFY(!button(w, "允许运行")->isVisibleTo(w));
        QVERIFY(Platform::get().defaults().isFalse(DirectorKeys::kDark));

        const QString folder = m_home.path() + "/my-site";
        QDir().mkpath(folder);
        w->chooseFolder(folder);
        QCOMPARE(w->windowTitle(), QString("AI 帮我做项目 — my-site · 工程师:Claude"));
        QCOMPARE(w->director().projects().size(), size_t(1));
        // The same folder with a trailing slash does not add a second project.
        w->chooseFolder(folder + "/");
        QCOMPARE(w->director().projects().size(), size_t(1));

        w->director().handleEvent(R"({"kind":"need_approval","id":4,"text":"要装依赖"})");
        QVERIFY(button(w, "允许运行")->isVisibleTo(w));
        // The approval text appears asynchronously, hence the retrying check.
        QTRY_VERIFY(showsText(w, "要装依赖"));

        // A worker switch forgets the session so the next run starts fresh.
        w->director().handleEvent(R"({"kind":"done","ok":true,"text":"好","session_id":"S9","ctx_tokens":5})");
        QVERIFY(w->director().activeProject()->sessionId);
        w->director().setWorker("qwen");
        QVERIFY(!w->director().activeProject()->sessionId);
        QVERIFY(!w->director().activeProject()->ctxTokens);
        QCOMPARE(w->windowTitle(), QString("AI 帮我做项目 — my-site · 工程师:Qwen"));
        // flushSaves writes out pending saves, so the store loaded next already holds the new
        // worker.
        w->director().flushSaves();
        QCOMPARE(ProjectStore::load(Platform::get().defaults()).at(0).worker, QString("qwen"));

        QVERIFY(w->director().removeProject(0));
        QCOMPARE(w->windowTitle(), QString("AI 帮我做项目"));
        QTRY_VERIFY(showsText(w, "👋 点左下「＋」新建/添加一个项目文件夹。"));
        w->close();
    }
};

QTEST_MAIN(ProjectDirectorWindowTest)
#include "ProjectDirectorWindowTest.moc"
