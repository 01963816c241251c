// Stands in for libsherpa-onnx-c-api.so of another release (FAKE_VERSION), with every
// entry point (FAKE_COMPLETE) or with the version function alone. Never called beyond
// the version: the loader must refuse it first.
#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT const char* SherpaOnnxGetVersionStr()
{
    return FAKE_VERSION;
}

#ifdef FAKE_COMPLETE
EXPORT void SherpaOnnxCreateOfflineRecognizer() { }
EXPORT void SherpaOnnxDestroyOfflineRecognizer() { }
EXPORT void SherpaOnnxCreateOfflineStream() { }
EXPORT void SherpaOnnxDestroyOfflineStream() { }
EXPORT void SherpaOnnxAcceptWaveformOffline() { }
EXPORT void SherpaOnnxDecodeOfflineStream() { }
EXPORT void SherpaOnnxGetOfflineStreamResult() { }
EXPORT void SherpaOnnxDestroyOfflineRecognizerResult() { }
EXPORT void SherpaOnnxCreateVoiceActivityDetector() { }
EXPORT void SherpaOnnxDestroyVoiceActivityDetector() { }
EXPORT void SherpaOnnxVoiceActivityDetectorAcceptWaveform() { }
EXPORT void SherpaOnnxVoiceActivityDetectorEmpty() { }
EXPORT void SherpaOnnxVoiceActivityDetectorFront() { }
EXPORT void SherpaOnnxVoiceActivityDetectorPop() { }
EXPORT void SherpaOnnxVoiceActivityDetectorFlush() { }
EXPORT void SherpaOnnxDestroySpeechSegment() { }
#endif
