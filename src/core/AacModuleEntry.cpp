// The two symbols the application looks up in libtavi_aac.so.
#include "AacWriter.h"
#include "RecorderAacFile.h"

extern "C" __attribute__((visibility("default"))) int tavi_aac_abi()
{
    return kAacWriterAbi;
}

extern "C" __attribute__((visibility("default"))) AacWriter* tavi_aac_writer_new()
{
    return new RecorderAacFile;
}
