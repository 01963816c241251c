/*
 * Turns the QA switches on the command line into a plan for the test driver. parse finds the first
 * --qa-test or --qa-test-phone and fills platform, target and name. driverArguments and
 * environment then build the driver's command line and environment from that plan and a test
 * folder. Results are saved per platform in that folder, so each platform's previous run can be
 * handed back to the driver.
 */
#include "HeadlessQaArgs.h"

namespace {
const QString kDesktop = QStringLiteral("--qa-test");
const QString kPhone = QStringLiteral("--qa-test-phone");
const QString kPhoneName = QStringLiteral("手机当前 App");
const QString kIosDefault = QStringLiteral("com.apple.Preferences");

// The value after position i; an option in its place is no value (no WM_CLASS, package
// or bundle id starts with a dash).
QString valueAfter(const QStringList& args, qsizetype i)
{
    // A missing, empty or dash-led value comes back empty, which callers treat as no value at all.
    if (i + 1 >= args.size() || args[i + 1].isEmpty() || args[i + 1].startsWith(u'-'))
        return {};
    return args[i + 1];
}
} // namespace

HeadlessQaArgs HeadlessQaArgs::parse(const QStringList& args)
{
    HeadlessQaArgs a;
    // Only the first of the two switches found counts; the loop returns as soon as it handles one.
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == kDesktop) {
            const QString bundle = valueAfter(args, i);
            if (bundle.isEmpty()) {
                a.outcome = Outcome::Usage;
                a.problem = QStringLiteral("--qa-test needs the application to test (its window class)");
                return a;
            }
            a.outcome = Outcome::Run;
            a.platform = QStringLiteral("mac");
            a.target = {QStringLiteral("--mac-bundle"), bundle};
            a.name = bundle;
            return a;
        }
        if (args[i] != kPhone)
            continue;
        // The phone switch never fails: with no package it still runs, with the generic name and
        // no target.
        a.outcome = Outcome::Run;
        const QString first = valueAfter(args, i);
        if (first == QLatin1String("ios")) {
            QString bundle = valueAfter(args, i + 1);
            // A udid is read only after a bundle, e.g. "ios com.x ABC" gives bundle com.x and udid
            // ABC, while "ios --udid ABC" leaves both empty and falls back to the default bundle.
            const QString udid = bundle.isEmpty() ? QString() : valueAfter(args, i + 2);
            if (bundle.isEmpty())
                bundle = kIosDefault;
            a.platform = QStringLiteral("ios");
            a.target = {QStringLiteral("--ios-bundle"), bundle};
            if (!udid.isEmpty())
                a.target << QStringLiteral("--udid") << udid;
            a.name = bundle;
            return a;
        }
        // Anything other than "ios" is Android: "android pkg" and a bare "pkg" both give pkg, and
        // "android" alone gives an empty package.
        const QString package = first == QLatin1String("android") ? valueAfter(args, i + 1) : first;
        a.platform = QStringLiteral("android");
        if (package.isEmpty()) {
            a.name = kPhoneName;
        } else {
            a.target = {QStringLiteral("--android-package"), package};
            a.name = package;
        }
        return a;
    }
    return a;
}

QString HeadlessQaArgs::reportPath(const QString& testFolder)
{
    return testFolder + QStringLiteral("/UI体检报告.md");
}

QString HeadlessQaArgs::resultsPath(const QString& testFolder) const
{
    return testFolder + QStringLiteral("/last_") + platform + QStringLiteral(".json");
}

QStringList HeadlessQaArgs::driverArguments(const QString& driver, const QString& testFolder,
                                            const std::function<bool(const QString&)>& exists) const
{
    QStringList out{driver, QStringLiteral("--platform"), platform};
    out << target;
    out << QStringLiteral("--press") << QStringLiteral("--fill") << QStringLiteral("--name") << name
        << QStringLiteral("--shot-dir") << testFolder << QStringLiteral("--report") << reportPath(testFolder)
        << QStringLiteral("--save") << resultsPath(testFolder);
    // A results file from an earlier run is passed both as --prev and, above, as --save, so the
    // driver reads and rewrites the same file.
    if (exists(resultsPath(testFolder)))
        out << QStringLiteral("--prev") << resultsPath(testFolder);
    const QString profile = testFolder + QStringLiteral("/test_profile.json");
    if (exists(profile))
        out << QStringLiteral("--test-profile") << profile;
    return out;
}

QProcessEnvironment HeadlessQaArgs::environment(QProcessEnvironment base, const QString& home, const QString& token,
                                                const QString& baseURL)
{
    QStringList path{home + QStringLiteral("/Android/Sdk/platform-tools")};
    const QString androidHome = base.value(QStringLiteral("ANDROID_HOME"));
    if (!androidHome.isEmpty())
        path << androidHome + QStringLiteral("/platform-tools");
    path << home + QStringLiteral("/.local/bin") << QStringLiteral("/usr/local/bin");
    // The new folders go ahead of the inherited PATH, e.g. home /h with no ANDROID_HOME gives
    // /h/Android/Sdk/platform-tools:/h/.local/bin:/usr/local/bin:<old PATH>.
    base.insert(QStringLiteral("PATH"), path.join(u':') + u':' + base.value(QStringLiteral("PATH")));
    if (!token.isEmpty()) {
        base.insert(QStringLiteral("TAVI_TOKEN"), token);
        base.insert(QStringLiteral("TAVI_API_BASE"), baseURL);
    }
    return base;
}
