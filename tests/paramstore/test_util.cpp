/*
 * Checks the small helpers the parameter store relies on by calling each one directly and
 * comparing the result with expected values. The tests cover a millisecond delay, the main-thread
 * check, opening and closing files with non-ASCII names, an optional result flag, saturating
 * conversions from double to int, and copying a QString into a fixed host string. The tests share
 * no state, and each file test works inside its own temporary directory, which is removed when the
 * test ends.
 */
#include "paramstore/MemUtil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <algorithm>
#include <iterator>
#include <limits>
#include <thread>
#include <unistd.h>

using namespace PLOME_M;

TEST(ParamStoreUtil, DelayAndMainThread)
{
    QElapsedTimer timer;
    timer.start();
    milisecondDelay(0);
    EXPECT_LT(timer.elapsed(), 1000); // no wait: far below a second on a loaded machine too
    milisecondDelay(20);
    // The timer also covers the zero delay, and the one-millisecond slack allows for elapsed()
    // counting whole milliseconds.
    EXPECT_GE(timer.elapsed(), 19);

    EXPECT_TRUE(isMainThreadRunning());
    bool onOther = true;
    // From a thread started here the check must be false; join() comes before reading onOther so
    // the thread's write is visible.
    std::thread t([&onOther] { onOther = isMainThreadRunning(); });
    t.join();
    EXPECT_FALSE(onOther);
}

TEST(ParamStoreUtil, FileOpenAndClose)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Accented and Japanese characters make the test show that fileOpen encodes the name the way
    // the local 8-bit encoding does.
    const QString path = dir.filePath(QString::fromUtf8("Prüfung-ファイル.k3v"));
    FILE* f = fileOpen(path, "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_GE(std::fputs("abc", f), 0);
    EXPECT_TRUE(fileClose(f));
    // Named in the local 8-bit encoding.
    EXPECT_EQ(::access(path.toLocal8Bit().constData(), F_OK), 0);
    EXPECT_TRUE(QFile::exists(path));

    FILE* r = fileOpen(path, "rb");
    ASSERT_NE(r, nullptr);
    char buffer[8] = {};
    // fread asks for 8 bytes but the file holds 3; the zero-filled buffer leaves a terminated C
    // string for the comparison.
    EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, r), 3u);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_TRUE(fileClose(r));

    // A missing parent folder for writing and a missing file for reading both give nullptr.
    EXPECT_EQ(fileOpen(dir.filePath("missing/folder/file"), "wb"), nullptr);
    EXPECT_EQ(fileOpen(dir.filePath("absent"), "rb"), nullptr);
    EXPECT_FALSE(fileClose(nullptr));

    // A path holding U+0000 is refused, not cut there: neither "cut" is made nor the file
    // before the zero read.
    EXPECT_EQ(fileOpen(dir.filePath("cut") + QChar(0) + QStringLiteral("off"), "wb"), nullptr);
    EXPECT_FALSE(QFile::exists(dir.filePath("cut")));
    EXPECT_EQ(fileOpen(path + QChar(0) + QStringLiteral(".old"), "rb"), nullptr);
}

TEST(ParamStoreUtil, ResultFlagAndSaturatingRounding)
{
    // A null flag pointer is accepted and ignored; only the absence of a crash is checked here and
    // for the dump below.
    setResult(nullptr, true);
    bool ok = false;
    setResult(&ok, true);
    EXPECT_TRUE(ok);
    setResult(&ok, false);
    EXPECT_FALSE(ok);
    dumpMIDIMessage(3, "abc", "label");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr int IntMax = std::numeric_limits<int>::max();
    constexpr int IntMin = std::numeric_limits<int>::min();
    struct Row { double in; int rounded; int truncated; };
    // Rounding takes halves toward plus infinity (2.5 gives 3, -2.5 gives -2), while truncation
    // cuts toward zero (-2.6 gives -2); results beyond int saturate at IntMax or IntMin,
    // 2147483646.7 rounds up to IntMax, and NaN becomes 0.
    const Row rows[] = {{2.5, 3, 2},          {-2.5, -2, -2},      {-2.6, -3, -2},  {0.49, 0, 0},
                        {2147483646.7, IntMax, 2147483646},     {1e20, IntMax, IntMax},
                        {-1e20, IntMin, IntMin}, {nan, 0, 0}};
    for (const Row& row : rows) {
        EXPECT_EQ(roundToInt(row.in), row.rounded) << row.in;
        EXPECT_EQ(truncateToInt(row.in), row.truncated) << row.in;
    }
}

// A host string holds at most 127 units and always ends with a zero; nothing past it is written.
TEST(ParamStoreUtil, CopyToString128)
{
    // Expected unit counts: every character here lies in the Basic Multilingual Plane, so "Prüfung
    // ファイル" is 7 + 1 + 4 = 12 UTF-16 units; 128 and 300 units are cut to 127.
    const struct
    {
        QString text;
        int expectedUnits;
    } cases[] = {
        {QString(), 0},
        {QStringLiteral("dB"), 2},
        {QString::fromUtf8("Prüfung ファイル"), 12},
        {QString(127, QChar('a')), 127},
        {QString(128, QChar('b')), 127},
        {QString(300, QChar('c')), 127},
    };
    for (const auto& c : cases) {
        // One unit longer than the 128-unit host string, so target[128] is a guard that must keep
        // the 0x7777 fill.
        Steinberg::Vst::TChar target[129];
        std::fill(std::begin(target), std::end(target), Steinberg::Vst::TChar(0x7777));
        copyToString128(c.text, target);
        // fromUtf16 reads up to the first zero, so this checks both the copied text and the
        // position of the terminator.
        const QString back = QString::fromUtf16(reinterpret_cast<const char16_t*>(target));
        EXPECT_EQ(back, c.text.left(c.expectedUnits)) << c.text.size() << " units";
        EXPECT_EQ(target[c.expectedUnits], 0) << c.text.size() << " units";
        EXPECT_EQ(target[128], 0x7777) << c.text.size() << " units";
    }
}
