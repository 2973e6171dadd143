// The data of a drag of Qt's under XdndSelection, served from the clipboard's X connection and
// thread (X11Clipboard.h), so that a target that waits for it on the main thread (a host's Qt 6)
// gets it while Qt's drag holds that thread. Qt's drag keeps the protocol's messages; only the
// data moves, and Qt's own path into a window of the same application stays as it is.
//
// The data follows the selection rules by time. Each drag is an offer that owns XdndSelection
// from the time Qt's drag took it at (the server time of the event that started the drag) until
// the next owner's time; a request is answered with the offer that owned the selection at the
// request's time (a request at CurrentTime: the offer that owns it now), refused when none did or
// that offer is gone. TIMESTAMP answers with the offer's time. A dropped offer is kept until its
// target has finished the drop, for KeptDropMs at most, so that a late request of a slow target
// gets its own drop's data and never a later drag's. Giving an offer up clears the selection only
// at the offer's own time, which the server ignores once another owner took it since.
#pragma once

#include <QByteArray>
#include <QPointer>
#include <QtGlobal>

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

class QDrag;
class QMimeData;
class QTimer;
struct xcb_connection_t;
struct xcb_selection_clear_event_t;
struct xcb_selection_request_event_t;

namespace PLOME_M {
namespace x11 {

// Made on the main thread just before the drag's exec, with no Qt events run in between: Qt's
// drag takes the selection at the start of exec at the time of the latest event Qt handled (the
// one that started the drag), read here; a zero timer of the drag's own loop takes it over at
// that time. The offer is withdrawn when Qt deletes the drag (after the target finished the
// drop) or the drag ended without a drop. Off X11 it does nothing.
class DragSelection
{
public:
    explicit DragSelection(QDrag* drag);
    ~DragSelection();
    DragSelection(const DragSelection&) = delete;
    DragSelection& operator=(const DragSelection&) = delete;

    // What exec returned: a drag that dropped nothing (refused, cancelled) gives the data up now;
    // a drop keeps it for its target.
    void finished(Qt::DropAction result);

private:
    void takeOver(); // in the drag's loop

    QPointer<QDrag> m_drag;
    quint32 m_time = 0; // that Qt's drag takes the selection at
    std::unique_ptr<QTimer> m_takeOver;
    quint64 m_offer = 0; // the clipboard's number for it, once taken over
};

// A drag's data under each target name that Qt's drag offers for it.
using DragFormats = std::vector<std::pair<QByteArray, QByteArray>>;
DragFormats dragFormats(const QMimeData* mime);

// The clipboard's service (X11Clipboard.cpp) for a drag, on the main thread. An offer owns the
// selection from time on; its number is 0 when the service is not available.
quint64 offerDrag(DragFormats formats, quint32 time);
void keepDrop(quint64 offer);
void withdrawDragOffer(quint64 offer);

// The offers as the clipboard's thread serves them, on its connection and window (connected()
// runs on the main thread too, before that thread starts).
class DragOffers
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int KeptDropMs = 5000;

    // Interns the drag's atoms on a new connection (false when that failed); disconnected()
    // forgets every offer, whose ownership went with the connection.
    bool connected(xcb_connection_t* connection, quint32 window, int maxPropertyBytes);
    void disconnected();

    void offer(quint64 id, quint32 time, const DragFormats& formats);
    void keep(quint64 id, Clock::time_point until);
    void withdraw(quint64 id);

    // Writes the answer to a request of XdndSelection into property; false for a refusal or a
    // request of another selection.
    bool answer(const xcb_selection_request_event_t* request, quint32 property);
    void cleared(const xcb_selection_clear_event_t* clear);

    // The earliest end of a kept drop; expire() withdraws those that are due.
    bool nextExpiry(Clock::time_point* at) const;
    bool expire(Clock::time_point now);

private:
    struct Format
    {
        quint32 target;
        QByteArray data;
    };
    struct Offer
    {
        quint64 id = 0;
        quint32 time = 0;  // of its ownership
        bool ended = false; // another owner took the selection at end
        quint32 end = 0;
        bool kept = false; // dropped, kept until
        Clock::time_point until;
        std::vector<Format> formats;
    };

    const Offer* owner(quint32 time) const;

    xcb_connection_t* m_connection = nullptr;
    quint32 m_window = 0;
    int m_maxPropertyBytes = 0;
    quint32 m_selection = 0;
    quint32 m_targets = 0;
    quint32 m_timestamp = 0;
    std::vector<Offer> m_offers; // the oldest first
};

} // namespace x11
} // namespace PLOME_M
