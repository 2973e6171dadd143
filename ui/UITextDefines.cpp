/*
 * Holds the definitions of the fixed texts declared in the header, and turns a model result into
 * the message a view shows, with success-like results giving the empty string.
 */
#include "ui/UITextDefines.h"

#include "instrument/ModelDefines.h"

namespace UIText {

const char* ErrorFileFormatVersion = "This file was previously saved by a newer version.";
const char* OverwriteConfirmation = "\"%1\" will be overwritten.";
const char* QuitConfirmation = "Are you sure you want to quit this app?\nUnsaved data will be lost.";
const char* ErrorFileNotFound = "File not found.";
const char* ErrorFolderNotFound = "Folder not found.";
const char* ErrorFileNameInvalid = "Invalid file name.";
const char* ErrorLoadFailure = "File load error.";
const char* ErrorSaveFailure = "File save error.";
const char* OKButton = "OK";
const char* CancelButton = "Cancel";
const char* OverwriteButton = "Overwrite";
const char* QuitButton = "Quit";
const char* ConnectionState[3] = {"Offline", "Not Ready", "Online"};
const char* MainTabs[5] = {"Recall", "Import", "Setup", "Load", "Save"};
const char* WindowTitleSeparator = " - ";
const char* PerformanceNameLabel = "Performance Name";
const char* PerformanceDateLabel = "Received at";
const char* AutoButtonLabel = "Auto Sync";
const char* AutoButtonOn = "ON";
const char* AutoButtonOff = "OFF";
const char* EditFlag = "*";
const char* SortLabel = "Sort";
const char* SortButtons[3] = {"Name", "Date", "Number"};
const char* ContentTypeButtons[2] = {"Song", "Pattern"};
const char* SongUpdateButton = "Update Song List";
const char* PatternUpdateButton = "Update Pattern List";
const char* SceneLabel = "Scene";
const char* FirmwareVersionLabel = "Firmware Version";
const char* FileNameLabel = "File Name:";
const char* LocationLabel = "Location:";
const char* LoadButton = "Load";
const char* SaveButton = "Save";
// The three UTF-8 bytes of the arrow and the terminating null fill the four chars exactly.
const char SortButtonAscending[4] = "\xE2\x86\x93";
const char SortButtonDescending[4] = "\xE2\x86\x91";

const char* errorMessageWithResult(int result)
{
    using namespace PLOME_M;
    // The switch tests resultCode(result), not the raw value, so results that differ outside the
    // code share one case.
    switch (resultCode(result)) {
    // Success, Ready and FileOk all count as no error.
    case Success:
    case Ready:
    case FileOk:
        return "";
    // A time-out and a missing reply both show the same text.
    case TimeOutError:
    case NoReplyError:
        return "Time out error.";
    case SongImportError:
        return "Song import error.";
    case PatternImportError:
        return "Pattern import error.";
    case Busy:
        return "Busy";
    case FirmwareVersionError:
        return "Firmware version error.";
    case PortOpenError:
        return "Port open error.";
    // This returns the same pointer as ErrorFileFormatVersion, so both paths show one text.
    case NewerFileVersionError:
        return ErrorFileFormatVersion;
    // Any code not listed here, including future ones, falls back to a generic message.
    default:
        return "Unknown error.";
    }
}

} // namespace UIText
