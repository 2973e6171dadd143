// Widget base of the editor window: parameter lookup by position and editor state streaming.
#pragma once

#include <QWidget>

class QDataStream;

namespace PLOME_M {

class Editor : public QWidget
{
    Q_OBJECT

public:
    // A parentless widget at (0, 0) of width by height; hostView is the host's native window
    // that the editor is embedded in (0 for none).
    Editor(quint64 hostView, int width, int height);
    ~Editor() override;

    // The parameter of the control at (x, y): its id and *found true when that control is a
    // parameter proxy bound to a parameter, else kNoParamId and *found false. found may be null.
    virtual quint32 findParameter(int x, int y, bool* found);
    // Editor state; empty here.
    virtual void setStream(QDataStream* stream);
    virtual void getStream(QDataStream* stream) const;

    quint64 hostView() const { return m_hostView; }

private:
    quint64 m_hostView = 0;
};

} // namespace PLOME_M
