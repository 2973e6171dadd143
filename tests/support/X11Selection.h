// One X client's side of a selection (CLIPBOARD or PRIMARY), with Xlib on the caller's own
// connection, as a host's toolkit does it on its main thread: it owns the selection and answers
// requests for it only when serve() runs (from the host's loop), and it reads a selection through
// a synchronous request in which the calling thread waits and runs nothing else.
#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <poll.h>

// Last: Xlib's macros (None, Bool, Status) would clash with headers before it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace zelktest {

class X11Selection
{
public:
    // How serve() answers: the text as UTF8_STRING (and STRING, TARGETS); STRING only; never;
    // always refused; in pieces of ChunkBytes (INCR).
    enum class Answer { Utf8, StringOnly, Never, Refuse, Incremental };
    static constexpr size_t ChunkBytes = 64 * 1024;

    X11Selection(Display* display, Window window, const char* selection = "CLIPBOARD")
        : m_display(display)
        , m_window(window)
        , m_selection(XInternAtom(display, selection, False))
        , m_targets(XInternAtom(display, "TARGETS", False))
        , m_utf8(XInternAtom(display, "UTF8_STRING", False))
        , m_incr(XInternAtom(display, "INCR", False))
        , m_readProperty(XInternAtom(display, "ZELK_TEST_READ", False))
    {
    }

    Atom atom(const char* name) const { return XInternAtom(m_display, name, False); }

    // Owns the selection with bytes as its text.
    void own(std::string bytes, Answer answer = Answer::Utf8)
    {
        m_bytes = std::move(bytes);
        m_answer = answer;
        XSetSelectionOwner(m_display, m_selection, m_window, CurrentTime);
        XSync(m_display, False);
    }
    void setAnswer(Answer answer) { m_answer = answer; }

    Window owner() const { return XGetSelectionOwner(m_display, m_selection); }

    // The selection requests seen by serve() so far.
    int requests() const { return m_requests; }

    // Answers the requests that arrived, and sends the next pieces of incremental transfers
    // whose requestor took the last one.
    void serve()
    {
        XEvent event;
        while (XCheckIfEvent(m_display, &event, &X11Selection::isMine, reinterpret_cast<XPointer>(this))) {
            if (event.type == PropertyNotify) {
                if (event.xproperty.state == PropertyDelete && !nextPiece(event.xproperty))
                    tookAnswer(event.xproperty);
                continue; // other changes of a requestor's properties
            }
            ++m_requests;
            if (m_answer == Answer::Never)
                m_held.push_back(event.xselectionrequest);
            else
                answer(event.xselectionrequest);
        }
        XFlush(m_display);
    }

    // Answers the requests held by Answer::Never now, as answer says.
    void answerHeld(Answer answer)
    {
        const Answer before = m_answer;
        m_answer = answer;
        for (const XSelectionRequestEvent& request : m_held)
            this->answer(request);
        m_held.clear();
        m_answer = before;
        XFlush(m_display);
    }

    // The requests held by Answer::Never so far, the first first.
    size_t held() const { return m_held.size(); }

    // Answers the held request at index (it stays held) with bytes as UTF8_STRING.
    void answerHeldWith(size_t index, std::string bytes)
    {
        const Answer before = m_answer;
        std::swap(m_bytes, bytes);
        m_answer = Answer::Utf8;
        answer(m_held.at(index));
        m_answer = before;
        std::swap(m_bytes, bytes);
        XFlush(m_display);
    }

    // The answers (other than in pieces) whose requestor has taken them, by deleting their
    // property, as seen by serve() so far.
    int answersTaken() const { return m_taken; }

    // Reads target of the selection through a synchronous request stamped with time: the calling
    // thread waits up to ms for the answer and does nothing else meanwhile. False when no answer
    // came or the owner refused; answered tells the two apart.
    bool read(const char* target, std::string& value, int ms, bool* answered = nullptr, Time time = CurrentTime)
    {
        if (answered)
            *answered = false;
        XDeleteProperty(m_display, m_window, m_readProperty);
        XConvertSelection(m_display, m_selection, atom(target), m_readProperty, m_window, time);
        XFlush(m_display);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        XEvent event;
        while (!XCheckTypedWindowEvent(m_display, m_window, SelectionNotify, &event)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
            poll(&fd, 1, int(left.count()));
        }
        if (answered)
            *answered = true;
        if (event.xselection.property == None)
            return false;
        Atom actual = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_display, m_window, m_readProperty, 0, 1 << 24, True, AnyPropertyType, &actual,
                               &format, &items, &after, &data) != Success)
            return false;
        // Xlib hands 32-bit items over as longs.
        const size_t size = format == 32 ? items * sizeof(long) : items * size_t(format / 8);
        value.assign(reinterpret_cast<const char*>(data), size);
        XFree(data);
        return true;
    }

    // The names of the targets the owner offers, read as read() does; empty without an answer.
    std::vector<std::string> targets(int ms)
    {
        std::string raw;
        std::vector<std::string> names;
        if (!read("TARGETS", raw, ms))
            return names;
        for (size_t i = 0; i + sizeof(long) <= raw.size(); i += sizeof(long)) {
            long atomValue = 0;
            std::copy(raw.data() + i, raw.data() + i + sizeof(long), reinterpret_cast<char*>(&atomValue));
            char* name = XGetAtomName(m_display, Atom(atomValue));
            names.push_back(name ? name : "");
            if (name)
                XFree(name);
        }
        return names;
    }

private:
    struct Piecewise
    {
        Window requestor;
        Atom property;
        size_t sent;
        bool done;
    };

    struct Answered
    {
        Window requestor;
        Atom property;
    };

    // This selection's requests, and the property changes of the requestors it watches (for
    // the deletions that ask for the next piece of an incremental transfer or take an answer);
    // other events stay queued.
    static Bool isMine(Display*, XEvent* event, XPointer self)
    {
        const auto* me = reinterpret_cast<const X11Selection*>(self);
        if (event->type == SelectionRequest)
            return event->xselectionrequest.selection == me->m_selection;
        return event->type == PropertyNotify
            && std::find(me->m_watched.begin(), me->m_watched.end(), event->xproperty.window) != me->m_watched.end();
    }

    // Selected each time: a window of a client that went away may come back under its id.
    void watch(Window requestor)
    {
        XSelectInput(m_display, requestor, PropertyChangeMask);
        if (std::find(m_watched.begin(), m_watched.end(), requestor) == m_watched.end())
            m_watched.push_back(requestor);
    }

    // False when change belongs to no incremental transfer.
    bool nextPiece(const XPropertyEvent& change)
    {
        bool mine = false;
        for (Piecewise& transfer : m_transfers) {
            if (transfer.requestor != change.window || transfer.property != change.atom || transfer.done)
                continue;
            const size_t n = std::min(ChunkBytes, m_bytes.size() - std::min(m_bytes.size(), transfer.sent));
            XChangeProperty(m_display, transfer.requestor, transfer.property, m_utf8, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(m_bytes.data() + transfer.sent), int(n));
            transfer.sent += n;
            transfer.done = n == 0;
            mine = true;
        }
        return mine;
    }

    void tookAnswer(const XPropertyEvent& change)
    {
        const auto taken = std::find_if(m_answered.begin(), m_answered.end(), [&](const Answered& a) {
            return a.requestor == change.window && a.property == change.atom;
        });
        if (taken == m_answered.end())
            return;
        m_answered.erase(taken);
        ++m_taken;
    }

    void answer(const XSelectionRequestEvent& request)
    {
        XSelectionEvent notify{};
        notify.type = SelectionNotify;
        notify.display = m_display;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.time = request.time;
        notify.property = None;
        const Atom property = request.property != None ? request.property : request.target;
        const auto* text = reinterpret_cast<const unsigned char*>(m_bytes.data());
        if (m_answer == Answer::Refuse) {
            // property stays None
        } else if (request.target == m_targets) {
            long offered[] = {long(m_targets), long(XA_STRING), long(m_utf8)};
            const int count = m_answer == Answer::StringOnly ? 2 : 3;
            XChangeProperty(m_display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(offered), count);
            notify.property = property;
        } else if (m_answer == Answer::Incremental && request.target == m_utf8) {
            watch(request.requestor);
            long size = long(m_bytes.size());
            XChangeProperty(m_display, request.requestor, property, m_incr, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&size), 1);
            m_transfers.push_back({request.requestor, property, 0, false});
            notify.property = property;
        } else if (request.target == XA_STRING || (request.target == m_utf8 && m_answer == Answer::Utf8)) {
            // Watched before the change, so that the deletion that takes the text is seen.
            watch(request.requestor);
            XChangeProperty(m_display, request.requestor, property, request.target, 8, PropModeReplace, text,
                            int(m_bytes.size()));
            m_answered.push_back({request.requestor, property});
            notify.property = property;
        }
        XSendEvent(m_display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&notify));
    }

    Display* m_display;
    Window m_window;
    Atom m_selection;
    Atom m_targets;
    Atom m_utf8;
    Atom m_incr;
    Atom m_readProperty;
    std::string m_bytes;
    Answer m_answer = Answer::Utf8;
    int m_requests = 0;
    std::vector<Piecewise> m_transfers;
    std::vector<Window> m_watched;
    std::vector<Answered> m_answered;
    int m_taken = 0;
    std::vector<XSelectionRequestEvent> m_held;
};

} // namespace zelktest
