#include "KeyboardMonitor.h"

#include "linux/X11KeyMap.h"

int KeyboardMonitor::keyCodeOf(quint32 nativeScanCode, int qtKey) const
{
    (void)nativeScanCode;
    return keyCodeFromQtKey(qtKey);
}

int KeyboardMonitor::keyCodeFromQtKey(int qtKey)
{
    // The one key table knows the Qt key of every key that has a distinct one.
    return X11KeyMap::macFromQtKey(qtKey);
}
