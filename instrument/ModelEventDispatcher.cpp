#include "instrument/ModelEventDispatcher.h"

#include "instrument/ModelMemAPI.h"

#include <QTimerEvent>

namespace PLOME_M {

void CustomEventDispatcher::customEvent(QEvent* event)
{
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
