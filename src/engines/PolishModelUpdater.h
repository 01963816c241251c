#pragma once
#include <QString>

#include <optional>

// Asks the service whether a newer encrypted polish model package exists and downloads it
// in the background; the polisher takes it up the next time its server starts.
namespace PolishModelUpdater {

struct Info {
    bool update = false;
    qint64 version = 0;
    QString url;
};

// Starts one background check (and download) when signed in and "polishModelAutoUpdate"
// is not false; returns at once. Ignored while a check is running.
void checkAndDownload();
// Whether a check, or the download it started, is still under way.
bool running();

// The blocking steps, run off the main thread.
// Nothing when the service gave no JSON object within 15 s.
std::optional<Info> fetchInfo(qint64 installedVersion);
// Downloads url into a temporary file beside the package and moves it into place once it
// is complete and large enough; true when the new package was installed.
bool download(const QString& url, qint64 version);

// A package of this size or smaller is an error page or a cut download.
constexpr qint64 kMinPackageBytes = 100000000;
// Tests use a small threshold instead of 100 MB downloads; 0 restores kMinPackageBytes.
void setMinPackageBytesForTests(qint64 bytes);

} // namespace PolishModelUpdater
