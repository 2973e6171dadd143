/*
 * Classifies each instrument system-exclusive message in two passes: checkMidiDataFormat checks
 * framing and checksums, and analyzeData runs only when that pass found no fault, sorting the
 * reply by message kind and by the three address bytes of a bulk dump. Results are handed over
 * through public fields that the caller reads after each call: value for status, version and
 * completed content numbers, listData and contentData for multi-block transfers, and
 * performanceDump with its name and date for a header-to-footer dump. Each of the three transfers
 * keeps its own active flag and sequence state across calls, so messages must be passed in the
 * order they arrive. A fault in any step clears that transfer's flag, and its later blocks are
 * ignored until it restarts.
 */
#include "instrument/ModelMidiDataAnalyzer.h"

#include "instrument/ModelDefines.h"
#include "instrument/ModelSysExProtocol.h"
#include "instrument/SysExUtil.h"
#include "link/DeviceIdentity.h"

#include <QDateTime>

#include <algorithm>
#include <cstring>

namespace PLOME_M {

namespace {

// The caller must make sure three bytes are readable at address.
bool hasAddress(const unsigned char* address, const unsigned char (&expected)[3])
{
    return address[0] == expected[0] && address[1] == expected[1] && address[2] == expected[2];
}

// Maps zero or a negative length to 0 so a bad int length can never wrap into a huge size_t.
std::size_t toSize(int length)
{
    return length > 0 ? static_cast<std::size_t>(length) : 0;
}

} // namespace

ModelMidiDataAnalyzer::ModelMidiDataAnalyzer() = default;

ModelMidiDataAnalyzer::~ModelMidiDataAnalyzer() = default;

// Format faults take precedence: a message with a bad checksum or framing returns that error and
// never reaches analyzeData, so no transfer state changes for it.
int ModelMidiDataAnalyzer::analyze(const unsigned char* data, int length)
{
    if (!isInstrumentMessage(data, toSize(length)))
        return AnalyzeIgnore;
    const int format = checkMidiDataFormat(data, length);
    if (format != AnalyzeIgnore)
        return format;
    return analyzeData(data, length);
}

int ModelMidiDataAnalyzer::checkMidiDataFormat(const unsigned char* data, int length) const
{
    const std::size_t size = toSize(length);
    if (!isInstrumentMessage(data, size))
        return AnalyzeIgnore;

    // The message kind is the masked part of byte 2; only parameter changes and bulk dumps are
    // checked, and every other kind passes as AnalyzeIgnore.
    const unsigned char kind = data[2] & MessageKindMask;
    if (kind == ParameterChangeKind) {
        // A parameter change must reach the minimum size, carry ModelId in byte 5 and end with the
        // end byte; its content is not checked here.
        if (size < static_cast<std::size_t>(ParameterChangeMinimumSize) || data[5] != ModelId
            || data[size - 1] != SysExEndByte)
            return AnalyzeFormatError;
        return AnalyzeIgnore;
    }
    if (kind != BulkDumpKind)
        return AnalyzeIgnore;

    // A valid dump yields AnalyzeIgnore, which tells analyze to go on to analyzeData.
    switch (checkBulkDumpFormat(data, size, ModelId)) {
    case BulkDumpValid:
        return AnalyzeIgnore;
    case BulkDumpChecksumError:
        return AnalyzeChecksumError;
    // Falls through to the format error below, which also covers any value outside the listed
    // cases.
    case BulkDumpFormatError:
        break;
    }
    return AnalyzeFormatError;
}

int ModelMidiDataAnalyzer::analyzeData(const unsigned char* data, int length)
{
    const std::size_t size = toSize(length);
    if (!isInstrumentMessage(data, size))
        return AnalyzeIgnore;

    const unsigned char kind = data[2] & MessageKindMask;
    // Only the status message address yields a result; its single data byte becomes value as an
    // int, so a data byte 0x05 gives value 5.
    if (kind == ParameterChangeKind) {
        if (size < static_cast<std::size_t>(ParameterChangeMinimumSize))
            return AnalyzeFormatError;
        if (!hasAddress(data + ParameterChangeAddressOffset, StatusMessageAddress))
            return AnalyzeIgnore;
        value = QVariant(static_cast<int>(data[ParameterChangeDataOffset]));
        return AnalyzeStatus;
    }
    if (kind != BulkDumpKind)
        return AnalyzeIgnore;
    if (size < static_cast<std::size_t>(BulkDumpMinimumSize))
        return AnalyzeFormatError;

    const unsigned char* address = data + BulkDumpAddressOffset;
    const unsigned char ah = address[0];
    const unsigned char am = address[1];
    const unsigned char al = address[2];

    // A version reply counts only while awaitingVersion is set, and it is taken even while
    // acceptingData is off; otherwise the message is sorted by the address rules below like any
    // other dump.
    if (hasAddress(address, VersionCheckMessageAddress) && awaitingVersion.load()) {
        bool ok = false;
        const quint64 version = versionValueFromReply(data, size, &ok);
        if (!ok)
            return AnalyzeFormatError;
        value = QVariant(static_cast<qulonglong>(version));
        return AnalyzeVersion;
    }

    // Everything below, including acknowledges and performance dumps, is dropped while
    // acceptingData is off.
    if (!acceptingData.load())
        return AnalyzeIgnore;

    // Content blocks are taken only for the requested number: with requestedNumber 3, a block at
    // 0C 40 03 goes to analyzeContentBlock as a pattern, 0C 00 03 as a song, and 0C 40 04 is
    // ignored.
    if (ah == 0x0C && (am == 0x00 || am == 0x40) && requestedNumber != NoRequestedContentNumber
        && al == requestedNumber)
        return analyzeContentBlock(data, size, am == 0x40);

    // List blocks have the fixed low byte 0x00; the middle byte picks song (0x00) or pattern
    // (0x40) the same way.
    if (ah == 0x0D && (am == 0x00 || am == 0x40) && al == 0x00)
        return analyzeListBlock(data, size, am == 0x40);

    // Any other 0C or 0D address, including a content block for a number not requested, is ignored
    // here rather than reaching the performance range check.
    if (ah == 0x0C || ah == 0x0D)
        return AnalyzeIgnore;

    // An acknowledge needs its exact address, enough bytes and a data field equal to
    // AcknowledgeMessageData byte for byte; the right address with other data is a format error.
    if (ah == 0x0B) {
        if (!hasAddress(address, AcknowledgeMessageAddress))
            return AnalyzeIgnore;
        if (size < static_cast<std::size_t>(AcknowledgeMinimumSize))
            return AnalyzeFormatError;
        return std::memcmp(data + BulkDumpDataOffset, AcknowledgeMessageData, sizeof AcknowledgeMessageData) == 0
            ? AnalyzeAcknowledge
            : AnalyzeFormatError;
    }

    // A footer counts only while a dump is running; a rejected footer ends the dump, and the bytes
    // collected so far stay in performanceDump.
    if (ah == 0x0F) {
        if (!hasAddress(address, PerformanceEditBufferFooterAddress) || !performanceActive)
            return AnalyzeIgnore;
        // Only a footer that can be sent back again ends a dump.
        if (SysExUtil_PLOME_M::checkFooterMessage(data, size, ModelId) != 0 || size != 13) {
            performanceActive = false;
            return AnalyzeFormatError;
        }
        // The footer becomes the last part of performanceDump. The name is published only here, so
        // performanceName keeps the previous dump's name when this dump had no name block.
        appendToPerformanceDump(data, size);
        if (m_dumpHasName)
            performanceName = m_dumpName;
        // The date is the local time at which the footer is accepted, not when the header came.
        acquisitionDate = QDateTime::currentDateTime().toString(QString::fromLatin1(AcquisitionDateDisplayFormat));
        performanceActive = false;
        return AnalyzePerformanceFooter;
    }

    // A header is accepted at any time, even in the middle of a dump, and restarts collection: the
    // dump text, the set of seen addresses and the pending name are reset before the header is
    // stored as the first part.
    if (ah == 0x0E) {
        if (!hasAddress(address, PerformanceEditBufferHeaderAddress))
            return AnalyzeIgnore;
        // A header must be exactly 13 bytes and pass the header check; a bad one also aborts any
        // dump in progress.
        if (SysExUtil_PLOME_M::checkHeaderMessage(data, size, ModelId) != 0 || size != 13) {
            performanceActive = false;
            return AnalyzeFormatError;
        }
        performanceDump.clear();
        performanceAddresses.clear();
        m_dumpHasName = false;
        performanceActive = true;
        appendToPerformanceDump(data, size);
        return AnalyzePerformanceHeader;
    }

    // Blocks are recognised by a high address byte in the performance range and are ignored
    // outside a header-footer pair.
    if (ah >= PerformanceBlockFirstHighAddress && ah <= PerformanceBlockLastHighAddress) {
        if (!performanceActive)
            return AnalyzeIgnore;
        // A block that comes twice would be stored twice, and sent back so.
        const int key = (ah << 16) | (am << 8) | al;
        if (performanceAddresses.contains(key)) {
            performanceActive = false;
            return AnalyzeFormatError;
        }
        performanceAddresses.insert(key);
        appendToPerformanceDump(data, size);
        // Only a long enough name block sets the pending name, read as PerformanceNameLength
        // Latin-1 characters from the data; it takes effect when the footer arrives.
        if (hasAddress(address, PerformanceNameAddress) && size >= static_cast<std::size_t>(NameBlockMinimumSize)) {
            m_dumpName = QString::fromLatin1(reinterpret_cast<const char*>(data + BulkDumpDataOffset),
                                             PerformanceNameLength);
            m_dumpHasName = true;
        }
        return AnalyzePerformanceBlock;
    }

    return AnalyzeIgnore;
}

// A transfer starts with block index 0, which resets the buffer and records the block count; each
// later block must carry the next index and the same count. For a count of 3 the indexes must
// arrive as 0, 1, 2, and a gap or a repeat ends the transfer with a format error.
int ModelMidiDataAnalyzer::analyzeContentBlock(const unsigned char* data, std::size_t size, bool pattern)
{
    // A block too short to hold its count and index fields aborts the transfer in progress.
    if (size < static_cast<std::size_t>(BlockMinimumSize)) {
        contentActive = false;
        return AnalyzeFormatError;
    }
    const unsigned short count = read14(data + BlockCountOffset);
    const unsigned short index = read14(data + BlockIndexOffset);

    if (index == 0) {
        contentActive = true;
        contentData.clear();
        contentBlockCount = count;
        contentNextIndex = 0;
    }
    // Continuation blocks with no block 0 before them are silently ignored.
    if (!contentActive)
        return AnalyzeIgnore;
    if (index != contentNextIndex || count != contentBlockCount) {
        contentActive = false;
        return AnalyzeFormatError;
    }
    contentNextIndex = static_cast<unsigned short>(index + 1);

    const int complete = pattern ? AnalyzePatternDataComplete : AnalyzeSongDataComplete;
    // A count of 0 is an empty transfer: it completes at once, decodes nothing and leaves value
    // and requestedNumber unchanged.
    if (count == 0) {
        contentActive = false;
        return complete;
    }
    decodeFileDump(data, static_cast<int>(size), contentData);
    // More blocks are due while index + 1 is below count: at index 1 of 3 this holds, and at index
    // 2 the transfer finishes.
    if (count > index + 1)
        return pattern ? AnalyzePatternDataBlock : AnalyzeSongDataBlock;
    contentActive = false;
    // Blocks that all decoded to nothing are a format error even though the sequence was complete.
    if (contentData.isEmpty())
        return AnalyzeFormatError;
    // On success the number is published in value and the request is cleared, so analyzeData
    // ignores further blocks for it until requestedNumber is set again.
    value = QVariant(static_cast<int>(requestedNumber));
    requestedNumber = NoRequestedContentNumber;
    return complete;
}

// Uses the same sequence rules as analyzeContentBlock but without the zero-count shortcut or
// requestedNumber: with a count of 0, block 0 is decoded and the transfer finishes because index +
// 1 exceeds the count.
int ModelMidiDataAnalyzer::analyzeListBlock(const unsigned char* data, std::size_t size, bool pattern)
{
    if (size < static_cast<std::size_t>(BlockMinimumSize)) {
        listActive = false;
        return AnalyzeFormatError;
    }
    const unsigned short count = read14(data + BlockCountOffset);
    const unsigned short index = read14(data + BlockIndexOffset);

    if (index == 0) {
        listActive = true;
        listData.clear();
        listBlockCount = count;
        listNextIndex = 0;
    }
    if (!listActive)
        return AnalyzeIgnore;
    if (index != listNextIndex || count != listBlockCount) {
        listActive = false;
        return AnalyzeFormatError;
    }
    listNextIndex = static_cast<unsigned short>(index + 1);

    decodeFileDump(data, static_cast<int>(size), listData);
    if (count > index + 1)
        return pattern ? AnalyzePatternListBlock : AnalyzeSongListBlock;
    listActive = false;
    if (listData.isEmpty())
        return AnalyzeFormatError;
    return pattern ? AnalyzePatternListComplete : AnalyzeSongListComplete;
}

// Lets the caller overwrite or clear the last published result.
void ModelMidiDataAnalyzer::setValue(const QVariant& newValue)
{
    value = newValue;
}

// The byte count is two 7-bit fields, high times 128 plus low, less 8 bytes that are not payload:
// fields 0x01 and 0x10 give 144, so 136 payload bytes, clipped to the message size minus
// BlockMinimumSize.
void ModelMidiDataAnalyzer::decodeFileDump(const unsigned char* data, int length, QByteArray& out) const
{
    const std::size_t size = toSize(length);
    if (!data || size < static_cast<std::size_t>(BlockMinimumSize))
        return;
    const int byteCount = data[BulkDumpCountHighOffset] * 128 + data[BulkDumpCountLowOffset];
    // A count of 8 or less holds no payload, so nothing is appended.
    if (byteCount <= 8)
        return;
    // The payload ends before the checksum and F7.
    const std::size_t payload = std::min<std::size_t>(static_cast<std::size_t>(byteCount - 8),
                                                      size - static_cast<std::size_t>(BlockMinimumSize));
    decode7in8(data + BlockPayloadOffset, payload, out);
}

// Each byte becomes one Latin-1 character, so toLatin1 gives back the exact bytes.
void ModelMidiDataAnalyzer::appendToPerformanceDump(const unsigned char* data, std::size_t size)
{
    performanceDump.append(QString::fromLatin1(reinterpret_cast<const char*>(data), static_cast<int>(size)));
}

} // namespace PLOME_M
