// Reply classifier: looks at one complete system-exclusive message from the
// instrument, says what kind of reply it is and collects what the running
// transfer needs. No locking: the communication manager calls it under its lock.
#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QVariant>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace PLOME_M {

// Results of ModelMidiDataAnalyzer::analyze. For each song/pattern pair the
// pattern code is the song code plus 4.
enum AnalyzeResult : int {
    AnalyzeChecksumError = 3,
    AnalyzeFormatError = 6,
    AnalyzeVersion = 7,
    AnalyzePerformanceHeader = 8,
    AnalyzePerformanceFooter = 9,
    AnalyzePerformanceBlock = 10,
    AnalyzeAcknowledge = 11,
    AnalyzeSongListBlock = 12,
    AnalyzeSongListComplete = 13,
    AnalyzeSongDataBlock = 14,
    AnalyzeSongDataComplete = 15,
    AnalyzePatternListBlock = 16,
    AnalyzePatternListComplete = 17,
    AnalyzePatternDataBlock = 18,
    AnalyzePatternDataComplete = 19,
    AnalyzeStatus = 20,
    AnalyzeIgnore = 21,
};

// requestedNumber when no song or pattern is requested.
constexpr uint8_t NoRequestedContentNumber = 0xFF;

class ModelMidiDataAnalyzer
{
public:
    ModelMidiDataAnalyzer();
    virtual ~ModelMidiDataAnalyzer();

    ModelMidiDataAnalyzer(const ModelMidiDataAnalyzer&) = delete;
    ModelMidiDataAnalyzer& operator=(const ModelMidiDataAnalyzer&) = delete;

    // Classifies one whole message (F0 ... F7) of `length` bytes. Messages that are
    // not of this instrument family are ignored outright (AnalyzeIgnore).
    int analyze(const unsigned char* data, int length);
    // Framing checks only: AnalyzeChecksumError, AnalyzeFormatError, or AnalyzeIgnore when
    // no fault was found (also for messages that are not of this instrument family).
    int checkMidiDataFormat(const unsigned char* data, int length) const;
    // Classification and collection. Checks identity and lengths itself, so it is safe on
    // any message, but leaves the checksum and the other framing rules to checkMidiDataFormat.
    int analyzeData(const unsigned char* data, int length);

    void setValue(const QVariant& newValue);

    // Decodes the 7-in-8 payload of one list or content block (byte count - 8 bytes from
    // offset 15, never past the message's checksum) and appends it to out.
    void decodeFileDump(const unsigned char* data, int length, QByteArray& out) const;

    // Activity of the three transfer machines.
    bool performanceActive = false;
    bool listActive = false;
    bool contentActive = false;

    // Collected data.
    QString performanceDump;       // header to footer, one Latin-1 character per byte
    QSet<int> performanceAddresses; // block addresses of the dump so far; a repeated one is a format error
    QString performanceName;       // 20 characters of the name block of the last whole dump
    QString acquisitionDate;       // local time the last footer was accepted
    QVariant value;                // status (int), version (qulonglong) or completed content number (int)
    QByteArray listData;
    QByteArray contentData;

    // Set by the manager.
    uint8_t requestedNumber = NoRequestedContentNumber;
    uint8_t requestedScene = 0;
    std::atomic<bool> acceptingData{false};
    std::atomic<bool> awaitingVersion{false};

    // Block sequence of the list and content transfers in progress: the block
    // count of block 0 and the index the next block must carry.
    unsigned short listBlockCount = 0;
    unsigned short listNextIndex = 0;
    unsigned short contentBlockCount = 0;
    unsigned short contentNextIndex = 0;

private:
    // The name block of the dump in progress; it names the performance once the footer came.
    QString m_dumpName;
    bool m_dumpHasName = false;

    int analyzeContentBlock(const unsigned char* data, std::size_t length, bool pattern);
    int analyzeListBlock(const unsigned char* data, std::size_t length, bool pattern);
    void appendToPerformanceDump(const unsigned char* data, std::size_t length);
};

} // namespace PLOME_M
