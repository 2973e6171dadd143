/*
 * Defines the editor's colours as plain, non-const QColor globals built during static
 * initialisation. Because they are built top to bottom, an entry made from another copies that
 * entry's value at start-up. Changing the source entry later does not change the copy.
 */
#include "ui/UIColorDefines.h"

// Initialised in this order; an entry named after another takes that entry's value.
namespace Color {

QColor ButtonBackgroundSelected(56, 152, 103, 255);
QColor ButtonBackgroundUnselected(68, 69, 69, 255);
QColor ButtonTitle(Qt::white);
QColor ButtonLabelBackground(49, 52, 49, 255);
QColor ButtonLabelText(Qt::white);
// An alpha of 16 out of 255 makes this a faint overlay painted over pressed buttons.
QColor ButtonHighlighted(255, 255, 255, 16);
// An alpha of 196 makes this a mostly opaque overlay over disabled send and receive buttons.
QColor ButtonDisabled(66, 69, 66, 196);
QColor CurtainViewBackground(0, 0, 0, 128);
// The size comes from ConnectionStateCount; with more states than initialisers, the extra entries
// would be default, invalid colours.
QColor ConnectionState[ConnectionStateCount] = {
    QColor(116, 116, 116, 255), // grey
    QColor(237, 147, 154, 255), // pink
    QColor(117, 156, 236, 255), // blue
};
QColor MainTabBackground(66, 69, 66, 255);
// Copies the array's second entry, index 1, which the header lists as NotReady.
QColor MainTabTextSelected(ConnectionState[1]);
QColor MainTabTextUnselected(Qt::gray);
// Copies take the source's value once, so the name caption matches the Auto caption only as first
// built.
QColor PerformanceNameLabelBackground(ButtonLabelBackground);
QColor PerformanceNameLabelText(ButtonLabelText);
QColor PerformanceNameBackground(Qt::black);
QColor PerformanceNameText(Qt::white);
QColor PerformanceDateLabelBackground(Qt::black);
QColor PerformanceDateLabelText(Qt::white);
// The date row uses one background for both the caption and the value.
QColor PerformanceDateBackground(PerformanceDateLabelBackground);
QColor PerformanceDateText(Qt::white);
QColor ContentListBackground(Qt::black);
QColor ContentItemBackground(25, 47, 58, 255);
QColor ContentItemBorder(59, 78, 87, 255);
QColor PatternNameBackground(ContentItemBorder);
QColor ContentItemText(107, 205, 253, 255);
QColor ContentItemTextDisabled(ContentItemBorder);
QColor PatternSceneBorder(ContentItemBorder);
QColor ScrollBarBackground(37, 37, 37, 255);
QColor ScrollBar(138, 138, 138, 255);
QColor ScrollBarButton(ScrollBar);
QColor DeviceListBackground(Qt::black);
QColor DeviceListText(Qt::white);
QColor DeviceListBorder(76, 76, 76, 255);
QColor DeviceListIconBackground(108, 108, 108, 255);
QColor DeviceListIconTriangle(196, 196, 196, 255);
QColor FirmwareVersionLabelText(Qt::white);
QColor FirmwareVersionBackground(Qt::black);
QColor FirmwareVersionText(Qt::white);
QColor SettingsViewErrorText(Qt::red);
QColor ProductInfoText(Qt::white);
QColor FileViewLabelText(Qt::white);
QColor FileNameLineEditBackground(Qt::black);
QColor FileNameLineEditText(Qt::white);
QColor MessageViewCurtain(0, 0, 0, 64);
QColor MessageViewBackground(Qt::black);
QColor MessageViewBackgroundBorder(70, 70, 70, 255);
QColor MessageViewTextNormal(Qt::white);
QColor MessageViewTextError(Qt::red);
QColor MessageViewCancelButtonBackground(155, 155, 155, 255);
QColor MessageViewCancelButtonTitle(59, 59, 59, 255);
QColor MessageViewOKButtonBackground(219, 99, 100, 255);
QColor MessageViewOKButtonTitle(Qt::white);

} // namespace Color
