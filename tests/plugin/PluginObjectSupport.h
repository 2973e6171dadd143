// The plug-in object linked in: a fixture that keeps each case's settings and files in a folder
// of its own, an editor that records the state it is given, a widget that is a parameter proxy
// as a control of the editor would be, and the controller state as the host reads it.
#pragma once

#include "editorbase/Editor.h"
#include "editorbase/MemRangeControl.h"
#include "plugin/VST3Simple.h"
#include "tests/host/HostSupport.h"
#include "tests/support/ScopedEnv.h"

#include <QByteArray>
#include <QDataStream>
#include <QEvent>
#include <QList>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace zelktest {

// No instrument is attached.
class PluginObject : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        const QByteArray base = m_dir.path().toLocal8Bit();
        m_home.set(base.constData());
        m_config.set((base + "/config").constData());
        m_temporary.set(base.constData());
        m_driver.set("/nonexistent/HalvexUSBBulk.so");
    }

    QTemporaryDir m_dir;
    // Each case's own, given back when it ends; a subclass may change them meanwhile.
    ScopedEnv m_home{"HOME"};
    ScopedEnv m_config{"XDG_CONFIG_HOME"};
    ScopedEnv m_temporary{"TMPDIR"};
    ScopedEnv m_driver{"ZELK_USBBULK_DRIVER"};
};

// Records what it is given and writes what it is told to.
class RecordingEditor : public PLOME_M::Editor
{
public:
    explicit RecordingEditor(quint64 hostView = 0) : Editor(hostView, 640, 480) {}

    void setStream(QDataStream* stream) override { received.append(stream->device()->readAll()); }
    void getStream(QDataStream* stream) const override
    {
        if (!toWrite.isEmpty())
            stream->writeRawData(toWrite.constData(), toWrite.size());
    }

    QList<QByteArray> received;
    QByteArray toWrite;
    int embeddingEvents = 0;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::EmbeddingControl)
            ++embeddingEvents;
        return Editor::event(e);
    }
};

class ProxyWidget : public QWidget, public PLOME_M::MemRangeControl
{
public:
    explicit ProxyWidget(QWidget* parent) : QWidget(parent) {}
    void updateParam() override {}
};

// The controller state blob that the plug-in gives the host.
inline std::vector<unsigned char> editorState(VST3Simple& plugin)
{
    hosttest::MemoryStream out;
    EXPECT_EQ(plugin.getEditorState(&out), Steinberg::kResultOk);
    return out.data;
}

} // namespace zelktest
