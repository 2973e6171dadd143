// Scenes of the common widgets: the button in each image state and in the flat styles, the
// label, and the connection badge in each state.
#include "tools/snapshot/Snapshot.h"

#include "ui/ConnectionStateWidget.h"
#include "ui/PlomeButton.h"
#include "ui/TextLabel.h"
#include "ui/UIColorDefines.h"
#include "ui/UITextDefines.h"

using namespace PLOME_M;
using snapshot::Context;

namespace {

QPixmap image(const char* name)
{
    // The file names match those stillImages produces. A name with no matching resource gives a
    // null pixmap.
    return QPixmap(QStringLiteral(":/images/") + QString::fromLatin1(name));
}

// A 96 x 42 switch with its four images, on a piece of the page background.
std::unique_ptr<QWidget> autoSwitch(Context& c, bool checked, bool down)
{
    // The area is the button plus 20 on every side: 20 + 96 + 20 = 136 by 20 + 42 + 20 = 82.
    auto area = c.backdrop(QRect(20, 100, 136, 82));
    auto* button = new PlomeButton(area.get(), PlomeButton::PixmapStyle);
    button->setGeometry(20, 20, 96, 42);
    // The four pixmaps are passed in the order their file names give: on, on pressed, off, off
    // pressed.
    button->setBackgroundPixmap(image("button_96x42.png"), image("button_96x42_press.png"),
                                image("button_96x42_off.png"), image("button_96x42_off_press.png"));
    button->setFont(true, 15);
    button->setCheckable(true);
    button->setChecked(checked);
    button->setText(QString::fromUtf8(checked ? UIText::AutoButtonOn : UIText::AutoButtonOff));
    // The down state is applied only through the whenShown callback. The raw pointer stays valid
    // because the button is a child of area, which the scene returns.
    c.whenShown([button, down] { button->setDown(down); });
    return area;
}

// An image button that is not checkable (the Load page's execute button).
std::unique_ptr<QWidget> executeButton(Context& c, bool down)
{
    // The margins are 20 again: 20 + 114 + 20 = 154 by 20 + 68 + 20 = 108.
    auto area = c.backdrop(QRect(20, 100, 154, 108));
    auto* button = new PlomeButton(area.get(), PlomeButton::PixmapStyle);
    button->setGeometry(20, 20, 114, 68);
    // This button is not checkable, so the two off-state pixmaps are left null.
    button->setBackgroundPixmap(image("button_114x68.png"), image("button_114x68_press.png"), QPixmap(), QPixmap());
    button->setFont(true, 17);
    button->setText(QString::fromUtf8(UIText::LoadButton));
    c.whenShown([button, down] { button->setDown(down); });
    return area;
}

// The message box's two flat buttons side by side.
std::unique_ptr<QWidget> flatButtons(Context& c, bool down)
{
    // Two 120-wide buttons with 20 before, between and after them fill 300. Their height of 40
    // plus two margins of 20 gives 80.
    auto area = c.backdrop(QRect(150, 200, 300, 80));
    auto* cancel = new PlomeButton(area.get(), PlomeButton::CancelStyle);
    cancel->setGeometry(20, 20, 120, 40);
    cancel->setFont(true, 14);
    cancel->setText(QString::fromUtf8(UIText::CancelButton));
    c.whenShown([cancel, down] { cancel->setDown(down); });
    auto* ok = new PlomeButton(area.get(), PlomeButton::OKStyle);
    ok->setGeometry(160, 20, 120, 40);
    ok->setFont(true, 14);
    ok->setText(QString::fromUtf8(UIText::OverwriteButton));
    // Both buttons take the same down flag, so the down scene shows them pressed together.
    c.whenShown([ok, down] { ok->setDown(down); });
    return area;
}

// Caption and value labels as the pages use them, one with a name that looks like HTML.
std::unique_ptr<QWidget> labels(Context& c)
{
    auto area = c.backdrop(QRect(0, 60, 640, 160));
    auto* caption = new TextLabel(area.get());
    caption->setGeometry(20, 20, 180, 30);
    caption->setBackgroundColor(Color::ButtonLabelBackground);
    caption->setTextColor(Color::ButtonLabelText);
    caption->setFont(true, 14);
    caption->setMargin(6);
    caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    caption->setText(QString::fromUtf8(UIText::PerformanceNameLabel));

    auto* name = new TextLabel(area.get());
    name->setGeometry(200, 20, 420, 30);
    name->setBackgroundColor(Color::PerformanceNameBackground);
    name->setTextColor(Color::PerformanceNameText);
    name->setFont(false, 16);
    name->setMargin(6);
    name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The name holds an img tag and a bold tag, so the snapshot shows how TextLabel displays
    // markup in a performance name.
    name->setText(QStringLiteral("<img src=\"/etc/hostname\"><b>Not bold</b>"));

    auto* wrapped = new TextLabel(area.get());
    wrapped->setGeometry(20, 64, 600, 76);
    wrapped->setBackgroundColor(Color::MessageViewBackground);
    wrapped->setTextColor(Color::MessageViewTextError);
    wrapped->setFont(false, 16);
    wrapped->setMargin(12);
    wrapped->setWordWrap(true);
    wrapped->setAlignment(Qt::AlignCenter);
    // Two messages are joined so the text is long enough to wrap within the 600-wide label.
    wrapped->setText(QString::fromUtf8(UIText::QuitConfirmation) + QStringLiteral(" ")
                     + QString::fromUtf8(UIText::ErrorFileFormatVersion));
    return area;
}

// The badge where the editor's header puts it.
std::unique_ptr<QWidget> badge(Context& c, int state)
{
    // The 41-unit height matches the header band of background.png.
    auto area = c.backdrop(QRect(0, 0, 200, 41));
    auto* widget = new ConnectionStateWidget(area.get());
    widget->setGeometry(13, 9, 124, 24);
    // Taking an int lets a scene pass a plain number rather than a named state, as the last scene
    // does with 3.
    widget->setState(static_cast<ConnectionState>(state));
    return area;
}

// Each entry pairs a scene name with a function that builds the scene's widget tree from the
// Context.
const snapshot::Registrar scenes[] = {
    {"button-switch-on", [](Context& c) { return autoSwitch(c, true, false); }},
    {"button-switch-on-down", [](Context& c) { return autoSwitch(c, true, true); }},
    {"button-switch-off", [](Context& c) { return autoSwitch(c, false, false); }},
    {"button-switch-off-down", [](Context& c) { return autoSwitch(c, false, true); }},
    {"button-execute", [](Context& c) { return executeButton(c, false); }},
    {"button-execute-down", [](Context& c) { return executeButton(c, true); }},
    {"button-flat", [](Context& c) { return flatButtons(c, false); }},
    {"button-flat-down", [](Context& c) { return flatButtons(c, true); }},
    {"label", [](Context& c) { return labels(c); }},
    {"badge-offline", [](Context& c) { return badge(c, Offline); }},
    {"badge-notready", [](Context& c) { return badge(c, NotReady); }},
    {"badge-online", [](Context& c) { return badge(c, Online); }},
    {"badge-out-of-range", [](Context& c) { return badge(c, 3); }},
};

} // namespace
