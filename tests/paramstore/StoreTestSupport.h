// Recording host interface, a store that logs its change hook, and a proxy
// that counts its notifications.
#pragma once

#include "paramstore/MemAPI.h"
#include "paramstore/VST3Parameter.h"
#include "tests/support/TestHost.h"

#include <QString>
#include <iosfwd>
#include <mutex>
#include <vector>

namespace ps_test {

struct Event
{
    enum Kind { SetParamNormalized, PerformEdit, BeginEdit, EndEdit, SetDirty, UpdateParam };
    Kind kind;
    unsigned int id;
    double value; // normalized value, or the notify flag of UpdateParam
    // Compares all three fields with exact double equality, so expected values must be computed
    // the same way the store computes them, such as 64.0 / 127.
    bool operator==(const Event& o) const { return kind == o.kind && id == o.id && value == o.value; }
};

std::ostream& operator<<(std::ostream& os, const Event& e);

// Mutex-guarded event list shared by the host and the store, so events written from several
// threads in the lock tests are all kept.
class EventLog
{
public:
    void add(Event e)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_events.push_back(e);
    }
    // Returns everything logged so far and leaves the log empty, so each test step compares only
    // the events it caused.
    std::vector<Event> take()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        std::vector<Event> out;
        out.swap(m_events);
        return out;
    }

private:
    std::mutex m_mutex;
    std::vector<Event> m_events;
};

// Logs every edit call; the published objects are released when it is destroyed.
class RecordingHost : public zelktest::TestHost
{
public:
    explicit RecordingHost(EventLog* log) : m_log(log) {}

    // Every override logs the call and returns the inherited answer flag, so a test can make the
    // host refuse edits.
    bool MemIF_beginEdit(unsigned int id) override
    {
        m_log->add({Event::BeginEdit, id, 0.0});
        return answer;
    }
    bool MemIF_performEdit(unsigned int id, double normalized) override
    {
        m_log->add({Event::PerformEdit, id, normalized});
        return answer;
    }
    bool MemIF_endEdit(unsigned int id) override
    {
        m_log->add({Event::EndEdit, id, 0.0});
        return answer;
    }
    bool MemIF_setParamNormalized(unsigned int id, double normalized) override
    {
        m_log->add({Event::SetParamNormalized, id, normalized});
        return answer;
    }
    bool MemIF_setDirty(unsigned char dirty) override
    {
        // setDirty carries no parameter id, so 0 is logged as the id and the dirty flag travels in
        // value.
        m_log->add({Event::SetDirty, 0, double(dirty)});
        return answer;
    }

private:
    EventLog* m_log;
};

class LoggingStore : public PLOME_M::MemAPI
{
public:
    LoggingStore(PLOME_M::IMemIF* host, EventLog* log) : MemAPI(host), m_log(log) {}
    // Records the notify flag as 1 or 0, then forwards to the base class so the store's own
    // handling still runs.
    void updateParam(unsigned int id, bool notify) override
    {
        m_log->add({Event::UpdateParam, id, notify ? 1.0 : 0.0});
        MemAPI::updateParam(id, notify);
    }

private:
    EventLog* m_log;
};

class CountingProxy : public PLOME_M::MemProxy
{
public:
    void updateParam() override { ++updates; }
    int updates = 0;
};

// Reads a null-terminated UTF-16 string from the VST3 info structs into a QString; the cast
// assumes TChar is a 16-bit unit.
inline QString fromString128(const Steinberg::Vst::TChar* s)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(s));
}

} // namespace ps_test
