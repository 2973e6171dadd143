#include "instrument/ModelEventDispatcher.h"

#include "instrument/ModelMemAPI.h"
#include "platform/ThreadAnnotations.h"

#include <QCoreApplication>
#include <QTimerEvent>

namespace PLOME_M {

// Qt's posted-event queue is guarded by a lock that ThreadSanitizer cannot see (Debian's
// Qt is not instrumented); the annotations state that posting orders what came before it
// before the event's delivery.
void CustomEventDispatcher::post(UpdateParamPostEvent* event)
{
    announceRelease(this);
    QCoreApplication::postEvent(this, event, Qt::NormalEventPriority);
}

void CustomEventDispatcher::customEvent(QEvent* event)
{
    // Acquire before the first read: the event itself was written by the posting thread.
    announceAcquire(this);
    if (event->type() != UpdateParamPostEvent::EventType)
        return;
    auto* change = static_cast<UpdateParamPostEvent*>(event);
    if (change->model)
        change->model->updateParam(change->id, change->notify);
}

ModelGeneralEditFlagTimer::ModelGeneralEditFlagTimer(ModelMemAPI* model, int period)
    : QObject(nullptr), model(model), period(period)
{
}

ModelGeneralEditFlagTimer::~ModelGeneralEditFlagTimer()
{
    stop();
}

void ModelGeneralEditFlagTimer::start()
{
    if (timerId != NoTimer)
        killTimer(timerId);
    const int id = startTimer(period, Qt::CoarseTimer);
    timerId = id != 0 ? id : NoTimer;
}

void ModelGeneralEditFlagTimer::stop()
{
    if (timerId == NoTimer)
        return;
    killTimer(timerId);
    timerId = NoTimer;
}

void ModelGeneralEditFlagTimer::timerEvent(QTimerEvent* event)
{
    if (timerId == NoTimer || event->timerId() != timerId || !model)
        return;
    const int flag = model->getIntCurrent(kGeneralEditFlag);
    model->setIntCurrent(kGeneralEditFlag, flag == 0 ? 1 : 0, false);
}

} // namespace PLOME_M
