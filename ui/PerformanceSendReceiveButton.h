// The Recall page's large send or receive button: the computer and the instrument icons with
// an arrow between them pointing the way the performance goes.
#pragma once

#include <QPixmap>
#include <QPushButton>

namespace PLOME_M {

class PerformanceSendReceiveButton : public QPushButton
{
    Q_OBJECT

public:
    // send: computer to instrument (arrow to the right); otherwise instrument to computer.
    PerformanceSendReceiveButton(QWidget* parent, bool send);

    bool isSend() const { return m_send; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_send;
    QPixmap m_computerIcon;
    QPixmap m_deviceIcon;
};

} // namespace PLOME_M
