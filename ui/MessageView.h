// The editor's message box: a layer over the whole editor window that dims it, shows a message
// with one or two buttons in a box at its centre and takes every click meant for the widgets
// beneath. Main thread only.
#pragma once

#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

namespace PLOME_M {

class PlomeButton;
class TextLabel;

class MessageView : public QWidget
{
    Q_OBJECT

public:
    enum Type : int {
        NormalMessage = 0,
        ErrorMessage = 1,
    };
    enum Result : int {
        ActionResult = 0,  // the action button
        DismissResult = 1, // the dismiss button, a click outside the box, or hideMessage()
    };
    Q_ENUM(Result)

    // Stays hidden until the first showMessage.
    explicit MessageView(QWidget* parent);

    // Shows text with a dismiss button and, when actionTitle is given, an action button to its
    // right. Titles are UTF-8. Without a dismiss title, or with an empty text, nothing happens.
    // A message shown while another is visible replaces it.
    void showMessage(Type type, const QString& text, const char* actionTitle, const char* dismissTitle);
    // Closes the box as if dismissed.
    void hideMessage();
    // Emits dialogDismissed(result), then hides unless a receiver showed a new message, and
    // gives the focus back to the widget that had it when the box appeared.
    void hideView(Result result);

    // text shortened at its right end to fit one line of the message; quoted leaves room for
    // a double quote on either side.
    QString elidedText(const QString& text, bool quoted) const;

    bool isShown() const { return m_shown; }
    QRect box() const { return m_box; }
    TextLabel* textLabel() const { return m_textLabel; }
    PlomeButton* actionButton() const { return m_actionButton; }
    PlomeButton* dismissButton() const { return m_dismissButton; }

signals:
    void dialogDismissed(PLOME_M::MessageView::Result result);

public slots:
    void buttonClicked();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TextLabel* m_textLabel = nullptr;
    PlomeButton* m_actionButton = nullptr;
    PlomeButton* m_dismissButton = nullptr;
    QRect m_box;
    QPointer<QWidget> m_previousFocus;
    bool m_pressedOutside = false;
    bool m_shown = false;
};

} // namespace PLOME_M
