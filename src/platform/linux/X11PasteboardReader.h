#pragma once
#include "../Pasteboard.h"

// Reads the CLIPBOARD selection over a connection of its own (TARGETS, then each format
// with ConvertSelection, INCR included), so no GUI thread is ever involved and every
// wait has a deadline. A clipboard owner that does not answer in time makes the read
// fail; formats past the size limit are left out, text first. Blocks its caller for at
// most limits.totalMs; never call it on the thread that serves our own clipboard.
class X11PasteboardReader {
public:
    static PasteboardSave read(const PasteboardLimits& limits);
};
