// The emulated ZELK instrument: answers the plug-in's requests on a port with its own
// encoders, takes performance sends into its edit buffer and misbehaves on demand.
#pragma once

#include "driver/PortResponder.h"
#include "driver/ZelkInstrumentSettings.h"

#include <chrono>
#include <mutex>
#include <vector>

namespace PLOME_M {
namespace driver {

class ZelkInstrument final : public PortResponder
{
public:
    using Message = std::vector<uint8_t>;

    ZelkInstrument();

    void messageWritten(const DeviceInfo& device, uint32_t port, const unsigned char* bytes, size_t length,
                        ReplySink& sink) override;

    InstrumentSettings settings() const;
    // Out-of-range values are brought into range (see InstrumentSettings).
    void setSettings(const InstrumentSettings& settings);
    void addFault(const InstrumentFault& fault);
    void clearFaults();
    InstrumentActivity activity() const;

    // The edit buffer: every message from header to footer.
    std::vector<Message> performance() const;
    // Replaces it as given, unchecked, so that a broken one can be served too.
    void setPerformance(std::vector<Message> messages);
    // The latest performance send as it arrived, from its header on, whether it ended or not.
    std::vector<Message> lastSend() const;

private:
    struct Outgoing
    {
        Message bytes;
        unsigned int extraDelayMs = 0;
    };

    void answerRequest(InstrumentRequest kind, uint8_t device, uint8_t number, ReplySink& sink);
    void receiveDump(const unsigned char* bytes, size_t length, uint8_t device, ReplySink& sink);
    std::vector<Message> buildReply(InstrumentRequest kind, uint8_t device, uint8_t number);
    void send(InstrumentRequest kind, std::vector<Message> messages, ReplySink& sink);
    std::vector<Outgoing> applyFaults(InstrumentRequest kind, std::vector<Message> messages);

    mutable std::mutex m_mutex;
    InstrumentSettings m_settings;
    std::vector<InstrumentFault> m_faults;
    InstrumentActivity m_activity;
    std::vector<Message> m_performance;
    std::chrono::steady_clock::time_point m_busyUntil{};

    // A performance send in progress.
    bool m_receiving = false;
    bool m_receiveFailed = false;
    std::vector<Message> m_received;
    std::vector<Message> m_lastSend;
};

} // namespace driver
} // namespace PLOME_M
