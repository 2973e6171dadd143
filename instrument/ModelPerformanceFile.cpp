// The performance file's reader: the HSFC container over bytes, without a model.
#include "instrument/ModelPerformanceFile.h"

#include <QtEndian>

#include <cstring>

namespace PLOME_M {

namespace {

// Reads forward from a position, never past the end.
class Cursor
{
public:
    // Does not copy or own the bytes, so they must outlive the cursor.
    Cursor(const char* bytes, qint64 size) : m_bytes(bytes), m_size(size) {}

    qint64 size() const { return m_size; }
    qint64 position() const { return m_at; }
    // A position at the very end is allowed; reading from it fails.
    bool seek(qint64 position)
    {
        if (position < 0 || position > m_size)
            return false;
        m_at = position;
        return true;
    }
    bool get(void* out, qint64 length)
    {
        // Compares with the bytes left rather than forming m_at + length, so the sum cannot
        // overflow; a failed read leaves the position unchanged.
        if (length > m_size - m_at)
            return false;
        std::memcpy(out, m_bytes + m_at, size_t(length));
        m_at += length;
        return true;
    }
    bool get32(quint32& value)
    {
        unsigned char bytes[4];
        if (!get(bytes, sizeof bytes))
            return false;
        // The four bytes are read as big-endian, so 00 00 00 50 gives 0x50.
        value = qFromBigEndian<quint32>(bytes);
        return true;
    }
    // Reads N elements and succeeds only if they equal field byte for byte; the cursor still
    // advances on a mismatch.
    template <typename T, size_t N>
    bool expect(const T (&field)[N])
    {
        T bytes[N];
        return get(bytes, sizeof bytes) && std::memcmp(bytes, field, sizeof bytes) == 0;
    }

private:
    const char* m_bytes;
    qint64 m_size;
    qint64 m_at = 0;
};

// Splits data into whole records (int32 id, int32 size >= 0, size bytes, little-endian)
// that end exactly at its end.
bool splitRecords(const QByteArray& data, std::vector<PerformanceRecord>& records)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    const qint64 total = data.size();
    qint64 at = 0;
    // Each record takes 8 header bytes plus its size: in a 20-byte stream a record of size 4 ends
    // at 12, and a size-0 record then ends exactly at 20.
    while (at < total) {
        // Fewer than 8 bytes left cannot hold a header, so trailing bytes make the whole split
        // fail.
        if (total - at < 8)
            return false;
        const qint32 id = qFromLittleEndian<qint32>(bytes + at);
        const qint32 size = qFromLittleEndian<qint32>(bytes + at + 4);
        at += 8;
        // The size is compared with the bytes left after the header, so no record can run past the
        // stream.
        if (size < 0 || size > total - at)
            return false;
        // The offset points at the record's data, just past its 8-byte header.
        records.push_back(PerformanceRecord{id, int(at), int(size)});
        at += size;
    }
    return true;
}

// Returns an empty content carrying only the error.
PerformanceFileContent failed(PerformanceFileError error)
{
    PerformanceFileContent content;
    content.error = error;
    return content;
}

} // namespace

// Checks run in file order: the fixed header fields and the two block offsets, then the entry
// block at its stated offset, then the data chunk at the data block plus the entry's data offset;
// each stage reports its own error kind.
PerformanceFileContent readPerformanceFile(const char* bytes, qint64 size)
{
    // A null buffer or a negative size counts as a bad header.
    if (!bytes || size < 0)
        return failed(PerformanceFileError::Header);
    Cursor file(bytes, size);

    quint32 entryBlock = 0;
    quint32 dataBlock = 0;
    // The header is read strictly in sequence from offset 0; each expect consumes its field, so
    // the first mismatch stops the read.
    if (!file.expect(FileId) || !file.expect(FileFormatVersion) || !file.expect(ChunkInformationSize)
        || !file.expect(LibraryInformationSize) || !file.expect(EntryChunkId) || !file.get32(entryBlock)
        || !file.expect(DataChunkId) || !file.get32(dataBlock))
        return failed(PerformanceFileError::Header);

    quint32 blockSize = 0;
    quint32 entryCount = 0;
    // The entry block offset comes from the file itself and is bounds-checked by seek.
    if (!file.seek(qint64(entryBlock)) || !file.expect(EntryChunkId) || !file.get32(blockSize)
        || !file.get32(entryCount))
        return failed(PerformanceFileError::EntryBlock);
    // Nothing to load.
    if (qint32(entryCount) <= 0)
        return PerformanceFileContent();

    quint32 entrySize = 0;
    quint32 entryLength = 0;
    quint32 dataOffset = 0;
    // Both stated sizes must equal the fixed layout values, 20 for the block and 8 for the entry.
    if (!file.expect(EntryChunkEntryChunkId) || !file.get32(entrySize) || !file.get32(entryLength)
        || !file.get32(dataOffset) || blockSize != EntryChunkChunkSize || entrySize != EntryChunkEntryChunkSize)
        return failed(PerformanceFileError::EntryBlock);

    // Summed in 64 bits so two large 32-bit offsets cannot wrap; seek rejects a result past the
    // end.
    const qint64 dataChunk = qint64(dataBlock) + qint64(dataOffset);
    quint32 length = 0;
    if (!file.seek(dataChunk) || !file.expect(DataChunkDataChunkId) || !file.get32(length) || length != entryLength)
        return failed(PerformanceFileError::DataChunk);
    // The data must be non-empty, lie wholly inside the file after the length field and stay
    // within PerformanceFileMaximumDataLength, which also keeps the int conversion below in range.
    if (length == 0 || qint64(length) > size - file.position() || qint64(length) > PerformanceFileMaximumDataLength)
        return failed(PerformanceFileError::DataLength);

    PerformanceFileContent content;
    // QByteArray copies the bytes, so the content does not refer to the caller's buffer.
    content.state = QByteArray(bytes + file.position(), int(length));
    // A state that would end inside a record is not applied at all.
    if (!splitRecords(content.state, content.records))
        return failed(PerformanceFileError::Records);
    return content;
}

} // namespace PLOME_M
