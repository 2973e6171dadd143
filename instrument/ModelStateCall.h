// One state call of the model in one direction, owned by its caller: the constructor runs
// the first step, finish() the last. A call left without finish() (an exception between
// the steps, an early return) is closed by the destructor all the same: the stream lock is
// released and restoringState and the stream-waiting mode are cleared, without talking to
// the instrument. So no failed call blocks the next save or load.
#pragma once

class QDataStream;

namespace PLOME_M {

class ModelMemAPI;

class ModelStateCall
{
public:
    enum Direction { Writing, Reading };

    // getPreStream or setPreStream on the calling thread.
    ModelStateCall(ModelMemAPI& model, Direction direction, QDataStream* stream, int disableMask);
    ~ModelStateCall();

    ModelStateCall(const ModelStateCall&) = delete;
    ModelStateCall& operator=(const ModelStateCall&) = delete;

    // getPostStream or setPostStream; once.
    void finish();

private:
    ModelMemAPI& m_model;
    const Direction m_direction;
    QDataStream* const m_stream;
    const int m_disableMask;
    bool m_finished = false;
};

} // namespace PLOME_M
