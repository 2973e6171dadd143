// Shared pieces of the content tests: list dumps, small valid songs and patterns, and a
// model whose temporary path (TMPDIR) and settings live in folders of the test.
#pragma once


#include "driver/DriverControl.h"
#include "instrument/ModelMemAPI.h"
#include "platform/PlugIn.h"
#include "tests/smf/SequenceBlobBuilder.h"
#include "tests/smf/SmfReader.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestDriver.h"
#include "tests/support/TestHost.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace contenttest {

using namespace PLOME_M;
using SmfTest::Bytes;

using zelktest::driverControl;
using zelktest::TestHost;

struct ListEntry
{
    uint16_t number;
    uint32_t timeStamp;
    std::string name; // bytes as sent
    uint16_t status;
    uint8_t scenes;
};

inline QByteArray listDump(const std::vector<ListEntry>& entries, int count = -1)
{
    Bytes out;
    SmfTest::appendBe16(out, static_cast<uint16_t>(count < 0 ? static_cast<int>(entries.size()) : count));
    for (const ListEntry& e : entries) {
        SmfTest::appendBe16(out, e.number);
        SmfTest::appendBe32(out, e.timeStamp);
        SmfTest::appendBe16(out, static_cast<uint16_t>(e.name.size()));
        SmfTest::appendString(out, e.name);
        SmfTest::appendBe16(out, e.status);
        out.push_back(0);
        out.push_back(e.scenes);
    }
    return QByteArray(reinterpret_cast<const char*>(out.data()), static_cast<int>(out.size()));
}

inline QByteArray bytesOf(const SmfTest::SequenceBlobBuilder& b)
{
    return QByteArray(b.data(), b.size());
}

// A song of one track on channel 0 with two notes.
inline QByteArray validSong(const std::string& name = "Song")
{
    SmfTest::SequenceBlobBuilder b;
    b.phraseHeader(480, name);
    b.trackAttributes({SmfTest::PhraseRef{0, "T", 0}});
    SmfTest::EventStream e;
    e.name(0, "T").tempo(0, 500000).note(0, 60, 100, 64, 240).note(480, 62, 90, 64, 240).endOfTrack(480);
    b.track(e);
    return bytesOf(b);
}

// A pattern of `scenes` scenes of one bar each, one track per scene on channel 1.
inline QByteArray validPattern(unsigned int scenes = 3, const std::string& name = "Beat")
{
    SmfTest::SequenceBlobBuilder b;
    b.phraseHeader(480, name);
    std::vector<std::pair<SmfTest::Position, SmfTest::Position>> positions;
    std::vector<SmfTest::PhraseRef> phrases;
    for (unsigned int s = 0; s < scenes; ++s) {
        positions.push_back({SmfTest::Position{s * 1920, 480, 1}, SmfTest::Position{(s + 1) * 1920, 480, 1}});
        phrases.push_back(SmfTest::PhraseRef{1, "P" + std::to_string(s), s * 1920});
    }
    b.patternAttribute(positions);
    b.trackAttributes(phrases);
    for (unsigned int s = 0; s < scenes; ++s) {
        SmfTest::EventStream e;
        e.name(0, "P" + std::to_string(s)).timeSignature(0, 4, 2).note(0, static_cast<uint8_t>(36 + s), 100, 64, 120)
            .endOfTrack(1920);
        b.track(e);
    }
    return bytesOf(b);
}

inline std::vector<std::string> fileNamesIn(const QString& folder)
{
    std::vector<std::string> names;
    for (const QString& n : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                   QDir::NoSort))
        names.push_back(n.toStdString());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs the main thread's events until cond holds or the time is up.
inline bool pumpUntil(const std::function<bool()>& cond, int timeoutMs = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

// A model whose temporary path is a folder of the test (TMPDIR is set before the model
// computes its folder), with isolated settings and, unless asked, no attached device.
class ContentModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_scratch.isValid());
        ASSERT_TRUE(m_settings.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settings.path());
        // Qt's temporary path is the canonical path of an existing TMPDIR.
        ASSERT_TRUE(QDir().mkpath(m_scratch.path() + QStringLiteral("/tmp")));
        tempBase = QDir(m_scratch.path() + QStringLiteral("/tmp")).canonicalPath();
        ASSERT_FALSE(tempBase.isEmpty());
        m_tmpDir.set(QFile::encodeName(tempBase).constData());

        control = driverControl();
        ASSERT_NE(control, nullptr) << "driver component not found; set " << UsbBulkDriverPathVariable;
        control->reset(withDevice());
        createModel();
    }

    void TearDown() override
    {
        model.reset();
        if (control)
            control->reset(false);
    }

    virtual bool withDevice() const { return false; }

    void createModel()
    {
        model = std::make_unique<ModelMemAPI>(&host);
        // Before any device is selected: the store is locked until then.
        model->initialize();
    }

    QString folder() const { return tempBase + QStringLiteral("/Halvex/ZELK Rudidod"); }
    QString settingsFolder() const { return m_settings.path(); }
    QString makerFolder() const { return tempBase + QStringLiteral("/Halvex"); }
    // This user's own, when "Halvex" is not.
    QString ownMakerFolder() const { return tempBase + QStringLiteral("/Halvex-") + QString::number(::geteuid()); }
    QString ownFolder() const { return ownMakerFolder() + QStringLiteral("/ZELK Rudidod"); }

    driver::DriverControl* control = nullptr;
    TestHost host;
    std::unique_ptr<ModelMemAPI> model;
    QString tempBase;

private:
    QTemporaryDir m_scratch;
    QTemporaryDir m_settings;
    zelktest::ScopedEnv m_tmpDir{"TMPDIR"}; // given back after TearDown
};

} // namespace contenttest
