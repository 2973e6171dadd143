#include "instrument/ModelStateCall.h"

#include "instrument/ModelMemAPI.h"

namespace PLOME_M {

ModelStateCall::ModelStateCall(ModelMemAPI& model, Direction direction, QDataStream* stream, int disableMask)
    : m_model(model)
    , m_direction(direction)
    , m_stream(stream)
    , m_disableMask(disableMask)
{
    // A first step that throws has closed the call itself.
    if (m_direction == Writing)
        m_model.getPreStream(m_stream, m_disableMask);
    else
        m_model.setPreStream(m_stream, m_disableMask);
}

ModelStateCall::~ModelStateCall()
{
    if (!m_finished)
        m_model.abandonStateCall();
}

void ModelStateCall::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    // A last step that throws still closes the call (its own guard).
    if (m_direction == Writing)
        m_model.getPostStream(m_stream, m_disableMask);
    else
        m_model.setPostStream(m_stream, m_disableMask);
}

} // namespace PLOME_M
