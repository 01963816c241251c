#pragma once
#include "EvdevKeyDecoder.h"
#include "../KeyboardMonitor.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <functional>

class Defaults;
class QFileSystemWatcher;
class QSocketNotifier;

// Where keyboards are looked for.
struct EvdevDevices {
    QString dir = QStringLiteral("/dev/input");
    // Tests read recorded streams from pipes, which answer no device queries.
    bool requireKeyboard = true;
};

// System-wide key events read from the keyboards' evdev devices (/dev/input/event*),
// which the input group may read. This is the one way to see the hotkey's press and
// release in a GNOME Wayland session; it is opt-in, since the devices carry every key
// the user types. It only observes: Esc and the digits still reach the focused window.
// Reads never block (QSocketNotifier on the main thread). A device that goes away is
// let go of with its held keys released; keyboards plugged in later are picked up.
class EvdevKeyboardMonitor : public QObject, public KeyboardMonitor {
public:
    enum class Access { Ready, NoKeyboards, NotPermitted };
    using Options = EvdevDevices;
    explicit EvdevKeyboardMonitor(Options options = {});
    ~EvdevKeyboardMonitor() override;

    // Whether keyboards can be read here, without opening more than a probe needs.
    static Access probe(const Options& options = {});
    // The setting by which the user opts in (a bool, off when absent).
    static constexpr const char* kOptInKey = "tavi_evdev_keyboard";
    static bool optedIn(const Defaults& defaults);
    // The one-time explanation for NotPermitted, naming the group and the command.
    static QString inputGroupExplanation();
    // True the first time only (remembered in the settings): whether to show the
    // explanation now.
    static bool takeExplanationTurn(Defaults& defaults);

    // False (with a log line) when no keyboard can be read.
    bool startGlobal(Handler handler) override;
    void stopGlobal() override;
    // Keys in our own windows arrive through the devices as well.
    bool startLocal(Handler) override { return false; }
    void stopLocal() override {}

    // Called on the main thread when the last keyboard went away: hotkeys then need the
    // fallback. Set before startGlobal.
    void setLostHandler(std::function<void(const QString& why)> handler) { m_lost = std::move(handler); }
    int deviceCount() const { return int(m_open.size()); }
    // The modifiers held on the keyboards now (KeyFlag bits), for MutterKeySynth::setHeldModifiers.
    quint64 heldModifiers() const { return m_decoder.flags(); }

private:
    struct Open {
        int fd = -1;
        QSocketNotifier* notifier = nullptr;
    };
    void scan();
    bool openDevice(const QString& path);
    void readDevice(const QString& path);
    void closeDevice(const QString& path, const QString& why);
    void deliver(const QList<KeyEvent>& events);

    Options m_options;
    Handler m_handler;
    std::function<void(const QString&)> m_lost;
    QMap<QString, Open> m_open;
    QMap<QString, int> m_ids;
    int m_nextId = 1;
    EvdevKeyDecoder m_decoder;
    QFileSystemWatcher* m_watcher = nullptr;
};
