// What an emulated port answers to the messages written to it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace PLOME_M {
namespace driver {

// An emulated device as the component lists it.
struct DeviceInfo
{
    int id;                // stable handle of the control interface
    uint16_t vendorId;
    uint16_t productId;
    std::u16string name;
    uint32_t portCount;
};

// Queues reply bytes on the port that received the message.
class ReplySink
{
public:
    // The bytes reach the port's observer on the component's thread, never inside write,
    // delayMs after now and never before earlier replies of the same port.
    virtual void reply(const unsigned char* bytes, size_t length, unsigned int delayMs = 0) = 0;

protected:
    ~ReplySink() = default;
};

// Behaviour of one port. Calls come one at a time on the writer's thread, inside write.
class PortResponder
{
public:
    virtual ~PortResponder() = default;
    // One complete system-exclusive message (0xF0 ... 0xF7) written to the port.
    virtual void messageWritten(const DeviceInfo& device, uint32_t port, const unsigned char* bytes,
                                size_t length, ReplySink& sink) = 0;
};

// Answers messages by rules: the first rule whose prefix starts the message replies.
class ScriptedResponder : public PortResponder
{
public:
    // times: how often the rule answers; -1 for always.
    void addRule(std::vector<uint8_t> prefix, std::vector<uint8_t> reply, unsigned int delayMs = 0,
                 int times = -1)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_rules.push_back(Rule{std::move(prefix), std::move(reply), delayMs, times});
    }

    std::vector<std::vector<uint8_t>> received() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }

    void messageWritten(const DeviceInfo&, uint32_t, const unsigned char* bytes, size_t length,
                        ReplySink& sink) override
    {
        std::vector<uint8_t> reply;
        unsigned int delay = 0;
        bool answer = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.emplace_back(bytes, bytes + length);
            for (Rule& rule : m_rules) {
                if (rule.times == 0 || rule.prefix.size() > length)
                    continue;
                if (!std::equal(rule.prefix.begin(), rule.prefix.end(), bytes))
                    continue;
                if (rule.times > 0)
                    --rule.times;
                reply = rule.reply;
                delay = rule.delayMs;
                answer = true;
                break;
            }
        }
        if (answer && !reply.empty())
            sink.reply(reply.data(), reply.size(), delay);
    }

private:
    struct Rule
    {
        std::vector<uint8_t> prefix;
        std::vector<uint8_t> reply;
        unsigned int delayMs;
        int times;
    };
    mutable std::mutex m_mutex;
    std::vector<Rule> m_rules;
    std::vector<std::vector<uint8_t>> m_received;
};

} // namespace driver
} // namespace PLOME_M
