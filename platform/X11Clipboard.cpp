#include "platform/X11Clipboard.h"

#include "platform/X11DragSelection.h"
#include "platform/X11Window.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace PLOME_M {
namespace x11 {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> s_timeoutMs{Clipboard::DefaultTimeoutMs};

// Atoms of our connection. _ZELK_STAMP is a property of our window that only we write: once
// for Qt's connection to recognise the window by, then for the server's time of each paste. A
// paste asks in one of the _ZELK_PASTE_ properties.
enum AtomIndex {
    AtomClipboard,
    AtomTargets,
    AtomUtf8,
    AtomText,
    AtomIncr,
    AtomStamp,
    AtomPaste,
    AtomCount = AtomPaste + 4
};
constexpr int PasteProperties = AtomCount - AtomPaste;
const char* const AtomNames[AtomCount] = {"CLIPBOARD",     "TARGETS",       "UTF8_STRING",   "TEXT",
                                          "INCR",          "_ZELK_STAMP",   "_ZELK_PASTE_0", "_ZELK_PASTE_1",
                                          "_ZELK_PASTE_2", "_ZELK_PASTE_3"};

constexpr int Selections = 2; // 0 CLIPBOARD, 1 PRIMARY

int selectionOf(QClipboard::Mode mode)
{
    if (mode == QClipboard::Clipboard)
        return 0;
    return mode == QClipboard::Selection ? 1 : -1;
}

QString decode(const QByteArray& data, xcb_atom_t type)
{
    if (type == XCB_ATOM_STRING)
        return QString::fromLatin1(data.constData(), qMin(data.size(), Clipboard::MaxTextBytes));
    return QString::fromUtf8(data.constData(), utf8CutLength(data.constData(), data.size(), Clipboard::MaxTextBytes));
}

} // namespace

// The connection, its window and the thread that serves them. Created and destroyed on the main
// thread, as a child of the application; the thread's state is its own unless said otherwise.
//
// A paste asks at a server time of its own, later than that of any paste before it on the
// connection, and the owner's answer carries that time back: an answer is taken only by the
// paste that asked for it, and one of another time is a late one, dropped. Of the properties a
// paste may ask in, it takes one that no late answer is still expected in, when there is one,
// so that a late answer does not write over the text of the current one.
//
// When the server ends the connection (another client killed it), the pastes under way end
// empty and our offers are gone with it; the next copy, paste or drag opens another
// connection.
//
// A drag's offers (DragOffers, X11DragSelection.h) have numbers of the main thread's, unique in
// the process; each is withdrawn only under its own, so that the end of one drag never takes a
// later drag's data away.
class ClipboardService : public QObject
{
    Q_OBJECT

public:
    static ClipboardService* instance();
    static ClipboardService* existing(); // without opening one
    ~ClipboardService() override;

    void own(int selection, const QByteArray& utf8);
    void ask(int selection, QObject* context, std::function<void(const QString&)> done);
    quint64 offerDrag(DragFormats formats, quint32 time);
    void keepDrop(quint64 offer);
    void withdrawDragOffer(quint64 offer);

private:
    // Work handed from the main thread to the serving thread, in order.
    struct Command
    {
        enum Kind { Own, Ask, OfferDrag, KeepDrop, WithdrawDrag };
        explicit Command(Kind what) : kind(what) {}
        Kind kind;
        int selection = 0;
        QByteArray text;       // Own: the UTF-8 text
        quint64 id = 0;        // Ask: the waiter's id; the drag's commands: the offer's
        Clock::time_point end; // Ask: when to give up
        DragFormats formats;   // OfferDrag, from time on
        quint32 time = 0;
    };
    struct Waiter
    {
        QPointer<QObject> context;
        std::function<void(const QString&)> done;
    };
    // The one paste in progress on the serving thread.
    struct Transfer
    {
        bool active = false;
        quint64 id = 0;
        int selection = 0;
        bool stamping = false;     // waiting for the server's time
        unsigned stampRequest = 0; // the property change that brings it
        xcb_timestamp_t time = 0;  // what it asks at
        xcb_atom_t target = XCB_NONE;
        int slot = 0; // of the paste properties
        xcb_atom_t property = XCB_NONE;
        bool incremental = false;
        xcb_atom_t type = XCB_NONE;
        QByteArray data;
        Clock::time_point end;
    };
    // A paste property whose paste timed out after asking: the owner may still answer there.
    struct LateAnswer
    {
        bool expected = false;
        xcb_timestamp_t time = 0; // of the request
    };

    explicit ClipboardService(QObject* application);
    bool open();
    bool onQtsServer();
    void submit(Command command);
    void deliver(); // main thread, queued from answered()

signals:
    // Emitted by the serving thread when answers wait.
    void answered();

private:

    // On the main thread before the serving thread starts, then on the serving thread.
    bool connectToServer();
    void disconnectFromServer();

    // Serving thread.
    void run();
    void drainWake();
    void lost();
    bool handleEvents();
    bool serveOnce();
    void handle(const xcb_generic_event_t* event);
    void answer(const xcb_selection_request_event_t* request);
    void received(const xcb_selection_notify_event_t* notify);
    void dropLate(const xcb_selection_notify_event_t* notify);
    void receivedChunk();
    bool readProperty(QByteArray& data, xcb_atom_t& type, bool& empty);
    bool startNext();
    int pasteSlot();
    void requestStamp();
    void stamped(const xcb_property_notify_event_t* change);
    bool expire();
    void finish(quint64 id, const QString& text);
    void convert(xcb_atom_t target);
    xcb_window_t ownerOf(int selection);
    xcb_atom_t selectionAtom(int selection) const
    {
        return selection == 0 ? m_atoms[AtomClipboard] : xcb_atom_t(XCB_ATOM_PRIMARY);
    }

    QByteArray m_displayName; // Qt's, set before the serving thread starts

    // The connection and what goes with it: null between a lost connection and the next command.
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_window = 0;
    xcb_atom_t m_atoms[AtomCount] = {};
    int m_maxPropertyBytes = 0;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;

    std::mutex m_mutex; // guards m_commands, m_answers and m_stop
    std::deque<Command> m_commands;
    std::deque<std::pair<quint64, QString>> m_answers;
    bool m_stop = false;

    // Main thread.
    quint64 m_nextId = 0;
    std::map<quint64, Waiter> m_waiters;

    // Serving thread.
    QByteArray m_owned[Selections];
    bool m_owns[Selections] = {false, false};
    std::deque<Command> m_asks;
    Transfer m_transfer;
    xcb_timestamp_t m_lastTime = 0; // of the latest paste
    LateAnswer m_late[PasteProperties];
    unsigned m_propertyTurn = 0;
    DragOffers m_dragOffers;
};

namespace {

// The service of the current application, or none after it failed to open for it.
QPointer<ClipboardService> s_service;
QPointer<QObject> s_failedFor;
quint64 s_nextOffer = 0; // of the drags, for every service of the process

} // namespace

ClipboardService* ClipboardService::instance()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread() || !x11::available())
        return nullptr;
    if (s_service)
        return s_service.data();
    if (s_failedFor == app)
        return nullptr;
    auto* service = new ClipboardService(app);
    if (!service->open()) {
        delete service;
        s_failedFor = app;
        return nullptr;
    }
    s_service = service;
    return service;
}

ClipboardService* ClipboardService::existing()
{
    return s_service.data();
}

ClipboardService::ClipboardService(QObject* application)
    : QObject(application) // goes with the application at the latest
{
    // Queued by Qt, whose event holds nothing of ours: the answers travel under m_mutex.
    connect(this, &ClipboardService::answered, this, &ClipboardService::deliver, Qt::QueuedConnection);
}

bool ClipboardService::open()
{
    m_displayName = qtDisplayName();
    if (!connectToServer() || !onQtsServer() || pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    m_thread = std::thread([this] { run(); });
    return true;
}

bool ClipboardService::connectToServer()
{
    // Without a name from Qt, DISPLAY, which Qt's connection is then checked against.
    m_connection = xcb_connect(m_displayName.isEmpty() ? nullptr : m_displayName.constData(), nullptr);
    if (xcb_connection_has_error(m_connection)) {
        disconnectFromServer();
        return false;
    }
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    if (!screens.rem) {
        disconnectFromServer();
        return false;
    }
    m_window = xcb_generate_id(m_connection);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screens.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    xcb_intern_atom_cookie_t cookies[AtomCount];
    for (int i = 0; i < AtomCount; ++i)
        cookies[i] = xcb_intern_atom(m_connection, 0, uint16_t(strlen(AtomNames[i])), AtomNames[i]);
    bool ok = true;
    for (int i = 0; i < AtomCount; ++i) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(m_connection, cookies[i], nullptr);
        ok = ok && reply;
        if (reply) {
            m_atoms[i] = reply->atom;
            std::free(reply);
        }
    }
    // A ChangeProperty request's header takes up to 28 bytes (with BIG-REQUESTS).
    m_maxPropertyBytes = int(qMin<quint64>(quint64(xcb_get_maximum_request_length(m_connection)) * 4 - 32, 1u << 30));
    if (!ok || !m_dragOffers.connected(m_connection, m_window, m_maxPropertyBytes)) {
        disconnectFromServer();
        return false;
    }
    xcb_flush(m_connection);
    return true;
}

void ClipboardService::disconnectFromServer()
{
    if (m_connection)
        xcb_disconnect(m_connection); // the server destroys our window and drops our selections
    m_connection = nullptr;
    m_window = 0;
    for (int s = 0; s < Selections; ++s) {
        m_owns[s] = false;
        m_owned[s].clear();
    }
    m_transfer = Transfer();
    m_lastTime = 0;
    for (LateAnswer& late : m_late)
        late = LateAnswer();
    m_dragOffers.disconnected();
}

bool ClipboardService::onQtsServer()
{
    // Our window read on Qt's connection holds what we wrote into it on ours: both go to one
    // server (where an atom has one number on every connection).
    xcb_connection_t* qt = qtConnection();
    if (!qt)
        return false;
    const QByteArray mark = QByteArray::number(qulonglong(getpid())) + ' '
        + QByteArray::number(qlonglong(Clock::now().time_since_epoch().count()));
    xcb_generic_error_t* error = xcb_request_check(
        m_connection, xcb_change_property_checked(m_connection, XCB_PROP_MODE_REPLACE, m_window, m_atoms[AtomStamp],
                                                  XCB_ATOM_STRING, 8, uint32_t(mark.size()), mark.constData()));
    if (error) {
        std::free(error);
        return false;
    }
    // On another server the window may not exist: the error comes back here, not to Qt.
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        qt, xcb_get_property(qt, 0, m_window, m_atoms[AtomStamp], XCB_ATOM_STRING, 0, uint32_t(mark.size() / 4 + 1)),
        &error);
    std::free(error);
    const bool same = reply && reply->format == 8
        && QByteArray(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply))
            == mark;
    std::free(reply);
    return same;
}

ClipboardService::~ClipboardService()
{
    if (m_thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        const char byte = 0;
        (void)!write(m_wake[1], &byte, 1);
        m_thread.join();
    }
    disconnectFromServer();
    for (int fd : m_wake)
        if (fd >= 0)
            close(fd);
}

void ClipboardService::submit(Command command)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_commands.push_back(std::move(command));
    }
    const char byte = 0;
    (void)!write(m_wake[1], &byte, 1); // a full pipe already wakes the thread
}

void ClipboardService::own(int selection, const QByteArray& utf8)
{
    Command command(Command::Own);
    command.selection = selection;
    command.text = utf8;
    submit(std::move(command));
}

void ClipboardService::ask(int selection, QObject* context, std::function<void(const QString&)> done)
{
    const quint64 id = ++m_nextId;
    m_waiters[id] = {QPointer<QObject>(context), std::move(done)};
    Command command(Command::Ask);
    command.selection = selection;
    command.id = id;
    command.end = Clock::now() + std::chrono::milliseconds(s_timeoutMs.load());
    submit(std::move(command));
}

quint64 ClipboardService::offerDrag(DragFormats formats, quint32 time)
{
    Command command(Command::OfferDrag);
    command.id = ++s_nextOffer;
    command.formats = std::move(formats);
    command.time = time;
    submit(std::move(command));
    return s_nextOffer;
}

void ClipboardService::keepDrop(quint64 offer)
{
    Command command(Command::KeepDrop);
    command.id = offer;
    submit(std::move(command));
}

void ClipboardService::withdrawDragOffer(quint64 offer)
{
    Command command(Command::WithdrawDrag);
    command.id = offer;
    submit(std::move(command));
}

void ClipboardService::deliver()
{
    std::deque<std::pair<quint64, QString>> answers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        answers.swap(m_answers);
    }
    for (const auto& answer : answers) {
        auto it = m_waiters.find(answer.first);
        if (it == m_waiters.end())
            continue;
        const Waiter waiter = std::move(it->second);
        m_waiters.erase(it);
        if (waiter.context)
            waiter.done(answer.second);
    }
}

void ClipboardService::finish(quint64 id, const QString& text)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers.emplace_back(id, text);
    }
    emit answered();
}

void ClipboardService::run()
{
    for (;;) {
        // Until the next time-out of a paste or end of a kept drop.
        Clock::time_point end;
        bool timed = m_dragOffers.nextExpiry(&end);
        if (m_transfer.active || !m_asks.empty()) {
            const Clock::time_point paste = m_transfer.active ? m_transfer.end : m_asks.front().end;
            end = timed ? qMin(end, paste) : paste;
            timed = true;
        }
        int waitMs = -1;
        if (timed) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            waitMs = int(qBound<qint64>(0, left + 1, 60000));
        }
        pollfd fds[2] = {{m_wake[0], POLLIN, 0}, {m_connection ? xcb_get_file_descriptor(m_connection) : -1, POLLIN, 0}};
        poll(fds, 2, waitMs);
        drainWake();
        // Events first: a connection that the server ended is found before the commands that
        // came meanwhile are lost on it.
        if (m_connection) {
            handleEvents();
            if (xcb_connection_has_error(m_connection))
                lost();
        }
        std::deque<Command> commands;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop)
                return;
            commands.swap(m_commands);
        }
        if (!m_connection && !commands.empty() && !connectToServer()) {
            for (const Command& command : commands)
                if (command.kind == Command::Ask)
                    finish(command.id, QString());
            continue;
        }
        if (!m_connection)
            continue;
        for (Command& command : commands) {
            switch (command.kind) {
            case Command::Ask:
                m_asks.push_back(std::move(command));
                break;
            case Command::Own:
                xcb_set_selection_owner(m_connection, m_window, selectionAtom(command.selection), XCB_CURRENT_TIME);
                m_owned[command.selection] = command.text;
                m_owns[command.selection] = true;
                break;
            case Command::OfferDrag:
                m_dragOffers.offer(command.id, command.time, command.formats);
                break;
            case Command::KeepDrop:
                m_dragOffers.keep(command.id, Clock::now() + std::chrono::milliseconds(DragOffers::KeptDropMs));
                break;
            case Command::WithdrawDrag:
                m_dragOffers.withdraw(command.id);
                break;
            }
        }
        // A reply waited for inside a step may bring events with it, and so may the flush (xcb
        // reads what came while it writes, into a queue that the poll above does not see): go on
        // until nothing moves.
        do {
            while (serveOnce()) {
            }
            xcb_flush(m_connection);
        } while (!xcb_connection_has_error(m_connection) && handleEvents());
        if (xcb_connection_has_error(m_connection))
            lost();
    }
}

void ClipboardService::drainWake()
{
    char bytes[64];
    while (read(m_wake[0], bytes, sizeof bytes) > 0) {
    }
}

void ClipboardService::lost()
{
    if (m_transfer.active)
        finish(m_transfer.id, QString());
    for (const Command& pending : m_asks)
        finish(pending.id, QString());
    m_asks.clear();
    disconnectFromServer();
}

bool ClipboardService::handleEvents()
{
    bool moved = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        handle(event);
        std::free(event);
        moved = true;
    }
    return moved;
}

bool ClipboardService::serveOnce()
{
    bool moved = handleEvents();
    moved = expire() || moved;
    moved = m_dragOffers.expire(Clock::now()) || moved;
    moved = startNext() || moved;
    return moved;
}

void ClipboardService::handle(const xcb_generic_event_t* event)
{
    switch (event->response_type & 0x7F) {
    case XCB_SELECTION_REQUEST:
        answer(reinterpret_cast<const xcb_selection_request_event_t*>(event));
        break;
    case XCB_SELECTION_CLEAR: {
        const auto* clear = reinterpret_cast<const xcb_selection_clear_event_t*>(event);
        m_dragOffers.cleared(clear);
        for (int s = 0; s < Selections; ++s) {
            // A clear from before our latest offer leaves that offer standing.
            if (clear->selection == selectionAtom(s) && m_owns[s] && ownerOf(s) != m_window) {
                m_owns[s] = false;
                m_owned[s].clear();
            }
        }
        break;
    }
    case XCB_SELECTION_NOTIFY:
        received(reinterpret_cast<const xcb_selection_notify_event_t*>(event));
        break;
    case XCB_PROPERTY_NOTIFY: {
        const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (change->window != m_window || change->state != XCB_PROPERTY_NEW_VALUE)
            break;
        if (change->atom == m_atoms[AtomStamp])
            stamped(change);
        else if (m_transfer.active && m_transfer.incremental && change->atom == m_transfer.property)
            receivedChunk();
        break;
    }
    default:
        break; // errors of requests to windows that went away, among others
    }
}

void ClipboardService::answer(const xcb_selection_request_event_t* request)
{
    xcb_selection_notify_event_t notify = {};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request->time;
    notify.requestor = request->requestor;
    notify.selection = request->selection;
    notify.target = request->target;
    notify.property = XCB_NONE;
    int selection = -1;
    for (int s = 0; s < Selections; ++s)
        if (request->selection == selectionAtom(s))
            selection = s;
    // Old clients name no property: the target's name serves.
    const xcb_atom_t property = request->property != XCB_NONE ? request->property : request->target;
    if (m_dragOffers.answer(request, property))
        notify.property = property;
    if (selection >= 0 && m_owns[selection] && request->owner == m_window) {
        const xcb_atom_t target = request->target;
        if (target == m_atoms[AtomTargets]) {
            const xcb_atom_t targets[] = {m_atoms[AtomTargets], m_atoms[AtomUtf8], XCB_ATOM_STRING, m_atoms[AtomText]};
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_ATOM, 32,
                                4, targets);
            notify.property = property;
        } else if (target == m_atoms[AtomUtf8] || target == m_atoms[AtomText] || target == XCB_ATOM_STRING) {
            const bool latin1 = target == XCB_ATOM_STRING;
            const QByteArray bytes = latin1 ? QString::fromUtf8(m_owned[selection]).toLatin1() : m_owned[selection];
            if (bytes.size() <= m_maxPropertyBytes) {
                xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request->requestor, property,
                                    latin1 ? xcb_atom_t(XCB_ATOM_STRING) : m_atoms[AtomUtf8], 8,
                                    uint32_t(bytes.size()), bytes.constData());
                notify.property = property;
            }
        }
    }
    xcb_send_event(m_connection, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&notify));
}

xcb_window_t ClipboardService::ownerOf(int selection)
{
    xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
        m_connection, xcb_get_selection_owner(m_connection, selectionAtom(selection)), nullptr);
    if (!reply)
        return XCB_NONE;
    const xcb_window_t owner = reply->owner;
    std::free(reply);
    return owner;
}

void ClipboardService::convert(xcb_atom_t target)
{
    m_transfer.target = target;
    xcb_delete_property(m_connection, m_window, m_transfer.property);
    xcb_convert_selection(m_connection, m_window, selectionAtom(m_transfer.selection), target,
                          m_transfer.property, m_transfer.time);
}

bool ClipboardService::startNext()
{
    if (m_transfer.active || m_asks.empty())
        return false;
    const Command ask = std::move(m_asks.front());
    m_asks.pop_front();
    if (Clock::now() >= ask.end) {
        finish(ask.id, QString());
        return true;
    }
    const xcb_window_t owner = ownerOf(ask.selection);
    if (owner == m_window) {
        finish(ask.id, m_owns[ask.selection] ? decode(m_owned[ask.selection], m_atoms[AtomUtf8]) : QString());
        return true;
    }
    if (owner == XCB_NONE) {
        finish(ask.id, QString());
        return true;
    }
    m_transfer = Transfer();
    m_transfer.active = true;
    m_transfer.id = ask.id;
    m_transfer.selection = ask.selection;
    m_transfer.end = ask.end;
    m_transfer.slot = pasteSlot();
    m_transfer.property = m_atoms[AtomPaste + m_transfer.slot];
    requestStamp(); // then asks for UTF8_STRING
    return true;
}

int ClipboardService::pasteSlot()
{
    for (int i = 0; i < PasteProperties; ++i) {
        const int slot = int((m_propertyTurn + unsigned(i)) % PasteProperties);
        if (!m_late[slot].expected) {
            m_propertyTurn = unsigned(slot) + 1;
            return slot;
        }
    }
    return int(m_propertyTurn++ % PasteProperties); // late answers expected in every one
}

void ClipboardService::requestStamp()
{
    // A change of our window's property comes back with the server's time.
    m_transfer.stamping = true;
    m_transfer.stampRequest =
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, m_atoms[AtomStamp], XCB_ATOM_INTEGER, 32, 0,
                            nullptr)
            .sequence;
}

void ClipboardService::stamped(const xcb_property_notify_event_t* change)
{
    // Only the change of the latest stamp request, whose number the event carries (its low bits).
    if (!m_transfer.active || !m_transfer.stamping || change->sequence != uint16_t(m_transfer.stampRequest))
        return;
    if (m_lastTime != 0 && qint32(change->time - m_lastTime) <= 0) {
        requestStamp(); // in the millisecond of the paste before: again, until the next one
        return;
    }
    m_transfer.stamping = false;
    m_transfer.time = m_lastTime = change->time;
    convert(m_atoms[AtomUtf8]);
}

bool ClipboardService::expire()
{
    const Clock::time_point now = Clock::now();
    bool moved = false;
    if (m_transfer.active && now >= m_transfer.end) {
        finish(m_transfer.id, QString());
        if (!m_transfer.stamping) {
            // Asked: the answer may still come, or its pieces go on, in the property.
            xcb_delete_property(m_connection, m_window, m_transfer.property);
            m_late[m_transfer.slot] = {true, m_transfer.time};
        }
        m_transfer = Transfer();
        moved = true;
    }
    while (!m_asks.empty() && now >= m_asks.front().end) {
        finish(m_asks.front().id, QString());
        m_asks.pop_front();
        moved = true;
    }
    return moved;
}

bool ClipboardService::readProperty(QByteArray& data, xcb_atom_t& type, bool& empty)
{
    // Asked for in 32-bit units; a little more than the rest of the room, then cut.
    const int room = Clipboard::MaxTextBytes + 4 - data.size();
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        m_connection,
        xcb_get_property(m_connection, 0, m_window, m_transfer.property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                         uint32_t(qMax(room, 4) / 4 + 1)),
        nullptr);
    // Deleted whatever it held: the owner of an incremental transfer waits for that.
    xcb_delete_property(m_connection, m_window, m_transfer.property);
    if (!reply)
        return false;
    type = reply->type;
    const int length = xcb_get_property_value_length(reply);
    empty = length == 0 && reply->bytes_after == 0;
    if (reply->format == 8 && length > 0 && room > 0)
        data.append(static_cast<const char*>(xcb_get_property_value(reply)), qMin(length, room));
    std::free(reply);
    return true;
}

void ClipboardService::received(const xcb_selection_notify_event_t* notify)
{
    if (notify->requestor != m_window)
        return;
    // The current paste's answer carries its time and its property, or refuses its target.
    const bool current = m_transfer.active && !m_transfer.stamping && notify->time == m_transfer.time
        && notify->selection == selectionAtom(m_transfer.selection)
        && (notify->property == XCB_NONE ? notify->target == m_transfer.target
                                         : notify->property == m_transfer.property);
    if (!current) {
        dropLate(notify);
        return;
    }
    if (notify->property == XCB_NONE) {
        if (m_transfer.target == m_atoms[AtomUtf8]) {
            convert(XCB_ATOM_STRING); // an owner of Latin-1 text only
            return;
        }
        finish(m_transfer.id, QString());
        m_transfer = Transfer();
        return;
    }
    xcb_atom_t type = XCB_NONE;
    bool empty = false;
    QByteArray data;
    if (!readProperty(data, type, empty)) {
        finish(m_transfer.id, QString());
        m_transfer = Transfer();
        return;
    }
    if (type == m_atoms[AtomIncr]) {
        m_transfer.incremental = true; // the pieces follow as new values of the property
        return;
    }
    finish(m_transfer.id, decode(data, type));
    m_transfer = Transfer();
}

void ClipboardService::dropLate(const xcb_selection_notify_event_t* notify)
{
    for (int slot = 0; slot < PasteProperties; ++slot) {
        if (notify->property != m_atoms[AtomPaste + slot])
            continue;
        if (m_late[slot].expected && m_late[slot].time == notify->time)
            m_late[slot] = LateAnswer();
        // In the current paste's property it stays: the current answer replaces it.
        if (!m_transfer.active || notify->property != m_transfer.property)
            xcb_delete_property(m_connection, m_window, notify->property);
    }
}

void ClipboardService::receivedChunk()
{
    xcb_atom_t type = XCB_NONE;
    bool empty = false;
    if (!readProperty(m_transfer.data, type, empty)) {
        finish(m_transfer.id, QString());
        m_transfer = Transfer();
        return;
    }
    if (!empty) {
        m_transfer.type = type;
        return; // more to come, or only the rest past what is kept
    }
    finish(m_transfer.id, decode(m_transfer.data, m_transfer.type));
    m_transfer = Transfer();
}

quint64 offerDrag(DragFormats formats, quint32 time)
{
    ClipboardService* service = ClipboardService::instance();
    return service ? service->offerDrag(std::move(formats), time) : 0;
}

void keepDrop(quint64 offer)
{
    if (ClipboardService* service = ClipboardService::existing())
        service->keepDrop(offer);
}

void withdrawDragOffer(quint64 offer)
{
    if (ClipboardService* service = ClipboardService::existing())
        service->withdrawDragOffer(offer);
}

bool Clipboard::available()
{
    return ClipboardService::instance() != nullptr;
}

bool Clipboard::setText(QClipboard::Mode mode, const QString& text)
{
    ClipboardService* service = ClipboardService::instance();
    const int selection = selectionOf(mode);
    if (!service || selection < 0)
        return false;
    service->own(selection, text.toUtf8());
    return true;
}

bool Clipboard::requestText(QClipboard::Mode mode, QObject* context, std::function<void(const QString&)> done)
{
    ClipboardService* service = ClipboardService::instance();
    const int selection = selectionOf(mode);
    if (!service || selection < 0 || !done)
        return false;
    service->ask(selection, context, std::move(done));
    return true;
}

void Clipboard::setTimeoutMs(int ms)
{
    s_timeoutMs = qMax(0, ms);
}

int Clipboard::timeoutMs()
{
    return s_timeoutMs;
}

int utf8CutLength(const char* data, int length, int max)
{
    if (length <= max)
        return qMax(0, length);
    int cut = qMax(0, max);
    // Back off over the continuation bytes of a character that the cut would split.
    while (cut > 0 && (uchar(data[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}

} // namespace x11
} // namespace PLOME_M

#include "X11Clipboard.moc"
