#pragma once
#include <QPointer>
#include <QString>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>

class ResumableDownload;

// Gets a model for local mode from a public address: the recognition archive named by
// "localModelURL" or the GGUF polish model named by "localPolishModelURL". The download
// resumes what an earlier try left in the data folder; checking and unpacking run on the
// download's own thread; the setting that points the engine at the model is written on
// the main thread once it is in place. One fetch at a time. Main thread only.
class LocalModelFetcher {
public:
    enum class Kind { Recognizer, Polisher };
    struct Result {
        bool ok = false;
        QString message; // for the user: what was installed where, or what went wrong
        QString installed;
    };
    using Progress = std::function<void(qint64 have, qint64 total)>;
    using Done = std::function<void(const Result&)>;

    static constexpr const char* kDefaultModelURL =
        "https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/sherpa-onnx-qwen3-asr-0.6B-int8-2026-03-25.tar.bz2";

    static LocalModelFetcher& shared();
    bool busy() const { return m_busy; }
    // False (and nothing starts) while another fetch runs; `done` then is not called.
    bool start(Kind kind, Progress progress, Done done);
    // Stops a running fetch; what was downloaded stays for a resume. `done` is not called.
    void cancel();

    // The address for a kind, or an invalid URL when the setting is not http(s).
    static QUrl url(Kind kind);
    static QString modelsDir();
    static QString downloadsDir();
    static QString settingKey(Kind kind);

private:
    LocalModelFetcher() = default;
    void finish(quint64 id, const Result& result, Kind kind);
    void deliverProgress(quint64 id);

    struct Mailbox {
        std::atomic<qint64> have{0};
        std::atomic<qint64> total{0};
        std::atomic<bool> queued{false};
    };

    bool m_busy = false;
    quint64 m_id = 0;
    Progress m_onProgress;
    Done m_onDone;
    std::shared_ptr<Mailbox> m_mailbox;
    QPointer<QThread> m_thread;
    ResumableDownload* m_download = nullptr;
};
