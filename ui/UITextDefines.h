// Every fixed text of the editor, as UTF-8 C strings; views name these entries.
#pragma once

namespace UIText {

extern const char* ErrorFileFormatVersion;
extern const char* OverwriteConfirmation; // %1: the file name
extern const char* QuitConfirmation;
extern const char* ErrorFileNotFound;
extern const char* ErrorFolderNotFound;
extern const char* ErrorFileNameInvalid;
extern const char* ErrorLoadFailure;
extern const char* ErrorSaveFailure;
extern const char* OKButton;
extern const char* CancelButton;
extern const char* OverwriteButton;
extern const char* QuitButton;
// Badge text by ConnectionState: Offline, NotReady, Online.
extern const char* ConnectionState[3];
extern const char* MainTabs[5];
extern const char* WindowTitleSeparator;
extern const char* PerformanceNameLabel;
extern const char* PerformanceDateLabel;
extern const char* AutoButtonLabel;
extern const char* AutoButtonOn;
extern const char* AutoButtonOff;
extern const char* EditFlag;
extern const char* SortLabel;
extern const char* SortButtons[3];
extern const char* ContentTypeButtons[2];
extern const char* SongUpdateButton;
extern const char* PatternUpdateButton;
extern const char* SceneLabel;
extern const char* FirmwareVersionLabel;
extern const char* FileNameLabel;
extern const char* LocationLabel;
extern const char* LoadButton;
extern const char* SaveButton;
extern const char SortButtonAscending[4];  // U+2193
extern const char SortButtonDescending[4]; // U+2191

// The message for a result code of the model. Only the low 16 bits count, so a value with the
// failure bit reads like its code. An empty text means that nothing is to be shown.
const char* errorMessageWithResult(int result);

} // namespace UIText
