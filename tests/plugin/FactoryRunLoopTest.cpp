// The factory's host context as the only source of a run loop, in a host whose loop wakes only
// for descriptors: with no editor open, the emulated instrument's state reaches the model's
// observers on the main thread.
#include "instrument/ModelMemAPI.h"
#include "instrument/ModelParameterIds.h"
#include "plugin/PluginFactory.h"
#include "plugin/VST3Simple.h"
#include "tests/host/HostSupport.h"
#include "tests/plugin/PluginObjectSupport.h"
#include "tests/support/TestDriver.h"

#include "pluginterfaces/vst/ivstcomponent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Steinberg;
using hosttest::PollRunLoop;
using hosttest::queryFace;
using hosttest::RunLoopHost;
using Clock = std::chrono::steady_clock;

namespace {

// The longest wait for the instrument to come online, under load and sanitizers.
constexpr int WaitMs = 15000;
// From a status change off the main thread to the observers: sound code takes under a
// millisecond; nothing arrives at all while nobody pumps the main thread. Wide, so a loaded
// machine's scheduling cannot fail it.
constexpr int ArrivalBoundMs = 1000;

// Records, on the main thread, when the model announced what.
class Observer : public PLOME_M::ModelMemAPIAssistant
{
public:
    void connectionStateChanged(PLOME_M::ConnectionState state) override { connection = state; }
    void statusMessageResultChanged(PLOME_M::StatusMessageResult result) override
    {
        status = result;
        if (result == PLOME_M::Busy)
            busyAt = Clock::now();
    }

    int connection = -1;
    int status = -1;
    Clock::time_point busyAt{};
};

class FactoryRunLoop : public zelktest::PluginObject
{
protected:
    void SetUp() override
    {
        PluginObject::SetUp();
        unsetenv(PLOME_M::UsbBulkDriverPathVariable);
        control = zelktest::driverControl();
        ASSERT_NE(control, nullptr);
        control->reset(true);
    }

    PLOME_M::driver::DriverControl* control = nullptr;
};

} // namespace

TEST_F(FactoryRunLoop, InstrumentStateReachesObserversWithoutAView)
{
    PollRunLoop loop;
    RunLoopHost factoryContext(&loop);
    RunLoopHost instanceContext(nullptr); // offers nothing
    {
        IPtr<IPluginFactory> factory = owned(PLOME_M::getPluginFactory(&VST3Simple::createInstance));
        IPtr<IPluginFactory3> factory3 = queryFace<IPluginFactory3>(factory);
        ASSERT_TRUE(factory3);
        ASSERT_EQ(factory3->setHostContext(&factoryContext), kResultOk);

        const PClassInfo2 info = PLOME_M::pluginComponentClassInfo();
        Vst::IComponent* raw = nullptr;
        ASSERT_EQ(factory->createInstance(reinterpret_cast<const char*>(info.cid), Vst::IComponent::iid,
                                          reinterpret_cast<void**>(&raw)),
                  kResultOk);
        IPtr<Vst::IComponent> component = owned(raw);
        ASSERT_EQ(component->initialize(&instanceContext), kResultOk);
        auto* plugin = dynamic_cast<VST3Simple*>(component.get());
        ASSERT_NE(plugin, nullptr);
        // The factory's run loop took the pump's timer and descriptor.
        EXPECT_EQ(loop.timerCount(), 1u);
        EXPECT_EQ(loop.handlerCount(), 1u);

        Observer observer;
        plugin->model()->registerModelMemAPIAssistant(&observer);
        EXPECT_TRUE(loop.run(WaitMs, [&] { return observer.connection == PLOME_M::Online; }))
            << "connection " << observer.connection;
        EXPECT_EQ(observer.status, PLOME_M::Ready);

        // The instrument goes busy: its next status reply changes the model's status on the
        // link's thread (seen here by a thread of the test), and the observers hear of it on
        // the main thread through the factory's run loop.
        PLOME_M::driver::InstrumentSettings settings;
        const int device = control->devices().at(0).id;
        ASSERT_TRUE(control->instrumentSettings(device, settings));
        settings.status = PLOME_M::driver::InstrumentStatus::Busy;
        PLOME_M::ModelMemAPI* model = plugin->model();
        std::atomic<bool> stop{false};
        std::atomic<Clock::rep> changedAt{0};
        std::thread watcher([&] {
            while (!stop && model->getIntCurrent(PLOME_M::kStatusMessageResult) != PLOME_M::Busy)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            changedAt = Clock::now().time_since_epoch().count();
        });
        ASSERT_TRUE(control->setInstrumentSettings(device, settings));
        EXPECT_TRUE(loop.run(WaitMs, [&] { return observer.status == PLOME_M::Busy; })) << observer.status;
        stop = true;
        watcher.join();
        const Clock::time_point changed{Clock::duration(changedAt.load())};
        const auto arrivalMs = std::chrono::duration_cast<std::chrono::milliseconds>(observer.busyAt - changed).count();
        RecordProperty("status_change_to_observer_ms", int(arrivalMs));
        std::printf("status change to the observers: %lld ms\n", static_cast<long long>(arrivalMs));
        EXPECT_LT(arrivalMs, ArrivalBoundMs);

        plugin->model()->unregisterModelMemAPIAssistant(&observer);
        EXPECT_EQ(component->terminate(), kResultOk);
        EXPECT_EQ(loop.timerCount(), 0u);
        EXPECT_EQ(loop.handlerCount(), 0u);
    }
    // The factory let go of its context and the run loop.
    EXPECT_EQ(factoryContext.refs.load(), 0);
    EXPECT_EQ(loop.refs.load(), 0);
}
