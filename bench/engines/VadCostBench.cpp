// What the Silero voice-activity detector costs while dictating: CPU time spent per
// second of audio, fed in 100 ms pieces as the microphone delivers it, over speech with
// pauses. Process CPU time, so any helper thread of onnxruntime counts too.
// Budget: 2 % of one core.
#include "engines/SherpaOnnx.h"
#include "engines/SherpaVoiceDetector.h"
#include "integration/engines/SpokenPhrases.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {
// Builds about a minute of speech from four spoken phrases with silence between them, then feeds
// it five times to a new detector in 1600-sample pieces, draining finished segments after each
// piece and after the closing flush. Process CPU time around each run, divided by the audio's
// length, gives a percentage per run. The median of the five is compared with the budget and sets
// the exit status: 0 within, 1 over, 2 when the library, the model or the speech cannot be had.
constexpr double kBudgetPercent = 2.0;

// Process-wide CPU clock in seconds, so the difference across a run adds up the work of every
// thread.
double cpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString error;
    if (!SherpaOnnx::api(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    const QString model = SherpaOnnx::sileroModelPath();
    if (model.isEmpty()) {
        std::fprintf(stderr, "no Silero model (run scripts/setup)\n");
        return 2;
    }
    QTemporaryDir tmp;
    std::vector<float> audio;
    const QStringList texts = {"今天天气很好", "我们一起去公园散步", "晚上回家吃饭", "明天下午三点开会"};
    std::vector<std::vector<float>> phrases;
    for (int i = 0; i < texts.size(); ++i) {
        phrases.push_back(SpokenPhrases::speak(texts[i], tmp.path(), QString::number(i), &error));
        if (phrases.back().empty()) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 2;
        }
    }
    // About a minute: the phrases with pauses of one and two seconds, over and over.
    for (size_t n = 0; audio.size() < size_t(60 * 16000); ++n) {
        const std::vector<float>& p = phrases[n % phrases.size()];
        audio.insert(audio.end(), p.begin(), p.end());
        SpokenPhrases::appendSilence(&audio, 1.0 + double(n % 2));
    }
    const double audioSeconds = audio.size() / 16000.0;

    std::vector<double> percents;
    int segments = 0;
    for (int run = 0; run < 5; ++run) {
        // Each run starts from a detector of its own, so no run carries on from where the previous
        // one stopped.
        std::unique_ptr<VoiceActivityDetector> vad = SherpaVoiceDetector::create(model, {}, &error);
        if (!vad) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 2;
        }
        segments = 0;
        std::vector<float> segment;
        const double start = cpuSeconds();
        for (size_t at = 0; at < audio.size(); at += 1600) {
            // 1600 samples are 100 ms; the min trims the last piece, e.g. 961000 samples leave a
            // final piece of 1000.
            vad->acceptWaveform(audio.data() + at, int(std::min<size_t>(1600, audio.size() - at)));
            while (vad->popSegment(&segment))
                ++segments;
        }
        // Closes a segment still open at the end of the audio, so it is popped and counted too.
        vad->flush();
        while (vad->popSegment(&segment))
            ++segments;
        // For example 1.2 s of CPU over 60 s of audio gives 2.0 %.
        percents.push_back(100.0 * (cpuSeconds() - start) / audioSeconds);
    }
    std::sort(percents.begin(), percents.end());
    const double median = percents[percents.size() / 2];
    std::printf("VAD: %.1f s of audio, %d segments per run, %zu runs\n", audioSeconds, segments, percents.size());
    // One percent of a core is 10 ms of CPU per 1000 ms of audio, hence median * 10.
    std::printf("VAD cost: median %.2f %% of one core (%.2f ms CPU per second of audio), best %.2f %%, worst %.2f %%; budget %.1f %%: %s\n",
                median, median * 10.0, percents.front(), percents.back(), kBudgetPercent,
                median < kBudgetPercent ? "within" : "OVER");
    // The comparison is strict: a median of exactly 2.0 % counts as over.
    return median < kBudgetPercent ? 0 : 1;
}
