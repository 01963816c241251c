#pragma once
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

// What "--qa-test" and "--qa-test-phone" ask for, read from the whole command line (the
// switch may stand anywhere), and the driver's command line and environment built from it.
struct HeadlessQaArgs {
    enum class Outcome {
        NotHeadless, // neither switch: the application starts as usual
        Run,         // run the driver once and exit
        Usage,       // a switch without its value: usage, exit code 2
    };
    Outcome outcome = Outcome::NotHeadless;
    QString platform; // "mac", "android" or "ios"
    QStringList target;
    QString name;
    // Which switch was misused (for the usage message).
    QString problem;

    static HeadlessQaArgs parse(const QStringList& args);

    // The driver's arguments (after "python3"): `driver`, then the target, the actions and
    // the files in `testFolder`. `exists` answers whether a file is there ("--prev" and
    // "--test-profile" are given only for files that exist).
    QStringList driverArguments(const QString& driver, const QString& testFolder,
                                const std::function<bool(const QString&)>& exists) const;
    static QString reportPath(const QString& testFolder);
    QString resultsPath(const QString& testFolder) const;

    // `base` with PATH led by the folders phone and user tools live in, and the service
    // login when there is one (`token` empty: neither variable is set).
    static QProcessEnvironment environment(QProcessEnvironment base, const QString& home, const QString& token,
                                           const QString& baseURL);
};
