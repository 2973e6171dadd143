#include "paramstore/MemUtil.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QThread>
#include <cmath>
#include <limits>

namespace PLOME_M {

void milisecondDelay(unsigned int milliseconds)
{
    if (milliseconds > 0)
        QThread::msleep(milliseconds);
}

bool isMainThreadRunning()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

FILE* fileOpen(const QString& path, const QString& mode)
{
    const QByteArray localPath = path.toLocal8Bit();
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
    if (value <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    if (value >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return int(value);
}
} // namespace

int roundToInt(double value)
{
    return saturate(std::floor(value + 0.5));
}

int truncateToInt(double value)
{
    return saturate(std::trunc(value));
}

void copyToString128(const QString& text, Steinberg::Vst::String128 target)
{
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
        const int want = int(qMin(Chunk, size - out->size()));
        const int at = out->size();
        out->resize(at + want);
        const int got = stream->readRawData(out->data() + at, want);
        if (got < want) {
            out->resize(at + qMax(got, 0));
            return false;
        }
    }
    return true;
}

bool skipExact(QDataStream* stream, qint64 size)
{
    while (size > 0) {
        const int want = int(qMin<qint64>(size, std::numeric_limits<int>::max()));
        const int got = stream->skipRawData(want);
        if (got < want)
            return false;
        size -= want;
    }
    return true;
}

} // namespace PLOME_M
