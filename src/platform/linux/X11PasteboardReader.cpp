#include "X11PasteboardReader.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <poll.h>
#include <xcb/xcb.h>

namespace {
// Formats past this many in a TARGETS list are not looked at.
constexpr int kMaxTargets = 256;
constexpr qint64 kMaxTargetsBytes = 64 * 1024;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using XcbPtr = std::unique_ptr<T, FreeDeleter>;

// Where the plain text comes from, best first. Qt serves "text/plain" back under all of
// these names, so one saved copy is enough.
const char* const kTextSources[] = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING", "TEXT"};

int textRank(const QByteArray& name)
{
    for (int i = 0; i < int(std::size(kTextSources)); ++i)
        if (name.compare(kTextSources[i], Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

struct Candidate {
    QString mime;
    xcb_atom_t target = XCB_NONE;
    int position = 0; // in the owner's list
};

struct Transfer {
    enum class Got { Data, Refused, TooBig, NoAnswer, Broken } got = Got::Broken;
    QByteArray data;
    xcb_atom_t type = XCB_NONE;
    int format = 0;
    qint64 size = 0; // how much there was at least, when too big
};

class Session {
public:
    explicit Session(const PasteboardLimits& limits) : m_limits(limits), m_total(limits.totalMs) {}
    ~Session()
    {
        if (!m_c)
            return;
        if (m_win)
            xcb_destroy_window(m_c, m_win);
        xcb_disconnect(m_c);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    PasteboardSave run();

private:
    bool open();
    QList<xcb_atom_t> intern(const QList<QByteArray>& names);
    QList<QByteArray> names(const QList<xcb_atom_t>& atoms);
    xcb_atom_t nextProperty();
    QDeadlineTimer answerDeadline() const;
    XcbPtr<xcb_generic_event_t> waitFor(const std::function<bool(const xcb_generic_event_t*)>& match,
                                        QDeadlineTimer deadline);
    Transfer convert(xcb_atom_t target, qint64 maxBytes);
    Transfer incremental(xcb_atom_t property, qint64 lowerBound, qint64 maxBytes);
    PasteboardSave failed(const QString& why) const
    {
        return {false, {}, {}, why};
    }
    QString noAnswerText() const
    {
        return m_total.hasExpired() ? QStringLiteral("读取超时") : QStringLiteral("剪贴板所有者无响应");
    }

    PasteboardLimits m_limits;
    QDeadlineTimer m_total;
    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_win = XCB_NONE;
    xcb_atom_t m_clipboard = XCB_NONE, m_targets = XCB_NONE, m_incr = XCB_NONE;
    xcb_atom_t m_utf8 = XCB_NONE, m_text = XCB_NONE;
    int m_transfers = 0;
};

bool Session::open()
{
    int screenNumber = 0;
    m_c = xcb_connect(nullptr, &screenNumber);
    if (!m_c || xcb_connection_has_error(m_c))
        return false;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_c));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.data)
        return false;
    m_win = xcb_generate_id(m_c);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(m_c, 0, m_win, it.data->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    const QList<xcb_atom_t> a = intern({"CLIPBOARD", "TARGETS", "INCR", "UTF8_STRING", "TEXT"});
    if (a.size() != 5 || std::count(a.begin(), a.end(), XCB_NONE))
        return false;
    m_clipboard = a[0];
    m_targets = a[1];
    m_incr = a[2];
    m_utf8 = a[3];
    m_text = a[4];
    return !xcb_connection_has_error(m_c);
}

QList<xcb_atom_t> Session::intern(const QList<QByteArray>& names)
{
    QList<xcb_intern_atom_cookie_t> cookies;
    for (const QByteArray& n : names)
        cookies.append(xcb_intern_atom(m_c, 0, uint16_t(n.size()), n.constData()));
    QList<xcb_atom_t> out;
    for (auto c : cookies) {
        XcbPtr<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(m_c, c, nullptr));
        out.append(r ? r->atom : XCB_NONE);
    }
    return out;
}

QList<QByteArray> Session::names(const QList<xcb_atom_t>& atoms)
{
    QList<xcb_get_atom_name_cookie_t> cookies;
    for (xcb_atom_t a : atoms)
        cookies.append(xcb_get_atom_name(m_c, a));
    QList<QByteArray> out;
    for (auto c : cookies) {
        XcbPtr<xcb_get_atom_name_reply_t> r(xcb_get_atom_name_reply(m_c, c, nullptr));
        out.append(r ? QByteArray(xcb_get_atom_name_name(r.get()), xcb_get_atom_name_name_length(r.get()))
                     : QByteArray());
    }
    return out;
}

// A property of its own for every transfer: an owner still writing a transfer we gave
// up on never lands in the next one.
xcb_atom_t Session::nextProperty()
{
    const QList<xcb_atom_t> a = intern({"TAVI_PASTEBOARD_" + QByteArray::number(m_transfers++)});
    return a.value(0, XCB_NONE);
}

QDeadlineTimer Session::answerDeadline() const
{
    const QDeadlineTimer answer(m_limits.answerMs);
    return answer.deadline() < m_total.deadline() ? answer : m_total;
}

XcbPtr<xcb_generic_event_t> Session::waitFor(const std::function<bool(const xcb_generic_event_t*)>& match,
                                             QDeadlineTimer deadline)
{
    const int fd = xcb_get_file_descriptor(m_c);
    for (;;) {
        // Replies read meanwhile may have queued events: drain them before sleeping.
        while (xcb_generic_event_t* e = xcb_poll_for_event(m_c)) {
            XcbPtr<xcb_generic_event_t> ev(e);
            if (match(e))
                return ev;
        }
        if (xcb_connection_has_error(m_c))
            return nullptr;
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return nullptr;
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, int(std::min<qint64>(left, 1000)));
    }
}

Transfer Session::convert(xcb_atom_t target, qint64 maxBytes)
{
    Transfer t;
    const xcb_atom_t prop = nextProperty();
    if (prop == XCB_NONE)
        return t;
    xcb_delete_property(m_c, m_win, prop);
    xcb_convert_selection(m_c, m_win, m_clipboard, target, prop, XCB_CURRENT_TIME);
    xcb_flush(m_c);
    XcbPtr<xcb_generic_event_t> ev = waitFor(
        [&](const xcb_generic_event_t* e) {
            if ((e->response_type & 0x7f) != XCB_SELECTION_NOTIFY)
                return false;
            auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(e);
            return n->requestor == m_win && n->selection == m_clipboard && n->target == target;
        },
        answerDeadline());
    if (!ev) {
        t.got = xcb_connection_has_error(m_c) ? Transfer::Got::Broken : Transfer::Got::NoAnswer;
        return t;
    }
    const xcb_atom_t answered = reinterpret_cast<xcb_selection_notify_event_t*>(ev.get())->property;
    if (answered == XCB_NONE) {
        t.got = Transfer::Got::Refused;
        return t;
    }
    // Read at most what still fits; bytes_after tells whether there was more.
    const uint32_t words = uint32_t(std::min<qint64>(maxBytes / 4 + 1, 0x3fffffff));
    XcbPtr<xcb_get_property_reply_t> r(xcb_get_property_reply(
        m_c, xcb_get_property(m_c, 0, m_win, answered, XCB_GET_PROPERTY_TYPE_ANY, 0, words), nullptr));
    if (!r)
        return t;
    if (r->type == XCB_NONE) {
        t.got = Transfer::Got::Refused;
        return t;
    }
    const int len = xcb_get_property_value_length(r.get());
    if (r->type == m_incr) {
        qint64 lowerBound = 0;
        if (r->format == 32 && len >= 4) {
            uint32_t v = 0;
            std::memcpy(&v, xcb_get_property_value(r.get()), 4);
            lowerBound = v;
        }
        return incremental(answered, lowerBound, maxBytes);
    }
    xcb_delete_property(m_c, m_win, answered);
    xcb_flush(m_c);
    t.type = r->type;
    t.format = r->format;
    if (r->bytes_after > 0 || len > maxBytes) {
        t.got = Transfer::Got::TooBig;
        t.size = qint64(len) + r->bytes_after;
        return t;
    }
    t.data = QByteArray(static_cast<const char*>(xcb_get_property_value(r.get())), len);
    t.got = Transfer::Got::Data;
    return t;
}

Transfer Session::incremental(xcb_atom_t prop, qint64 lowerBound, qint64 maxBytes)
{
    Transfer t;
    if (lowerBound > maxBytes) {
        // Not started: the owner gives up on its own once our window is gone.
        t.got = Transfer::Got::TooBig;
        t.size = lowerBound;
        return t;
    }
    // Deleting the INCR marker asks for the first piece.
    xcb_delete_property(m_c, m_win, prop);
    xcb_flush(m_c);
    for (;;) {
        XcbPtr<xcb_generic_event_t> ev = waitFor(
            [&](const xcb_generic_event_t* e) {
                if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                    return false;
                auto* n = reinterpret_cast<const xcb_property_notify_event_t*>(e);
                return n->window == m_win && n->atom == prop && n->state == XCB_PROPERTY_NEW_VALUE;
            },
            answerDeadline());
        if (!ev) {
            t.got = xcb_connection_has_error(m_c) ? Transfer::Got::Broken : Transfer::Got::NoAnswer;
            return t;
        }
        const qint64 left = maxBytes - t.data.size();
        const uint32_t words = uint32_t(std::min<qint64>(left / 4 + 1, 0x3fffffff));
        // Deleting the piece (done by the server when all of it was read) asks for the next.
        XcbPtr<xcb_get_property_reply_t> r(xcb_get_property_reply(
            m_c, xcb_get_property(m_c, 1, m_win, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, words), nullptr));
        if (!r)
            return t;
        xcb_flush(m_c);
        const int len = xcb_get_property_value_length(r.get());
        if (r->bytes_after > 0 || len > left) {
            t.got = Transfer::Got::TooBig;
            t.size = t.data.size() + len + r->bytes_after;
            t.data.clear();
            return t;
        }
        if (len == 0) {
            t.got = Transfer::Got::Data;
            return t;
        }
        if (t.type == XCB_NONE) {
            t.type = r->type;
            t.format = r->format;
        }
        t.data.append(static_cast<const char*>(xcb_get_property_value(r.get())), len);
    }
}

PasteboardSave Session::run()
{
    if (!open())
        return failed(QStringLiteral("无法连接 X 服务器"));

    XcbPtr<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(m_c, xcb_get_selection_owner(m_c, m_clipboard), nullptr));
    if (!owner)
        return failed(QStringLiteral("X 连接出错"));
    if (owner->owner == XCB_NONE)
        return {true, {}, {}, {}};

    QList<xcb_atom_t> offered;
    const Transfer targets = convert(m_targets, kMaxTargetsBytes);
    switch (targets.got) {
    case Transfer::Got::NoAnswer:
        return failed(noAnswerText());
    case Transfer::Got::Broken:
        return failed(QStringLiteral("X 连接出错"));
    case Transfer::Got::Data:
        if (targets.format == 32)
            for (int i = 0; i + 4 <= targets.data.size() && offered.size() < kMaxTargets; i += 4) {
                uint32_t a = 0;
                std::memcpy(&a, targets.data.constData() + i, 4);
                if (a != XCB_NONE && !offered.contains(a))
                    offered.append(a);
            }
        break;
    default:
        break;
    }
    // An owner without a format list may still hand out text.
    if (offered.isEmpty())
        offered = {m_utf8, XCB_ATOM_STRING};
    const QList<QByteArray> offeredNames = names(offered);

    QList<Candidate> candidates;
    Candidate text{QStringLiteral("text/plain"), XCB_NONE, -1};
    int bestText = int(std::size(kTextSources));
    QSet<QString> seen;
    for (int i = 0; i < offered.size(); ++i) {
        const QByteArray& name = offeredNames[i];
        const int rank = textRank(name);
        if (rank >= 0) {
            if (text.position < 0)
                text.position = i;
            if (rank < bestText) {
                bestText = rank;
                text.target = offered[i];
            }
            continue;
        }
        const QString mime = QString::fromLatin1(name);
        // Protocol targets and old X names are not data; text/plain is covered above;
        // Qt's in-process image has no bytes of its own.
        if (!mime.contains(QLatin1Char('/')) || mime.startsWith(QLatin1String("text/plain;"), Qt::CaseInsensitive)
            || mime == QLatin1String("application/x-qt-image") || seen.contains(mime))
            continue;
        seen.insert(mime);
        candidates.append({mime, offered[i], i});
    }
    if (text.target != XCB_NONE)
        candidates.append(text);
    if (candidates.isEmpty())
        return failed(QStringLiteral("没有可保存的格式"));
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.position < b.position;
    });

    QStringList mimes;
    for (const Candidate& c : candidates)
        mimes.append(c.mime);
    PasteboardSave out;
    QHash<QString, QByteArray> got;
    qint64 left = m_limits.maxBytes;
    for (const QString& mime : PasteboardFormats::saveOrder(mimes)) {
        const Candidate& c = *std::find_if(candidates.begin(), candidates.end(),
                                           [&](const Candidate& x) { return x.mime == mime; });
        if (m_total.hasExpired())
            return failed(QStringLiteral("读取超时"));
        Transfer t = convert(c.target, left);
        switch (t.got) {
        case Transfer::Got::Data:
            // Latin-1 text becomes UTF-8, as text/plain is read back.
            if (mime == text.mime && t.type == XCB_ATOM_STRING)
                t.data = QString::fromLatin1(t.data).toUtf8();
            left -= t.data.size();
            got.insert(mime, t.data);
            break;
        case Transfer::Got::Refused:
            break;
        case Transfer::Got::TooBig:
            out.leftOut.append(PasteboardFormats::describe(mime, t.size));
            break;
        case Transfer::Got::NoAnswer:
            return failed(noAnswerText());
        case Transfer::Got::Broken:
            return failed(QStringLiteral("X 连接出错"));
        }
    }
    if (got.isEmpty() && out.leftOut.isEmpty())
        return failed(QStringLiteral("剪贴板内容无法读取"));
    out.ok = true;
    for (const Candidate& c : candidates)
        if (got.contains(c.mime))
            out.contents.formats.append({c.mime, got.value(c.mime)});
    return out;
}
} // namespace

PasteboardSave X11PasteboardReader::read(const PasteboardLimits& limits)
{
    Session s(limits);
    return s.run();
}
