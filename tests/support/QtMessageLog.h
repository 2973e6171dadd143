// Takes Qt's messages for a scope instead of letting them reach the terminal, so that a test
// can show that a call printed nothing. Messages of any thread are kept.
#pragma once

#include <QMessageLogContext>
#include <QString>
#include <QStringList>

#include <mutex>

namespace zelktest {

class QtMessageLog
{
public:
    QtMessageLog()
    {
        take();
        m_previous = qInstallMessageHandler(&QtMessageLog::keep);
    }
    ~QtMessageLog() { qInstallMessageHandler(m_previous); }
    QtMessageLog(const QtMessageLog&) = delete;
    QtMessageLog& operator=(const QtMessageLog&) = delete;

    // The messages kept since construction or the last call.
    static QStringList take()
    {
        std::lock_guard<std::mutex> lock(store().mutex);
        QStringList messages;
        messages.swap(store().messages);
        return messages;
    }

private:
    struct Store
    {
        std::mutex mutex;
        QStringList messages;
    };
    // Outlives every handler call, also one still running on another thread.
    static Store& store()
    {
        static Store s;
        return s;
    }
    static void keep(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        std::lock_guard<std::mutex> lock(store().mutex);
        store().messages.append(message);
    }

    QtMessageHandler m_previous;
};

} // namespace zelktest
