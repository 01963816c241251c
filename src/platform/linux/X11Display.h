#pragma once
#include <QList>
#include <QString>

typedef struct _XDisplay Display;
typedef unsigned long XID;

// The shared Xlib connection of the platform layer. Xlib calls on it are serialised
// with Lock; a thread that blocks on events opens a connection of its own.
class X11Display {
public:
    // Nothing when no X server can be reached.
    static Display* shared();
    static bool available();

    // A connection of its own, for a thread that waits on events. When the server goes
    // away, calls on it fail (and broken() says so) instead of Xlib ending the process
    // from that thread. Nothing when no X server can be reached.
    static Display* openConnection();
    // Closes a connection from openConnection; fine on a broken one.
    static void closeConnection(Display* d);
    // Lets go of a connection whose server hung up, without a word to it (saying goodbye
    // would write to a closed socket).
    static void abandonConnection(Display* d);
    // Whether a call on this connection found the server gone.
    static bool broken(Display* d);
    // A thread saw its connection hang up before any call failed.
    static void reportLost();
    struct Lock {
        Lock();
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
    };

    // Whether the server can synthesise input (XTest); takes Lock itself.
    static bool hasXTest();

    // Window property helpers; they expect the caller to hold Lock on the shared display.
    // The 32-bit items of a property (windows, cardinals); empty when absent.
    static QList<unsigned long> property32(Display* d, XID window, const char* name, unsigned long type);
    // Whether the window carries the property at all; false for the atom None.
    static bool hasProperty(Display* d, XID window, unsigned long atom);
    static XID activeWindow(Display* d);
    static QString wmClass(Display* d, XID window);
    static qint64 windowPid(Display* d, XID window);
    static QList<XID> clientWindows(Display* d);
    // The name of a process from /proc, or empty.
    static QString processName(qint64 pid);
};
