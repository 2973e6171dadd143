#include "platform/X11DragSelection.h"

#include "platform/X11Clipboard.h"
#include "platform/X11Window.h"

#include <QDrag>
#include <QMimeData>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace PLOME_M {
namespace x11 {

namespace {

// Server times wrap around after 49.7 days: a is before b when b lies up to half the range later.
bool before(xcb_timestamp_t a, xcb_timestamp_t b)
{
    return qint32(a - b) < 0;
}

} // namespace

DragFormats dragFormats(const QMimeData* mime)
{
    DragFormats out;
    const auto add = [&out](const QByteArray& target, const QByteArray& data) {
        for (const auto& format : out)
            if (format.first == target)
                return;
        out.emplace_back(target, data);
    };
    for (const QString& format : mime->formats()) {
        const QByteArray data = mime->data(format);
        add(format.toLatin1(), data);
        if (format == QLatin1String("text/uri-list")) {
            QStringList urls;
            for (const QUrl& url : mime->urls())
                urls.push_back(QString::fromLatin1(url.toEncoded()));
            // Firefox's form: the first URL and a line feed, in UTF-16.
            const QString moz = urls.value(0) + QLatin1Char('\n');
            add("text/x-moz-url", QByteArray(reinterpret_cast<const char*>(moz.utf16()), moz.size() * 2));
            if (!mime->hasFormat(QStringLiteral("text/plain")))
                add("text/plain", urls.join(QLatin1Char('\n')).toUtf8());
        } else if (format == QLatin1String("text/plain")) {
            add("UTF8_STRING", data);
            add("STRING", QString::fromUtf8(data).toLatin1());
            add("TEXT", QString::fromUtf8(data).toLatin1());
        }
    }
    return out;
}

DragSelection::DragSelection(QDrag* drag)
    : m_drag(drag)
    , m_time(qtEventTime())
{
    if (!drag || !Clipboard::available())
        return;
    m_takeOver = std::make_unique<QTimer>();
    m_takeOver->setSingleShot(true);
    QObject::connect(m_takeOver.get(), &QTimer::timeout, [this] { takeOver(); });
    m_takeOver->start(0);
}

DragSelection::~DragSelection() = default;

void DragSelection::takeOver()
{
    xcb_connection_t* qt = qtConnection();
    if (!m_drag || !m_drag->mimeData() || !qt)
        return;
    // A round trip on Qt's connection: Qt's drag has taken the selection before we do.
    std::free(xcb_get_input_focus_reply(qt, xcb_get_input_focus(qt), nullptr));
    // Before any event Qt's drag takes it at the server's time of its request, earlier than now.
    const quint32 time = m_time ? m_time : qtServerTime();
    if (!time)
        return;
    const quint64 offer = m_offer = offerDrag(dragFormats(m_drag->mimeData()), time);
    // Qt deletes the drag once the target finished the drop, or gave up waiting for it.
    if (offer)
        QObject::connect(m_drag.data(), &QObject::destroyed, [offer] { withdrawDragOffer(offer); });
}

void DragSelection::finished(Qt::DropAction result)
{
    m_takeOver.reset();
    if (!m_offer)
        return;
    if (result == Qt::IgnoreAction)
        withdrawDragOffer(m_offer);
    else
        keepDrop(m_offer);
}

bool DragOffers::connected(xcb_connection_t* connection, quint32 window, int maxPropertyBytes)
{
    const char* const names[] = {"XdndSelection", "TARGETS", "TIMESTAMP"};
    xcb_intern_atom_cookie_t cookies[3];
    for (int i = 0; i < 3; ++i)
        cookies[i] = xcb_intern_atom(connection, 0, uint16_t(strlen(names[i])), names[i]);
    xcb_atom_t atoms[3] = {};
    bool ok = true;
    for (int i = 0; i < 3; ++i) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookies[i], nullptr);
        ok = ok && reply;
        if (reply) {
            atoms[i] = reply->atom;
            std::free(reply);
        }
    }
    m_offers.clear();
    m_connection = ok ? connection : nullptr;
    m_window = window;
    m_maxPropertyBytes = maxPropertyBytes;
    m_selection = atoms[0];
    m_targets = atoms[1];
    m_timestamp = atoms[2];
    return ok;
}

void DragOffers::disconnected()
{
    m_connection = nullptr;
    m_offers.clear();
}

void DragOffers::offer(quint64 id, quint32 time, const DragFormats& formats)
{
    // The server takes no owner at a time before the last one's.
    if (!m_connection || (!m_offers.empty() && before(time, m_offers.back().time)))
        return;
    std::vector<xcb_intern_atom_cookie_t> cookies;
    for (const auto& format : formats)
        cookies.push_back(xcb_intern_atom(m_connection, 0, uint16_t(format.first.size()), format.first.constData()));
    Offer offer;
    offer.id = id;
    offer.time = time;
    for (size_t i = 0; i < cookies.size(); ++i) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(m_connection, cookies[i], nullptr);
        if (reply) {
            offer.formats.push_back({reply->atom, formats[i].second});
            std::free(reply);
        }
    }
    for (Offer& earlier : m_offers) {
        if (!earlier.ended) {
            earlier.ended = true;
            earlier.end = time;
        }
    }
    // At the time Qt's drag took it, so that a newer owner of another client keeps it.
    xcb_set_selection_owner(m_connection, m_window, m_selection, time);
    m_offers.push_back(std::move(offer));
}

void DragOffers::keep(quint64 id, Clock::time_point until)
{
    for (Offer& offer : m_offers) {
        if (offer.id == id) {
            offer.kept = true;
            offer.until = until;
        }
    }
}

void DragOffers::withdraw(quint64 id)
{
    const auto it = std::find_if(m_offers.begin(), m_offers.end(), [id](const Offer& offer) { return offer.id == id; });
    if (it == m_offers.end())
        return;
    // In one request at the offer's own time: the server keeps a newer owner.
    if (m_connection && it + 1 == m_offers.end() && !it->ended)
        xcb_set_selection_owner(m_connection, XCB_NONE, m_selection, it->time);
    m_offers.erase(it);
}

const DragOffers::Offer* DragOffers::owner(quint32 time) const
{
    if (m_offers.empty())
        return nullptr;
    if (time == XCB_CURRENT_TIME)
        return m_offers.back().ended ? nullptr : &m_offers.back();
    for (auto it = m_offers.rbegin(); it != m_offers.rend(); ++it) {
        if (before(time, it->time))
            continue;
        return it->ended && !before(time, it->end) ? nullptr : &*it;
    }
    return nullptr; // before every offer that is still kept
}

bool DragOffers::answer(const xcb_selection_request_event_t* request, quint32 property)
{
    if (!m_connection || request->selection != m_selection || request->owner != m_window)
        return false;
    const Offer* offer = owner(request->time);
    if (!offer)
        return false;
    if (request->target == m_targets) {
        std::vector<xcb_atom_t> targets{m_targets, m_timestamp};
        for (const Format& format : offer->formats)
            targets.push_back(format.target);
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_ATOM, 32,
                            uint32_t(targets.size()), targets.data());
        return true;
    }
    if (request->target == m_timestamp) {
        const uint32_t time = offer->time;
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_INTEGER, 32,
                            1, &time);
        return true;
    }
    for (const Format& format : offer->formats) {
        if (format.target != request->target)
            continue;
        if (format.data.size() > m_maxPropertyBytes)
            return false;
        // Typed by the target's own name, as Qt's drag does.
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request->requestor, property, format.target, 8,
                            uint32_t(format.data.size()), format.data.constData());
        return true;
    }
    return false;
}

void DragOffers::cleared(const xcb_selection_clear_event_t* clear)
{
    if (!m_connection || clear->selection != m_selection || clear->owner != m_window)
        return;
    // Another client owns it from its time on: the offers from before keep what they owned.
    for (Offer& offer : m_offers) {
        if (!offer.ended && before(offer.time, clear->time)) {
            offer.ended = true;
            offer.end = clear->time;
        }
    }
}

bool DragOffers::nextExpiry(Clock::time_point* at) const
{
    bool any = false;
    for (const Offer& offer : m_offers) {
        if (offer.kept && (!any || offer.until < *at)) {
            *at = offer.until;
            any = true;
        }
    }
    return any;
}

bool DragOffers::expire(Clock::time_point now)
{
    std::vector<quint64> due;
    for (const Offer& offer : m_offers)
        if (offer.kept && now >= offer.until)
            due.push_back(offer.id);
    for (quint64 id : due)
        withdraw(id);
    return !due.empty();
}

} // namespace x11
} // namespace PLOME_M
