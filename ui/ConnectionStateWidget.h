// The connection badge of the editor's header: a one-pixel frame with the state's name, both
// in the state's colour.
#pragma once

#include "instrument/ModelDefines.h"

#include <QLabel>

namespace PLOME_M {

class ConnectionStateWidget : public QLabel
{
    Q_OBJECT

public:
    explicit ConnectionStateWidget(QWidget* parent);

    // Offline, NotReady or Online; any other value paints nothing.
    void setState(ConnectionState state);
    ConnectionState state() const { return m_state; }
    // The editor's font has a line box far taller than the badge, most of it above the
    // capitals, so centring the box would set the text low. Instead the band from the highest
    // to the lowest outline of the three texts is centred, on a whole pixel, so every state
    // shares one baseline.
    int textBaseline() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ConnectionState m_state = Offline;
};

} // namespace PLOME_M
