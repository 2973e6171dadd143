// Copy and paste of plain text on an X connection of our own, served by a thread of our own.
//
// The thread that runs Qt also runs the host's toolkit, and each answers the other's selection
// requests only from that thread's loop. So neither side may wait for the other there: the
// text we copy is owned by a window of our connection, whose thread answers every request
// (TARGETS, UTF8_STRING, STRING, TEXT) from memory; a paste asks the owner on that connection and
// hands the text to the main thread when it arrives, or an empty result after the time-out.
// When the owner is our own window the text comes from memory at once.
//
// Texts larger than the server takes in one request are refused when asked for (a field's text
// always fits); an owner's text may come in one piece or incrementally (INCR) and is cut to
// MaxTextBytes. Off X11 (offscreen, minimal, no display) available() is false and callers keep
// Qt's clipboard.
//
// The connection goes to the server of Qt's own connection (checked, so that text never goes to
// another display). It opens at the first use on the main thread and closes with the
// application; when the server ends it (another client killed it), the pastes under way end
// empty, copied text and a drag's data are no longer offered, and the next use opens a new one.
// setText, requestText and available are for the main thread.
//
// The same thread serves the data of a drag (X11DragSelection.h): a target asks for it with a
// conversion of XdndSelection, and a host's toolkit may wait for the answer on the main thread.
#pragma once

#include <QClipboard>
#include <QString>

#include <functional>

class QObject;

namespace PLOME_M {
namespace x11 {

class Clipboard
{
public:
    // True when Qt runs on X11 and our connection to Qt's server opened (by this call).
    static bool available();

    // Offers text under the selection of mode (Clipboard or Selection); false when not available.
    static bool setText(QClipboard::Mode mode, const QString& text);

    // Asks the owner of mode's selection for its text. done runs later on the main thread with
    // the text, or with a null text when there is none, the owner refused or the time-out passed;
    // it does not run when context is gone by then. False (and done never runs) when not available.
    static bool requestText(QClipboard::Mode mode, QObject* context,
                            std::function<void(const QString& text)> done);

    // How long a paste waits for the owner.
    static void setTimeoutMs(int ms);
    static int timeoutMs();
    static constexpr int DefaultTimeoutMs = 3000;

    // The most of an owner's text that is taken, in UTF-8 bytes (a line edit's longest text).
    static constexpr int MaxTextBytes = 3 * 32767;
};

// The length of the longest start of data[0, length) that is at most max bytes and does not
// end inside a UTF-8 character.
int utf8CutLength(const char* data, int length, int max);

} // namespace x11
} // namespace PLOME_M
