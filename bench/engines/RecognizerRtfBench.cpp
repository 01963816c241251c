// Real-time factor of the on-device recogniser on one spoken segment: recognition time
// divided by the segment's length. Needs a real Qwen3-ASR model folder, named on the
// command line or by $TAVI_ASR_MODEL_DIR (see README "On-device recognition"); without
// one it says so and exits 2. Loading time is reported apart.
#include "engines/SherpaRecognizer.h"
#include "integration/engines/SpokenPhrases.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : qEnvironmentVariable("TAVI_ASR_MODEL_DIR");
    if (dir.isEmpty()) {
        std::fprintf(stderr, "usage: RecognizerRtfBench <model folder> (or TAVI_ASR_MODEL_DIR)\n");
        return 2;
    }
    QString error;
    QElapsedTimer clock;
    clock.start();
    const std::unique_ptr<SpeechRecognizer> recognizer = SherpaRecognizer::create(dir, &error);
    if (!recognizer) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    std::printf("load: %lld ms\n", clock.elapsed());
    QTemporaryDir tmp;
    const std::vector<float> segment = SpokenPhrases::speak(QStringLiteral("今天下午三点我们在会议室讨论一下新版本的发布计划"), tmp.path(), "s", &error);
    if (segment.empty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    const double seconds = segment.size() / 16000.0;
    std::vector<double> rtfs;
    QString text;
    for (int i = 0; i < 5; ++i) {
        clock.restart();
        text = recognizer->recognize(segment);
        rtfs.push_back(clock.nsecsElapsed() / 1e9 / seconds);
    }
    std::sort(rtfs.begin(), rtfs.end());
    std::printf("segment: %.2f s, text: %s\nreal-time factor: median %.3f, best %.3f, worst %.3f\n", seconds,
                qPrintable(text), rtfs[rtfs.size() / 2], rtfs.front(), rtfs.back());
    return 0;
}
