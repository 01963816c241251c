#pragma once
#include <QString>

// Owner of the on-device recognition model: where it lives and whether it is there.
// Loading and recognition come with the on-device engine.
class OnDeviceTranscriber {
public:
    static OnDeviceTranscriber& shared();

    // (plain model directory usable, or the package exists) and the VAD model exists.
    static bool modelAvailable();
    // Empty when "onDevicePlainModelDir" is unset, empty or lacks "encoder.int8.onnx".
    static QString plainModelDir();
    static QString blobPath();
    static QString vadPath();
    static QString runtimeDir();

    // Starts loading the model in the background; returns at once.
    void preload();
    // Removes decrypted model files from disk.
    void cleanup();
};
