// elemscan: inspects and drives other applications through their accessibility trees.
// Every call prints exactly one JSON object on standard output.
#include "ProbeArgs.h"
#include "ProbeCommands.h"

#include <platform/Platform.h>

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    const ProbeArgs probeArgs(args);
    const ProbeResult result = ProbeCommands(probeArgs, Platform::get()).run();
    const QByteArray json = result.json();
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    std::fflush(stdout);
    return result.exitCode;
}
