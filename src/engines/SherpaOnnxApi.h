#pragma once
// The part of the sherpa-onnx 1.13.8 C API (libsherpa-onnx-c-api.so) we call, declared
// by us: the library ships no header. Field order follows the library's own layout for
// that release; the names are ours. The structs are passed by pointer to the library,
// so their x86_64 layout (8-byte pointers, natural alignment) must match it exactly:
// the static_asserts below pin the sizes and offsets of everything we fill in. Any other
// version may lay these out differently, which is why SherpaOnnx checks the version
// string before passing any of them.
#include <cstddef>
#include <cstdint>

namespace SherpaOnnxApi {

inline constexpr char kVersion[] = "1.13.8";

struct FeatureConfig {
    int32_t sampleRate;
    int32_t featureDim;
};

// Model families of the offline recogniser, in the library's order; only Qwen3-ASR is used.
struct TransducerModel {
    const char* encoder;
    const char* decoder;
    const char* joiner;
};
struct SingleFileModel {
    const char* model;
};
struct WhisperModel {
    const char* encoder;
    const char* decoder;
    const char* language;
    const char* task;
    int32_t tailPaddings;
    int32_t enableTokenTimestamps;
    int32_t enableSegmentTimestamps;
};
struct SenseVoiceModel {
    const char* model;
    const char* language;
    int32_t useItn;
};
struct MoonshineModel {
    const char* preprocessor;
    const char* encoder;
    const char* uncachedDecoder;
    const char* cachedDecoder;
    const char* mergedDecoder;
};
struct FireRedAsrModel {
    const char* encoder;
    const char* decoder;
};
struct CanaryModel {
    const char* encoder;
    const char* decoder;
    const char* srcLang;
    const char* tgtLang;
    int32_t usePnc;
};
struct FunAsrNanoModel {
    const char* encoderAdaptor;
    const char* llm;
    const char* embedding;
    const char* tokenizer;
    const char* systemPrompt;
    const char* userPrompt;
    int32_t maxNewTokens;
    float temperature;
    float topP;
    int32_t seed;
    const char* language;
    int32_t itn;
    const char* hotwords;
};
struct Qwen3AsrModel {
    const char* convFrontend;
    const char* encoder;
    const char* decoder;
    const char* tokenizer;
    int32_t maxTotalLen;
    int32_t maxNewTokens;
    float temperature;
    float topP;
    int32_t seed;
    const char* hotwords;
};
struct CohereTranscribeModel {
    const char* encoder;
    const char* decoder;
    const char* language;
    int32_t usePunct;
    int32_t useItn;
};

struct OfflineModelConfig {
    TransducerModel transducer;
    SingleFileModel paraformer;
    SingleFileModel nemoCtc;
    WhisperModel whisper;
    SingleFileModel tdnn;
    const char* tokens;
    int32_t numThreads;
    int32_t debug;
    const char* provider;
    const char* modelType;
    const char* modelingUnit;
    const char* bpeVocab;
    const char* teleSpeechCtc;
    SenseVoiceModel senseVoice;
    MoonshineModel moonshine;
    FireRedAsrModel fireRedAsr;
    SingleFileModel dolphin;
    SingleFileModel zipformerCtc;
    CanaryModel canary;
    SingleFileModel wenetCtc;
    SingleFileModel omnilingual;
    SingleFileModel medAsr;
    FunAsrNanoModel funAsrNano;
    SingleFileModel fireRedAsrCtc;
    Qwen3AsrModel qwen3Asr;
    CohereTranscribeModel cohereTranscribe;
};

struct OfflineLmConfig {
    const char* model;
    float scale;
};

struct HomophoneReplacerConfig {
    const char* dictDir;
    const char* lexicon;
    const char* ruleFsts;
};

struct OfflineRecognizerConfig {
    FeatureConfig feat;
    OfflineModelConfig model;
    OfflineLmConfig lm;
    const char* decodingMethod;
    int32_t maxActivePaths;
    const char* hotwordsFile;
    float hotwordsScore;
    const char* ruleFsts;
    const char* ruleFars;
    float blankPenalty;
    HomophoneReplacerConfig homophoneReplacer;
};

// Only the leading field is read; the library owns and frees the rest.
struct OfflineRecognizerResult {
    const char* text;
};

struct VadModel {
    const char* model;
    float threshold;
    float minSilenceDuration;
    float minSpeechDuration;
    int32_t windowSize;
    float maxSpeechDuration;
};

// The first slot is the Silero detector; the second is another detector family that
// stays off while its model path is empty.
struct VadModelConfig {
    VadModel silero;
    int32_t sampleRate;
    int32_t numThreads;
    const char* provider;
    int32_t debug;
    VadModel second;
};

struct SpeechSegment {
    int32_t start;
    float* samples;
    int32_t n;
};

struct OfflineRecognizer;
struct OfflineStream;
struct Vad;

// The entry points, resolved by name (the symbol names are in SherpaOnnx.cpp).
struct Functions {
    const char* (*getVersionStr)();
    const OfflineRecognizer* (*createOfflineRecognizer)(const OfflineRecognizerConfig*);
    void (*destroyOfflineRecognizer)(const OfflineRecognizer*);
    const OfflineStream* (*createOfflineStream)(const OfflineRecognizer*);
    void (*destroyOfflineStream)(const OfflineStream*);
    void (*acceptWaveformOffline)(const OfflineStream*, int32_t sampleRate, const float* samples, int32_t n);
    void (*decodeOfflineStream)(const OfflineRecognizer*, const OfflineStream*);
    const OfflineRecognizerResult* (*getOfflineStreamResult)(const OfflineStream*);
    void (*destroyOfflineRecognizerResult)(const OfflineRecognizerResult*);
    const Vad* (*createVoiceActivityDetector)(const VadModelConfig*, float bufferSeconds);
    void (*destroyVoiceActivityDetector)(const Vad*);
    void (*vadAcceptWaveform)(const Vad*, const float* samples, int32_t n);
    int32_t (*vadEmpty)(const Vad*);
    const SpeechSegment* (*vadFront)(const Vad*);
    void (*vadPop)(const Vad*);
    void (*vadFlush)(const Vad*);
    void (*destroySpeechSegment)(const SpeechSegment*);
};

#if defined(__x86_64__)
static_assert(sizeof(FeatureConfig) == 8);
static_assert(sizeof(WhisperModel) == 48);
static_assert(sizeof(SenseVoiceModel) == 24);
static_assert(sizeof(CanaryModel) == 40);
static_assert(sizeof(FunAsrNanoModel) == 88);
static_assert(offsetof(FunAsrNanoModel, hotwords) == 80);
static_assert(sizeof(Qwen3AsrModel) == 64);
static_assert(offsetof(Qwen3AsrModel, maxTotalLen) == 32);
static_assert(offsetof(Qwen3AsrModel, seed) == 48);
static_assert(offsetof(Qwen3AsrModel, hotwords) == 56);
static_assert(sizeof(CohereTranscribeModel) == 32);
static_assert(offsetof(OfflineModelConfig, tokens) == 96);
static_assert(offsetof(OfflineModelConfig, numThreads) == 104);
static_assert(offsetof(OfflineModelConfig, provider) == 112);
static_assert(offsetof(OfflineModelConfig, modelingUnit) == 128);
static_assert(offsetof(OfflineModelConfig, senseVoice) == 152);
static_assert(offsetof(OfflineModelConfig, canary) == 248);
static_assert(offsetof(OfflineModelConfig, funAsrNano) == 312);
static_assert(offsetof(OfflineModelConfig, qwen3Asr) == 408);
static_assert(offsetof(OfflineModelConfig, cohereTranscribe) == 472);
static_assert(sizeof(OfflineModelConfig) == 504);
static_assert(offsetof(OfflineRecognizerConfig, model) == 8);
static_assert(offsetof(OfflineRecognizerConfig, lm) == 512);
static_assert(offsetof(OfflineRecognizerConfig, decodingMethod) == 528);
static_assert(offsetof(OfflineRecognizerConfig, maxActivePaths) == 536);
static_assert(offsetof(OfflineRecognizerConfig, hotwordsFile) == 544);
static_assert(offsetof(OfflineRecognizerConfig, hotwordsScore) == 552);
static_assert(offsetof(OfflineRecognizerConfig, ruleFsts) == 560);
static_assert(offsetof(OfflineRecognizerConfig, blankPenalty) == 576);
static_assert(offsetof(OfflineRecognizerConfig, homophoneReplacer) == 584);
static_assert(sizeof(OfflineRecognizerConfig) == 608);
static_assert(sizeof(VadModel) == 32);
static_assert(offsetof(VadModel, windowSize) == 20);
static_assert(offsetof(VadModel, maxSpeechDuration) == 24);
static_assert(offsetof(VadModelConfig, sampleRate) == 32);
static_assert(offsetof(VadModelConfig, provider) == 40);
static_assert(offsetof(VadModelConfig, debug) == 48);
static_assert(offsetof(VadModelConfig, second) == 56);
static_assert(sizeof(VadModelConfig) == 88);
static_assert(offsetof(SpeechSegment, samples) == 8);
static_assert(offsetof(SpeechSegment, n) == 16);
#endif

} // namespace SherpaOnnxApi
