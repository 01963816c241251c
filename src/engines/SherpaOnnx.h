#pragma once
#include "SherpaOnnxApi.h"

#include <QString>

// The sherpa-onnx C API library (libsherpa-onnx-c-api.so, with libonnxruntime.so beside
// it), loaded on first use so the application runs without it. Looked for in
// $TAVI_SHERPA_ONNX_DIR, next to the executable, in ../lib/TaviMac beside it, and in the
// folder scripts/setup fetched it into at build time; the first that loads and reports
// the expected version wins. Its structs are only ever passed to that version.
namespace SherpaOnnx {
// The entry points; null with the reason when the library is missing, incomplete or of
// another version. Loads once; callable from any thread.
const SherpaOnnxApi::Functions* api(QString* error);
// The file the library was loaded from; empty when it was not.
QString libraryPath();
// Whether the library at this path can be used, without keeping it; the reason when not.
bool usable(const QString& path, QString* problem);
// The Silero VAD model shipped with the application: models/ in the resources of an
// install, else the copy fetched at build time; empty when neither exists.
QString sileroModelPath();
} // namespace SherpaOnnx
