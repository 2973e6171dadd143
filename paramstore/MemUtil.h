// Free helpers of the parameter store.
#pragma once

#include "pluginterfaces/vst/vsttypes.h"

#include <QByteArray>
#include <QDataStream>
#include <QString>
#include <QVector>
#include <cstdio>

namespace PLOME_M {

// Writes value to *ok when ok is not null.
inline void setResult(bool* ok, bool value)
{
    if (ok)
        *ok = value;
}

// Blocks the calling thread for the given number of milliseconds.
void milisecondDelay(unsigned int milliseconds);

// True when called on the thread of the Qt application object (which must exist).
bool isMainThreadRunning();

// fopen with path and mode in the file system's encoding; null on failure and for a path
// that holds U+0000.
FILE* fileOpen(const QString& path, const QString& mode);

// fclose; true when it succeeded. A null stream gives false.
bool fileClose(FILE* file);

// MIDI dump hook; does nothing.
void dumpMIDIMessage(int count, const void* data, const char* label);

// floor(value + 0.5) saturated into the int range; NaN gives 0.
int roundToInt(double value);

// value cut toward zero, saturated into the int range; NaN gives 0.
int truncateToInt(double value);

// Copies text into a host string: at most its first 127 UTF-16 units, then a zero.
void copyToString128(const QString& text, Steinberg::Vst::String128 target);

// Reads exactly size bytes in bounded chunks, so that no more is allocated than the
// stream really delivers. False when the stream ends first.
bool readExact(QDataStream* stream, qint64 size, QByteArray* out);
// Skips size bytes; false when the stream ends first.
bool skipExact(QDataStream* stream, qint64 size);

// One record of a parameter record stream: int32 id, int32 size, then size value bytes.
struct StreamRecord
{
    unsigned int id;
    QByteArray value;
};

// Reads records up to the end of the stream, all before any is used: a stream is taken
// whole or not at all. False, with the stream's status set and *records empty, when a
// record is cut short (in its id, its size or its value) or its size is negative or above
// maxValueSize. A stream that ends between two records is whole. With records null the
// stream is only checked.
bool readStreamRecords(QDataStream* stream, qint64 maxValueSize, QVector<StreamRecord>* records);

// A record's value as an int32 (size 4) or a 64-bit IEEE double (size 8) in the given byte
// order; false for any other size.
bool streamRecordInt(const QByteArray& value, QDataStream::ByteOrder order, qint32* out);
bool streamRecordDouble(const QByteArray& value, QDataStream::ByteOrder order, double* out);
// A string record's UTF-8 text, up to its first zero byte.
QString streamRecordText(const QByteArray& value);

} // namespace PLOME_M
