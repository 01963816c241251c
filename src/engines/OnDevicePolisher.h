#pragma once
#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QNetworkAccessManager;
class QObject;
class QProcess;
class QThread;

// Rewrites a raw transcript into clean text with a local language model: llama.cpp's
// llama-server runs as our child on 127.0.0.1, one chat completion per utterance, the
// answer passed through PolishGuards. The model may arrive as an encrypted package; its
// plaintext stays on disk only until the server has loaded it.
//
// The child process and every HTTP exchange live on one thread of their own
// ("xin.zentel.tavi.polish"), which runs for the rest of the process: the child's
// parent-death signal is tied to the thread that started it.
class OnDevicePolisher {
public:
    // The polished text, or nothing when polishing is unavailable or the result was rejected.
    using Completion = std::function<void(std::optional<QString>)>;
    // Writes the plaintext model of the package at `package` to `target` (via a temporary
    // file and a rename); false with a reason in `error`.
    using Decryptor = std::function<bool(const QString& package, const QString& target, QString& error)>;

    static OnDevicePolisher& shared();
    // How packages are opened; until one is set, every package fails to open.
    static void setDecryptor(Decryptor decryptor);

    // 18920; TAVI_POLISH_PORT replaces it (tests running side by side).
    quint16 port() const { return m_port; }
    // "tavi_polish_blob", default <app support>/polish/tavi-polish.bin.
    static QString blobPath();
    // Where the package's plaintext goes: <app support>/polish/.rt/polish.gguf.
    static QString runtimeModelPath();
    // "tavi_polish_gguf" when set; else the package's plaintext (decrypted first when missing
    // or outdated, so this may take seconds: never call it on the main thread); else the
    // plain model of the default name.
    QString modelPath();
    // "tavi_llama_server" when set; else the first executable of resources/llama/llama-server,
    // <app support>/llama/llama-server and llama-server on PATH; empty when there is none.
    static QString serverPath();

    // A model (plain or as a package) and an executable server are there; never decrypts,
    // so it may be asked on the main thread.
    static bool installed();

    // Starts the server unless it runs; returns at once.
    void ensureServer();
    // Polishes text with the user's terms (the first 40 go into the system message).
    // Returns at once; completion runs on the main thread. A text that is only
    // whitespace yields nothing without contacting the server.
    void polish(const QString& text, const QStringList& terms, Completion completion);
    // Terminates the server (waiting at most about a second before killing it) and removes
    // the model plaintext. Safe from any thread; used at application exit.
    void stop();

    // Whether our server child is running now, and its process id (0 when none).
    bool running() const { return m_pid.load() > 0; }
    qint64 serverPid() const { return m_pid.load(); }
    // How long polish waits for the server to answer its health check (20 s).
    void setReadyTimeoutMs(int ms) { m_readyTimeoutMs = ms; }

    // The wire format, on its own for tests and measurement.
    static const QString& systemPrompt();
    static QString systemMessage(const QStringList& terms);
    static QByteArray requestBody(const QString& text, const QStringList& terms);
    // choices[0].message.content when the answer has it as a string.
    static std::optional<QString> answerContent(const QByteArray& answer);

    static constexpr quint16 kDefaultPort = 18920;
    static constexpr int kMaxTerms = 40;
    static constexpr int kReadyTimeoutMs = 20000;
    static constexpr int kRequestTimeoutMs = 60000;
    static constexpr int kHealthPollMs = 300;
    // A server that keeps dying is started again at most this often per minute.
    static constexpr int kMaxStartsPerMinute = 3;

private:
    struct Job;

    OnDevicePolisher();
    void onWorker(std::function<void()> fn);
    void ensureDecrypted();
    void startServerOnWorker();
    void launch(const QString& server, const QString& model, quint64 epoch);
    void serverExited(QProcess* proc, int code, bool crashed);
    bool startAllowed();
    void poll(const std::shared_ptr<Job>& job);
    bool serverIsOurs();
    void send(const std::shared_ptr<Job>& job);
    void finish(const std::shared_ptr<Job>& job, std::optional<QString> result);
    void cleanRuntimePlaintextIfNeeded();
    void stopOnWorker();
    QNetworkAccessManager& network();

    const quint16 m_port;
    // Worker-thread state.
    QProcess* m_proc = nullptr;
    bool m_started = false;
    bool m_launching = false;     // the model path is being resolved (maybe decrypted)
    quint64 m_epoch = 0;          // stop() makes launches still on their way stale
    QString m_loadedModelPath;
    bool m_runtimeCleaned = false;
    qint64 m_verifiedPid = 0;     // the child found holding the port
    QByteArray m_outputTail;
    std::deque<qint64> m_startTimes; // ms on m_clock
    QElapsedTimer m_clock;
    QNetworkAccessManager* m_nam = nullptr;
    // Shared with other threads.
    std::mutex m_threadLock;      // starting the thread
    std::mutex m_fileLock;        // the model plaintext on disk
    QThread* m_thread = nullptr;
    QObject* m_context = nullptr; // lives on m_thread
    std::atomic<qint64> m_pid{0};
    std::atomic<int> m_readyTimeoutMs{kReadyTimeoutMs};
};
