// Every colour of the editor. Views name these entries and hold no colour of their own.
#pragma once

#include <QColor>

namespace Color {

// Each name is a single non-const global defined in UIColorDefines.cpp, so a change made at run
// time is seen by every view that reads it afterwards.
extern QColor ButtonBackgroundSelected;
extern QColor ButtonBackgroundUnselected;
extern QColor ButtonTitle;
extern QColor ButtonLabelBackground;
extern QColor ButtonLabelText;
// Both button classes paint this over a pressed button.
extern QColor ButtonHighlighted;
// Covers the whole send or receive button while it is disabled.
extern QColor ButtonDisabled;
extern QColor CurtainViewBackground;
// Badge colour by ConnectionState: Offline, NotReady, Online.
constexpr int ConnectionStateCount = 3;
// Index with the int value of a ConnectionState; valid indices run from 0 to ConnectionStateCount
// - 1.
extern QColor ConnectionState[ConnectionStateCount];
extern QColor MainTabBackground;
// Defined as a copy of the array's index 1 entry, not as a separate value.
extern QColor MainTabTextSelected;
extern QColor MainTabTextUnselected;
extern QColor PerformanceNameLabelBackground;
extern QColor PerformanceNameLabelText;
extern QColor PerformanceNameBackground;
extern QColor PerformanceNameText;
extern QColor PerformanceDateLabelBackground;
extern QColor PerformanceDateLabelText;
extern QColor PerformanceDateBackground;
extern QColor PerformanceDateText;
extern QColor ContentListBackground;
extern QColor ContentItemBackground;
extern QColor ContentItemBorder;
extern QColor PatternNameBackground;
extern QColor ContentItemText;
extern QColor ContentItemTextDisabled;
extern QColor PatternSceneBorder;
extern QColor ScrollBarBackground;
extern QColor ScrollBar;
extern QColor ScrollBarButton;
extern QColor DeviceListBackground;
extern QColor DeviceListText;
extern QColor DeviceListBorder;
extern QColor DeviceListIconBackground;
extern QColor DeviceListIconTriangle;
extern QColor FirmwareVersionLabelText;
extern QColor FirmwareVersionBackground;
extern QColor FirmwareVersionText;
extern QColor SettingsViewErrorText;
extern QColor ProductInfoText;
extern QColor FileViewLabelText;
extern QColor FileNameLineEditBackground;
extern QColor FileNameLineEditText;
extern QColor MessageViewCurtain;
extern QColor MessageViewBackground;
extern QColor MessageViewBackgroundBorder;
extern QColor MessageViewTextNormal;
extern QColor MessageViewTextError;
// PlomeButton's CancelStyle box uses this fill with the title colour below; the OK pair serves
// OKStyle the same way.
extern QColor MessageViewCancelButtonBackground;
extern QColor MessageViewCancelButtonTitle;
extern QColor MessageViewOKButtonBackground;
extern QColor MessageViewOKButtonTitle;

} // namespace Color
