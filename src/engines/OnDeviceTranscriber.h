#pragma once
#include "SpeechRecognizer.h"
#include "core/SerialQueue.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Owner of the on-device recognition model: where it lives, whether it is there, loading
// it once and turning speech segments into text on its own serial queue.
class OnDeviceTranscriber {
public:
    using Completion = std::function<void(const QString& text)>;
    // Builds the recogniser from a model folder; null with a reason when it cannot.
    using RecognizerFactory = std::function<std::unique_ptr<SpeechRecognizer>(const QString& modelDir, QString* error)>;
    // Decrypts the package into the folder; false with a reason, leaving nothing behind.
    using Unpacker = std::function<bool(const QString& package, const QString& dir, QString* error)>;

    static OnDeviceTranscriber& shared();
    // The app uses shared(); tests make their own.
    OnDeviceTranscriber();

    // (plain model directory usable, or the package exists) and the VAD model exists.
    // With a scripted recogniser only the VAD model is needed.
    static bool modelAvailable();
    // Empty when "onDevicePlainModelDir" is unset, empty or lacks "encoder.int8.onnx".
    static QString plainModelDir();
    static QString blobPath();
    // The setting, else the data folder's copy when present, else the copy shipped with the app.
    static QString vadPath();
    static QString runtimeDir();
    // The lines file named by TAVI_SCRIPTED_RECOGNIZER; empty when unset.
    static QString scriptedRecognizerPath();

    // Starts loading the model on the recognition queue; returns at once.
    void preload();
    // Recognises one segment on the recognition queue; `done` runs there, in submission order.
    void transcribe(std::vector<float> samples, Completion done);
    // Every load and every recognition runs here, in order.
    SerialQueue& asrQueue() { return m_asrQueue; }
    // A load was tried and gave no recogniser; the reason in *why.
    bool loadFailed(QString* why = nullptr) const;
    bool ready() const { return m_ready; }
    // Removes decrypted model files from disk.
    void cleanup();

    static QString stripAsrTags(const QString& text);
    static QString deLoop(const QString& text);
    static bool looksLikeHotwordDump(const QString& text);
    static const QStringList& hotwords();

    // Replaced by tests and by the scripted recogniser switch.
    void setRecognizerFactory(RecognizerFactory factory);
    void setUnpacker(Unpacker unpacker);

private:
    void loadIfNeeded();
    // The folder holding the decrypted model, or empty on failure.
    QString decryptModel();
    QString recognize(const std::vector<float>& samples);

    std::unique_ptr<SpeechRecognizer> m_recognizer;
    std::mutex m_loadLock;
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_loadFailed{false};
    mutable std::mutex m_reasonLock; // guards m_failReason alone, never held long
    QString m_failReason;
    QString m_decryptedDir;
    bool m_usingPlainBigModel = false;
    RecognizerFactory m_factory;
    Unpacker m_unpacker;
    SerialQueue m_asrQueue;
};
