// Main-thread delivery of the model's change reactions, and the blink timer of the host
// edit flag.
#pragma once

#include <QEvent>
#include <QObject>

namespace PLOME_M {

class ModelMemAPI;

// A parameter change made off the main thread, posted to the dispatcher.
class UpdateParamPostEvent : public QEvent
{
public:
    static constexpr QEvent::Type EventType = QEvent::User; // 1000

    UpdateParamPostEvent(ModelMemAPI* model, unsigned int id, bool notify)
        : QEvent(EventType), model(model), id(id), notify(notify)
    {
    }
    ~UpdateParamPostEvent() override { model = nullptr; }

    ModelMemAPI* model;
    unsigned int id;
    bool notify;
};

// Lives on the main thread; runs the model's updateParam for each posted change.
class CustomEventDispatcher : public QObject
{
public:
    CustomEventDispatcher() : QObject(nullptr) {}

    // Posts a change with normal priority; any thread.
    void post(UpdateParamPostEvent* event);

protected:
    void customEvent(QEvent* event) override;
};

// Toggles kGeneralEditFlag every period while it runs. Main thread.
class ModelGeneralEditFlagTimer : public QObject
{
    Q_OBJECT

public:
    static constexpr int NoTimer = 0x7FFFFFFF;

    ModelGeneralEditFlagTimer(ModelMemAPI* model, int period);
    ~ModelGeneralEditFlagTimer() override;

    // Starting a running timer restarts its period.
    void start();
    void stop();
    bool isRunning() const { return timerId != NoTimer; }

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    ModelMemAPI* model;
    int period;
    int timerId = NoTimer;
};

} // namespace PLOME_M
