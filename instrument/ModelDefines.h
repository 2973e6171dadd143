// Result codes, version words and the timing and version constants of the instrument model.
#pragma once

namespace PLOME_M {

// ---------------------------------------------------------------------------
// Result codes. Transfer, status and file results share one numbering in the
// low 16 bits; bit 16 marks a failure of the link or of a file operation.
// Every enumeration has a fixed int underlying type, so a value that carries
// ResultFailureFlag is a valid value of the enumeration.
// ---------------------------------------------------------------------------

constexpr int ResultFailureFlag = 0x10000;
constexpr int ResultCodeMask = 0xFFFF;

enum CommunicationResult : int {
    Success = 0,
    ContentConversionError = 1,
    TimeOutError = 2,          // sent with ResultFailureFlag
    SongImportError = 4,
    PatternImportError = 5,
};

enum StatusMessageResult : int {
    Ready = 7,
    Busy = 8,
    FirmwareVersionError = 9,
    NoReplyError = 10,         // sent with ResultFailureFlag
    PortOpenError = 11,        // sent with ResultFailureFlag
};

enum FileResult : int {
    FileOk = 13,
    FileLoadError = 14,        // sent with ResultFailureFlag
    FileSaveError = 15,        // sent with ResultFailureFlag
    NewerFileVersionError = 16,
    OlderProtocolVersionError = 17,
};

// The value of a failing result as it is sent: with ResultFailureFlag for the codes of
// failed link and file operations.
constexpr int resultWithFailureFlag(int code) { return code | ResultFailureFlag; }

constexpr int resultCode(int result) { return result & ResultCodeMask; }
constexpr bool hasResultFailureFlag(int result) { return (result & ResultFailureFlag) != 0; }

// ---------------------------------------------------------------------------
// Version word: major in bits 31-24, minor in 23-16, patch in 15-8, bits 7-0 unused.
// ---------------------------------------------------------------------------

constexpr int makeVersionWord(unsigned major, unsigned minor, unsigned patch)
{
    return static_cast<int>(((major & 0xFFu) << 24) | ((minor & 0xFFu) << 16) | ((patch & 0xFFu) << 8));
}
constexpr unsigned versionMajor(int version) { return (static_cast<unsigned>(version) >> 24) & 0xFFu; }
constexpr unsigned versionMinor(int version) { return (static_cast<unsigned>(version) >> 16) & 0xFFu; }
constexpr unsigned versionPatch(int version) { return (static_cast<unsigned>(version) >> 8) & 0xFFu; }

// ---------------------------------------------------------------------------
// States of the model, as held by its parameters.
// ---------------------------------------------------------------------------

enum ConnectionState : int {
    Offline = 0,   // no device selected, or the link is lost
    NotReady = 1,  // a device is selected; its version check or status is not good yet
    Online = 2,    // the instrument answered its status request with ready
};

enum CommunicationState : int {
    Idle = 0,
    ReceivingPerformance = 2,
    SendingPerformance = 3,
    ReceivingSongList = 4,
    ReceivingSongData = 5,
    ReceivingPatternList = 6,
    ReceivingPatternData = 7,
};

enum EditFlag : int {
    EditFlagClear = 0,
    EditFlagSet = 1,
};

enum SortType : int {
    SortByNameAscending = 0,
    SortByNameDescending = 1,
    SortByDateNewestFirst = 2,
    SortByDateOldestFirst = 3,
    SortByNumberAscending = 4,
    SortByNumberDescending = 5,
};

// Results of checkProtocolVersionCompatibility.
enum ProtocolVersionCompatibility : int {
    ProtocolVersionCompatible = 0,
    ProtocolVersionNewer = 1,
    ProtocolVersionOlder = 2,
};

// ---------------------------------------------------------------------------
// Timings (milliseconds).
// ---------------------------------------------------------------------------

constexpr int StatusRequestInterval = 500;
constexpr int FirmwareVersionRequestInterval = 500;
constexpr int StatusMessageWaitingTimeForReceivingPerformanceData = 1000;
constexpr int StatusMessageWaitingTimeForSendingPerformanceData = 5000;
constexpr int CommunicationMessageWaitingTime = 5000;
constexpr int CommunicationMessageWaitingTimeForSendingPerformanceData = 7000;
constexpr int StatusMessageWaitingTime = 1000;
constexpr int FirmwareViersionMessageWatingTime = 1000;
constexpr int PerformanceHeaderMessageWaitingTime = 1000;
constexpr int PerformanceFooterMessageWaitingTime = 10000;
constexpr int FileStreamWatingTime = 10000;
constexpr int OneLoopWaitingTime = 100;
// What the model's going waits for the saves it accepted.
constexpr int SaveFinishingTime = 5000;

// ---------------------------------------------------------------------------
// Versions. Byte arrays: major, minor, patch (firmware: four bytes, most significant first).
// ---------------------------------------------------------------------------

// The version value of the version reply spans VersionByteCount + 1 bytes.
constexpr int VersionByteCount = 7;

inline constexpr unsigned char CompatibleMinimumFirmwareVersion[4] = {0x00, 0x02, 0x00, 0x00};
inline constexpr unsigned char CompatibleMinimumProtocolVersion[3] = {0x01, 0x00, 0x00};
inline constexpr unsigned char CompatibleMaximumProtocolVersion[3] = {0x01, 0x01, 0x7F};
inline constexpr unsigned char CompatibleMinimumPlusProtocolVersion[3] = {0x02, 0x00, 0x00};
inline constexpr unsigned char CompatibleMaximumPlusProtocolVersion[3] = {0x02, 0x00, 0x7F};

constexpr int UnconfirmedFirmwareVersion = 0;
constexpr int UnconfirmedProtocolVersion = 0;

// Qt date-time format of a performance's acquisition date.
inline constexpr char AcquisitionDateDisplayFormat[] = "yyyy-MM-dd hh:mm";

} // namespace PLOME_M

// Kind of an instrument content.
enum ContentType : int {
    SongContent = 0,
    PatternContent = 1,
};
