#pragma once
#include "AacWriter.h"

#include <QString>
#include <memory>

// The AAC encoder lives in a module of its own (libtavi_aac.so), loaded the first time a
// recording is written to a file: FFmpeg's encoder and muxer bring a hundred libraries
// with them that streaming dictation never needs.
// Looked for in $TAVI_AAC_MODULE when set (only there), else next to the executable, in
// ../lib/TaviMac beside it, and in the build tree it was built in.
namespace AacModule {
// A new writer; null with the reason when the module cannot be loaded.
std::unique_ptr<AacWriter> create(QString* error);
// Loads the module now (from a background thread) so a later create() does not wait.
void preload();
// Whether the module at this path can be used, without keeping it; the reason when not.
bool usable(const QString& path, QString* problem);
} // namespace AacModule
