/*
 * Small helpers for the parameter store: thread checks and delays, file opening through encoded
 * paths, saturating double-to-int conversions, copying text into host strings, and reading
 * id/size/value record streams. readStreamRecords drives readExact or skipExact for each record's
 * value. The streamRecord functions then decode a value's bytes as an integer, a double or text.
 */
#include "paramstore/MemUtil.h"

#include "platform/FilePath.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QIODevice>
#include <QThread>
#include <cmath>
#include <cstring>
#include <limits>

namespace PLOME_M {

void milisecondDelay(unsigned int milliseconds)
{
    // A zero delay returns at once without sleeping.
    if (milliseconds > 0)
        QThread::msleep(milliseconds);
}

bool isMainThreadRunning()
{
    // Without an application object the answer is false.
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

FILE* fileOpen(const QString& path, const QString& mode)
{
    QByteArray localPath;
    if (!encodeFilePath(path, localPath))
        return nullptr;
    // The mode also reaches fopen in the local 8-bit encoding.
    const QByteArray localMode = mode.toLocal8Bit();
    return std::fopen(localPath.constData(), localMode.constData());
}

bool fileClose(FILE* file)
{
    if (!file)
        return false;
    return std::fclose(file) == 0;
}

void dumpMIDIMessage(int count, const void* data, const char* label)
{
    Q_UNUSED(count)
    Q_UNUSED(data)
    Q_UNUSED(label)
}

namespace {
int saturate(double value)
{
    if (std::isnan(value))
        return 0;
    // The limits are compared in double, where both int bounds are exact. For example, 3e9 gives
    // INT_MAX and -3e9 gives INT_MIN.
    if (value <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    if (value >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return int(value);
}
} // namespace

int roundToInt(double value)
{
    // Halves round up: 2.5 gives 3, -2.5 gives -2, and -2.6 gives -3.
    return saturate(std::floor(value + 0.5));
}

int truncateToInt(double value)
{
    // For example, -2.7 gives -2 and 2.7 gives 2.
    return saturate(std::trunc(value));
}

void copyToString128(const QString& text, Steinberg::Vst::String128 target)
{
    // 127 units leave the 128th slot for the terminating zero. An empty text yields just the zero.
    const int length = qMin(text.size(), 127);
    const ushort* units = text.utf16();
    for (int i = 0; i < length; ++i)
        target[i] = Steinberg::Vst::TChar(units[i]);
    target[length] = 0;
}

bool readExact(QDataStream* stream, qint64 size, QByteArray* out)
{
    constexpr qint64 Chunk = 64 * 1024;
    out->clear();
    while (out->size() < size) {
        // Grows the buffer by at most 64 KiB at a time. A size of 100000 reads 65536 bytes and
        // then 34464, and a stream that ends early costs at most one chunk beyond what it
        // delivered.
        const int want = int(qMin(Chunk, size - out->size()));
        const int at = out->size();
        out->resize(at + want);
        const int got = stream->readRawData(out->data() + at, want);
        if (got < want) {
            // Keeps only what arrived. A negative return from the read counts as nothing.
            out->resize(at + qMax(got, 0));
            return false;
        }
    }
    return true;
}

bool skipExact(QDataStream* stream, qint64 size)
{
    while (size > 0) {
        // Steps of at most INT_MAX bytes, because skipRawData takes an int.
        const int want = int(qMin<qint64>(size, std::numeric_limits<int>::max()));
        const int got = stream->skipRawData(want);
        if (got < want)
            return false;
        size -= want;
    }
    return true;
}

bool readStreamRecords(QDataStream* stream, qint64 maxValueSize, QVector<StreamRecord>* records)
{
    if (records)
        records->clear();
    if (!stream || stream->status() != QDataStream::Ok)
        return false;
    // Records collect here and reach *records only through the swap at the end, so a failing
    // stream leaves it empty.
    QVector<StreamRecord> read;
    const auto fail = [&](QDataStream::Status status) {
        stream->setStatus(status);
        if (records)
            records->clear();
        return false;
    };
    QIODevice* device = stream->device();
    while (!stream->atEnd()) {
        qint32 id = 0;
        qint32 size = 0;
        *stream >> id >> size;
        if (stream->status() != QDataStream::Ok)
            return fail(stream->status());
        // A negative size, or one above maxValueSize, is corrupt data rather than a short read.
        if (size < 0 || size > maxValueSize)
            return fail(QDataStream::ReadCorruptData);
        // Refused before anything is allocated for it.
        if (device && !device->isSequential() && size > device->bytesAvailable())
            return fail(QDataStream::ReadPastEnd);
        // In check-only mode the value is skipped instead of read.
        if (!records) {
            if (!skipExact(stream, size))
                return fail(QDataStream::ReadPastEnd);
            continue;
        }
        StreamRecord record{quint32(id), QByteArray()};
        if (!readExact(stream, size, &record.value))
            return fail(QDataStream::ReadPastEnd);
        read.append(record);
    }
    if (records)
        records->swap(read);
    return true;
}

namespace {

template <typename T>
bool decodeRecord(const QByteArray& value, QDataStream::ByteOrder order, T* out)
{
    // The size must match exactly: 4 bytes for qint32, 8 for quint64. Anything longer or shorter
    // is refused.
    if (value.size() != int(sizeof(T)))
        return false;
    QDataStream in(value);
    in.setByteOrder(order);
    in >> *out;
    return in.status() == QDataStream::Ok;
}

} // namespace

bool streamRecordInt(const QByteArray& value, QDataStream::ByteOrder order, qint32* out)
{
    return decodeRecord(value, order, out);
}

bool streamRecordDouble(const QByteArray& value, QDataStream::ByteOrder order, double* out)
{
    // The bits as they lie, whatever the stream's floating-point precision.
    quint64 bits = 0;
    // The value is read as an integer, so only the byte order affects it.
    if (!decodeRecord(value, order, &bits))
        return false;
    std::memcpy(out, &bits, sizeof bits);
    return true;
}

QString streamRecordText(const QByteArray& value)
{
    const int zero = value.indexOf('\0');
    // Without a zero byte the whole value is text. A leading zero gives an empty string.
    return QString::fromUtf8(value.constData(), zero < 0 ? value.size() : zero);
}

} // namespace PLOME_M
