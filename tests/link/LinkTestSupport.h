// Shared helpers of the device link tests: the emulating driver's control interface, a
// recording listener and message builders.
#pragma once

#include "driver/DriverControl.h"
#include "link/BulkLibTransfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace linktest {

using namespace PLOME_M;
using namespace PLOME_M::driver;
using Bytes = std::vector<uint8_t>;

// A wait's default bound: far above a send's or reply's way through the emulated driver under
// ThreadSanitizer on a loaded machine, and still the end of a wait for one that never comes.
constexpr int DefaultWaitMs = 15000;

// The test's environment points the loader's variable at the component in the build tree.
inline const char* driverPath()
{
    return std::getenv(UsbBulkDriverPathVariable);
}

inline DriverControl* driverControl()
{
    static DriverControl* control = OpenDriverControl(driverPath());
    return control;
}

// A system-exclusive message of exactly total bytes: F0 tag seq ... F7.
inline Bytes sysex(size_t total, uint8_t tag = 0x01, uint8_t seq = 0)
{
    Bytes m(total < 4 ? 4 : total);
    m[0] = 0xF0;
    m[1] = tag & 0x7F;
    m[2] = seq & 0x7F;
    for (size_t i = 3; i + 1 < m.size(); ++i)
        m[i] = static_cast<uint8_t>(i & 0x7F);
    m.back() = 0xF7;
    return m;
}

inline Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

inline QList<QPair<uint16_t, uint16_t>> zelkOnly()
{
    return {qMakePair(DeviceVenderId, PlomeProductId)};
}

// Records what the link hands to it; hooks run outside its lock.
class RecordingListener : public BulkLibTransferAssistant
{
public:
    void receiveData(const unsigned char* bytes, int length) override
    {
        if (onData)
            onData(bytes, length);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_chunks.emplace_back(bytes, bytes + length);
        m_bytes.insert(m_bytes.end(), bytes, bytes + length);
        m_cv.notify_all();
    }

    void receiveError(BulkLibError error) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_errors.push_back(ErrorAt{error, m_chunks.size()});
        m_cv.notify_all();
    }

    void receiveDeviceChange() override
    {
        if (onDeviceChange)
            onDeviceChange();
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_changes;
        m_cv.notify_all();
    }

    // done runs with the listener's lock held: it may read the members, not the accessors.
    bool waitFor(const std::function<bool()>& done, int timeoutMs = DefaultWaitMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
    }
    // Waits until the bytes received so far contain needle.
    bool waitForBytes(const Bytes& needle, int timeoutMs = DefaultWaitMs)
    {
        return waitFor([&] { return containsLocked(needle); }, timeoutMs);
    }
    bool waitForChunks(size_t count, int timeoutMs = DefaultWaitMs)
    {
        return waitFor([&] { return m_chunks.size() >= count; }, timeoutMs);
    }
    bool waitForChanges(int count, int timeoutMs = DefaultWaitMs)
    {
        return waitFor([&] { return m_changes >= count; }, timeoutMs);
    }

    Bytes bytes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bytes;
    }
    std::vector<Bytes> chunks()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_chunks;
    }
    int changes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_changes;
    }
    // An error with the number of chunks that came before it.
    struct ErrorAt
    {
        BulkLibError error;
        size_t chunksBefore;
        bool operator==(const ErrorAt& o) const { return error == o.error && chunksBefore == o.chunksBefore; }
    };
    std::vector<ErrorAt> errors()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_errors;
    }

    std::function<void(const unsigned char*, int)> onData;
    std::function<void()> onDeviceChange;

private:
    bool containsLocked(const Bytes& needle) const
    {
        return std::search(m_bytes.begin(), m_bytes.end(), needle.begin(), needle.end()) != m_bytes.end();
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    Bytes m_bytes;
    std::vector<Bytes> m_chunks;
    std::vector<ErrorAt> m_errors;
    int m_changes = 0;
};

// A one-shot gate a thread can wait at.
class Gate
{
public:
    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    bool wait(int timeoutMs = 10000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

// Polls cond until it holds or the time is up.
inline bool eventually(const std::function<bool()>& cond, int timeoutMs = DefaultWaitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Every test starts from an emulated bus without devices.
class LinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        control = driverControl();
        ASSERT_NE(control, nullptr) << "driver component not found; set " << UsbBulkDriverPathVariable;
        control->reset(false);
    }

    std::unique_ptr<BulkLibTransfer> makeTransfer(QList<QPair<uint16_t, uint16_t>> accepted = zelkOnly())
    {
        return std::make_unique<BulkLibTransfer>(accepted);
    }

    std::vector<WrittenMessage> writtenTo(int deviceId, uint32_t port = 0)
    {
        std::vector<WrittenMessage> out;
        for (WrittenMessage& m : control->writtenMessages())
            if (m.deviceId == deviceId && m.port == port)
                out.push_back(std::move(m));
        return out;
    }

    void send(BulkLibTransfer& t, const Bytes& bytes)
    {
        t.outputBulkPortData(bytes.data(), static_cast<int>(bytes.size()));
    }

    DriverControl* control = nullptr;
};

} // namespace linktest
