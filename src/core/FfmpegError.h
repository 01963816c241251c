#pragma once
#include <QString>

// FFmpeg's own wording for one of its error codes, for log lines.
QString ffmpegError(int code);
