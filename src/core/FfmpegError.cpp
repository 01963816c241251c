/*
 * Turns an FFmpeg error code into its message text via av_strerror.
 */
#include "FfmpegError.h"

extern "C" {
#include <libavutil/error.h>
}

QString ffmpegError(int code)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return QString::fromUtf8(buf);
}
