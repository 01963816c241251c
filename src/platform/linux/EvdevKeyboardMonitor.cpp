#include "EvdevKeyboardMonitor.h"
#include "../Defaults.h"
#include "../PlatformNote.h"

#include <QDir>
#include <QFileSystemWatcher>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
bool testBit(const unsigned char* bits, int n)
{
    return bits[n / 8] & (1 << (n % 8));
}

// A keyboard has letters and the key the hotkey is on by default; mice, power buttons
// and lid switches report keys too.
bool isKeyboard(int fd)
{
    unsigned char keys[EvdevKeyDecoder::kKeyCount / 8 + 1] = {};
    if (ioctl(fd, EVIOCGBIT(EV_KEY, sizeof keys), keys) < 0)
        return false;
    return testBit(keys, KEY_A) && testBit(keys, KEY_Z) && testBit(keys, KEY_RIGHTALT);
}

QStringList eventFiles(const QString& dir)
{
    QStringList out;
    for (const QString& name : QDir(dir).entryList({QStringLiteral("event*")}, QDir::System | QDir::Files, QDir::Name))
        out << dir + u'/' + name;
    return out;
}

int openReadOnly(const QString& path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}
} // namespace

EvdevKeyboardMonitor::EvdevKeyboardMonitor(Options options)
    : m_options(std::move(options))
{
}

EvdevKeyboardMonitor::~EvdevKeyboardMonitor()
{
    stopGlobal();
}

EvdevKeyboardMonitor::Access EvdevKeyboardMonitor::probe(const Options& options)
{
    bool refused = false;
    for (const QString& path : eventFiles(options.dir)) {
        const int fd = openReadOnly(path);
        if (fd < 0) {
            refused = refused || errno == EACCES || errno == EPERM;
            continue;
        }
        const bool keyboard = !options.requireKeyboard || isKeyboard(fd);
        ::close(fd);
        if (keyboard)
            return Access::Ready;
    }
    return refused ? Access::NotPermitted : Access::NoKeyboards;
}

QString EvdevKeyboardMonitor::inputGroupExplanation()
{
    return QStringLiteral("GNOME 的 Wayland 会话不让程序看到全局按键。要用右 Alt 听写，音豆需要读取键盘设备"
                          "(/dev/input/event*)，这需要把你的账户加入 input 组：在终端运行\n"
                          "sudo usermod -aG input $USER\n"
                          "然后注销并重新登录。加入后，音豆只看按键的按下和松开，不会拦住按键：Esc 和数字键仍会传给当前窗口。"
                          "不想这样做，也可以用快捷键设置把 TaviMac --toggle 绑到一个键上。");
}

bool EvdevKeyboardMonitor::optedIn(const Defaults& defaults)
{
    return defaults.boolOr(QString::fromLatin1(kOptInKey), false);
}

bool EvdevKeyboardMonitor::takeExplanationTurn(Defaults& defaults)
{
    const QString key = QStringLiteral("evdevInputGroupExplained");
    if (defaults.boolOr(key, false))
        return false;
    defaults.setValue(key, true);
    return true;
}

bool EvdevKeyboardMonitor::startGlobal(Handler handler)
{
    stopGlobal();
    m_handler = std::move(handler);
    scan();
    if (m_open.isEmpty()) {
        const Access access = probe(m_options);
        PlatformNote::write(access == Access::NotPermitted
                                ? QStringLiteral("DIAG evdev 键盘不可读(不在 input 组),热键改用 --toggle")
                                : QStringLiteral("DIAG evdev 没有找到键盘(%1),热键改用 --toggle").arg(m_options.dir));
        m_handler = nullptr;
        return false;
    }
    // Keyboards plugged in later, and ones that come back after a suspend.
    m_watcher = new QFileSystemWatcher(this);
    m_watcher->addPath(m_options.dir);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { scan(); });
    PlatformNote::write(QStringLiteral("DIAG evdev 键盘监听: %1 个设备").arg(m_open.size()));
    return true;
}

void EvdevKeyboardMonitor::stopGlobal()
{
    delete m_watcher;
    m_watcher = nullptr;
    for (auto it = m_open.begin(); it != m_open.end(); ++it) {
        // A handler may stop us from inside a notifier's own signal.
        it->notifier->setEnabled(false);
        it->notifier->deleteLater();
        ::close(it->fd);
    }
    m_open.clear();
    m_handler = nullptr;
    // Keys held now are not held for the next start, whose devices report afresh.
    m_decoder = EvdevKeyDecoder();
}

void EvdevKeyboardMonitor::scan()
{
    for (const QString& path : eventFiles(m_options.dir))
        if (!m_open.contains(path))
            openDevice(path);
}

bool EvdevKeyboardMonitor::openDevice(const QString& path)
{
    const int fd = openReadOnly(path);
    if (fd < 0)
        return false;
    if (m_options.requireKeyboard && !isKeyboard(fd)) {
        ::close(fd);
        return false;
    }
    if (!m_ids.contains(path))
        m_ids.insert(path, m_nextId++);
    Open o;
    o.fd = fd;
    o.notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(o.notifier, &QSocketNotifier::activated, this, [this, path] { readDevice(path); });
    m_open.insert(path, o);
    return true;
}

void EvdevKeyboardMonitor::readDevice(const QString& path)
{
    auto it = m_open.find(path);
    if (it == m_open.end())
        return;
    const int fd = it->fd;
    const int id = m_ids.value(path);
    char buf[sizeof(input_event) * 64];
    // The handler may stop the monitor (closing fd) while we are in this loop.
    while (m_open.contains(path)) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            deliver(m_decoder.feed(id, QByteArray(buf, qsizetype(n))));
            if (m_decoder.needsResync(id) && m_open.contains(path)) {
                // The kernel's queue overflowed: ask which keys are down now.
                EvdevKeyDecoder::KeyState state;
                unsigned char keys[EvdevKeyDecoder::kKeyCount / 8] = {};
                if (ioctl(fd, EVIOCGKEY(sizeof keys), keys) >= 0)
                    for (int k = 0; k < EvdevKeyDecoder::kKeyCount; ++k)
                        state.set(size_t(k), testBit(keys, k));
                deliver(m_decoder.resync(id, state));
            }
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        closeDevice(path, n == 0 ? QStringLiteral("设备已关闭") : QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
}

void EvdevKeyboardMonitor::closeDevice(const QString& path, const QString& why)
{
    auto it = m_open.find(path);
    if (it == m_open.end())
        return;
    it->notifier->setEnabled(false);
    it->notifier->deleteLater();
    ::close(it->fd);
    m_open.erase(it);
    PlatformNote::write(QStringLiteral("DIAG evdev 键盘 %1 不见了(%2)").arg(path, why));
    // A hold must not outlive its keyboard.
    deliver(m_decoder.forget(m_ids.value(path)));
    if (m_open.isEmpty() && m_handler) {
        PlatformNote::write(QStringLiteral("DIAG evdev 没有可读的键盘了,热键改用 --toggle"));
        if (m_lost)
            m_lost(why);
    }
}

void EvdevKeyboardMonitor::deliver(const QList<KeyEvent>& events)
{
    for (const KeyEvent& e : events) {
        if (!m_handler)
            return;
        m_handler(e);
    }
}
