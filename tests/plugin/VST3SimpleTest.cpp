// The plug-in object linked directly (never in a process that also loads the bundle): editor
// state kept and replayed, instances sharing the Qt application and its pump, a failed
// initialisation undone, and the editor base class.
#include "editorbase/Editor.h"
#include "editorbase/MemRangeControl.h"
#include "plugin/QAppServer.h"
#include "plugin/VST3Simple.h"
#include "tests/host/HostSupport.h"
#include "tests/plugin/PluginObjectSupport.h"

#include "instrument/ModelMemAPI.h"
#include "instrument/ModelParameterIds.h"

#include <QApplication>
#include <QDataStream>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <functional>
#include <utility>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;
using hosttest::HostContext;
using hosttest::MemoryStream;
using hosttest::stateBlob;
using PLOME_M::QAppServer;
using zelktest::PluginObject;
using zelktest::ProxyWidget;
using zelktest::RecordingEditor;
using zelktest::editorState;

namespace {

// Fails while the store publishes its parameters.
class FailingPlugin : public VST3Simple
{
public:
    bool MemIF_addParameter(Parameter* parameter) override
    {
        parameter->release();
        throw std::runtime_error("no room");
    }
};

} // namespace

TEST_F(PluginObject, EditorStateIsKeptReplayedAndRefreshed)
{
    IPtr<VST3Simple> plugin = owned(new VST3Simple);
    HostContext host;
    ASSERT_EQ(plugin->initialize(&host), kResultOk);
    EXPECT_EQ(editorState(*plugin), std::vector<unsigned char>({0, 0, 0, 0}));

    // Stored while no editor is open, and given back unchanged.
    const std::vector<unsigned char> blob = stateBlob(3, {'a', 'b', 'c'});
    MemoryStream in(blob);
    ASSERT_EQ(plugin->setEditorState(&in), kResultOk);
    EXPECT_EQ(editorState(*plugin), blob);

    // Replayed into the editor that opens.
    QPointer<RecordingEditor> editor = new RecordingEditor;
    plugin->setEditor(editor);
    ASSERT_EQ(editor->received.size(), 1);
    EXPECT_EQ(editor->received.at(0), QByteArray("abc"));

    // While open, the editor answers for itself, and new state goes to it.
    editor->toWrite = "xyz";
    EXPECT_EQ(editorState(*plugin), stateBlob(3, {'x', 'y', 'z'}));
    MemoryStream next(stateBlob(2, {'q', 'r'}));
    ASSERT_EQ(plugin->setEditorState(&next), kResultOk);
    ASSERT_EQ(editor->received.size(), 2);
    EXPECT_EQ(editor->received.at(1), QByteArray("qr"));

    // Closing keeps what the editor wrote last, even nothing.
    plugin->setEditor(nullptr);
    EXPECT_EQ(editorState(*plugin), stateBlob(3, {'x', 'y', 'z'}));
    plugin->setEditor(editor);
    ASSERT_EQ(editor->received.size(), 3);
    EXPECT_EQ(editor->received.at(2), QByteArray("xyz"));
    editor->toWrite.clear();
    plugin->setEditor(nullptr);
    EXPECT_EQ(editorState(*plugin), std::vector<unsigned char>({0, 0, 0, 0}));
    plugin->setEditor(editor);
    EXPECT_EQ(editor->received.size(), 3); // nothing saved, nothing replayed

    // An editor still open at terminate goes with the plug-in.
    EXPECT_EQ(plugin->terminate(), kResultOk);
    EXPECT_TRUE(editor.isNull());
    EXPECT_EQ(plugin->editor(), nullptr);
}

TEST_F(PluginObject, ADamagedEditorStateIsRefused)
{
    // Takes a length-prefixed text, whole or not at all.
    struct TextEditor : RecordingEditor
    {
        void setStream(QDataStream* stream) override
        {
            QByteArray text;
            *stream >> text;
            if (stream->status() == QDataStream::Ok)
                received.append(text);
        }
    };
    IPtr<VST3Simple> plugin = owned(new VST3Simple);
    HostContext host;
    ASSERT_EQ(plugin->initialize(&host), kResultOk);
    QPointer<TextEditor> editor = new TextEditor;
    plugin->setEditor(editor);

    MemoryStream whole(stateBlob(6, {2, 0, 0, 0, 'q', 'r'}));
    EXPECT_EQ(plugin->setEditorState(&whole), kResultOk);
    MemoryStream cut(stateBlob(6, {5, 0, 0, 0, 'a', 'b'})); // a text of 5 that holds 2
    EXPECT_EQ(plugin->setEditorState(&cut), kResultFalse);
    ASSERT_EQ(editor->received.size(), 1);
    EXPECT_EQ(editor->received.at(0), QByteArray("qr"));

    EXPECT_EQ(plugin->terminate(), kResultOk);
}

TEST_F(PluginObject, InstancesShareOneApplicationAndOnePump)
{
    HostContext host;
    IPtr<VST3Simple> a = owned(new VST3Simple);
    IPtr<VST3Simple> b = owned(new VST3Simple);
    EXPECT_EQ(QCoreApplication::instance(), nullptr); // nothing of Qt before initialize
    ASSERT_EQ(a->initialize(&host), kResultOk);
    QCoreApplication* app = QCoreApplication::instance();
    ASSERT_NE(qobject_cast<QApplication*>(app), nullptr);
    ASSERT_EQ(b->initialize(&host), kResultOk);
    EXPECT_EQ(QCoreApplication::instance(), app);
    EXPECT_EQ(QAppServer::referenceCount(), 2);
    EXPECT_EQ(QAppServer::pumpSource(), QAppServer::PumpSource::HostRunLoop);
    EXPECT_EQ(host.runLoop.timerCount(), 1u);
    EXPECT_NE(a->model(), b->model());

    // The host's loop delivers what the instances post.
    int delivered = 0;
    QMetaObject::invokeMethod(app, [&] { ++delivered; }, Qt::QueuedConnection);
    EXPECT_TRUE(host.runLoop.run(1000, [&] { return delivered == 1; }));

    EXPECT_EQ(a->terminate(), kResultOk);
    EXPECT_EQ(QCoreApplication::instance(), app);
    EXPECT_EQ(QAppServer::referenceCount(), 1);
    EXPECT_EQ(host.runLoop.timerCount(), 1u);
    EXPECT_EQ(b->terminate(), kResultOk);
    EXPECT_EQ(QAppServer::referenceCount(), 0);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_EQ(host.runLoop.timerCount(), 0u);

    // A later instance brings up a fresh application.
    ASSERT_EQ(a->initialize(&host), kResultOk);
    EXPECT_NE(QCoreApplication::instance(), nullptr);
    EXPECT_EQ(a->terminate(), kResultOk);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

TEST_F(PluginObject, FailedInitializeUndoesWhatItMade)
{
    HostContext host;
    IPtr<FailingPlugin> plugin = owned(new FailingPlugin);
    EXPECT_EQ(plugin->initialize(&host), kResultFalse);
    EXPECT_EQ(plugin->model(), nullptr);
    EXPECT_EQ(QAppServer::referenceCount(), 0);
    EXPECT_EQ(plugin->getBusCount(kAudio, kOutput), 0);
    EXPECT_EQ(plugin->getParameterCount(), 0);
    MemoryStream out;
    EXPECT_EQ(plugin->getProcessorState(&out), kResultFalse);
    EXPECT_EQ(plugin->getEditorState(&out), kResultFalse);
    EXPECT_TRUE(out.data.empty());
    EXPECT_EQ(plugin->createView("editor"), nullptr);
    EXPECT_EQ(plugin->terminate(), kResultOk);
    EXPECT_EQ(host.refs.load(), 0); // the base gave the context back

    // The same host context serves a working instance afterwards.
    IPtr<VST3Simple> working = owned(new VST3Simple);
    ASSERT_EQ(working->initialize(&host), kResultOk);
    EXPECT_EQ(working->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(working->terminate(), kResultOk);
}

TEST_F(PluginObject, EditorFindsOnlyBoundProxies)
{
    HostContext host;
    IPtr<VST3Simple> plugin = owned(new VST3Simple);
    ASSERT_EQ(plugin->initialize(&host), kResultOk);
    {
        RecordingEditor editor;
        EXPECT_EQ(editor.geometry(), QRect(0, 0, 640, 480));
        EXPECT_EQ(editor.parentWidget(), nullptr);
        EXPECT_STREQ(editor.metaObject()->className(), "PLOME_M::Editor");
        EXPECT_NE(qobject_cast<PLOME_M::Editor*>(static_cast<QObject*>(&editor)), nullptr);

        auto* plain = new QWidget(&editor);
        plain->setGeometry(0, 0, 100, 100);
        auto* unbound = new ProxyWidget(&editor);
        unbound->setGeometry(100, 0, 100, 100);
        auto* bound = new ProxyWidget(&editor);
        bound->setGeometry(200, 0, 100, 100);
        bound->assignParam(plugin->model());
        bound->setId(PLOME_M::kGeneralEditFlag);
        ASSERT_TRUE(bound->connectParam());

        struct Case
        {
            int x, y;
            bool found;
            quint32 id;
        };
        for (const Case& c : {Case{50, 50, false, 0xFFFFFFFFu}, Case{150, 50, false, 0xFFFFFFFFu},
                              Case{250, 50, true, PLOME_M::kGeneralEditFlag}, Case{600, 400, false, 0xFFFFFFFFu}}) {
            bool found = !c.found;
            EXPECT_EQ(editor.findParameter(c.x, c.y, &found), c.id) << c.x;
            EXPECT_EQ(found, c.found) << c.x;
            EXPECT_EQ(editor.findParameter(c.x, c.y, nullptr), c.id);
        }
        bound->disconnectParam();
    }
    EXPECT_EQ(plugin->terminate(), kResultOk);
}

namespace {

// A component handler that terminates and releases the instance from inside one of its calls.
class ReleasingHandler : public hosttest::ComponentHandler
{
public:
    using Kind = hosttest::Edit::Kind;
    Kind trigger = Kind::Begin;
    std::function<void()> during;
    tresult PLUGIN_API beginEdit(ParamID id) override
    {
        return call(Kind::Begin, [&] { return ComponentHandler::beginEdit(id); });
    }
    tresult PLUGIN_API performEdit(ParamID id, ParamValue v) override
    {
        return call(Kind::Perform, [&] { return ComponentHandler::performEdit(id, v); });
    }
    tresult PLUGIN_API endEdit(ParamID id) override
    {
        return call(Kind::End, [&] { return ComponentHandler::endEdit(id); });
    }
    tresult PLUGIN_API setDirty(TBool state) override
    {
        return call(Kind::Dirty, [&] { return ComponentHandler::setDirty(state); });
    }

private:
    template <typename Fn>
    tresult call(Kind kind, Fn fn)
    {
        const tresult result = fn();
        if (kind == trigger)
            if (auto hook = std::exchange(during, nullptr))
                hook();
        return result;
    }
};

// A run loop that does the same from inside the pump's registration.
class ReleasingRunLoop : public hosttest::RunLoop
{
public:
    std::function<void()> during;
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval ms) override
    {
        const tresult result = RunLoop::registerTimer(handler, ms);
        if (auto hook = std::exchange(during, nullptr))
            hook();
        return result;
    }
};

} // namespace

TEST_F(PluginObject, AHostThatTerminatesAndReleasesFromInsideACallOfOursFreesNothingInUse)
{
    // The model's store calls the host with its lock held, and goes on afterwards.
    using Kind = hosttest::Edit::Kind;
    const unsigned flag = PLOME_M::kGeneralEditFlag;
    struct Case
    {
        const char* name;
        Kind trigger;
        std::function<void(VST3Simple*)> call;
    };
    const std::vector<Case> cases = {
        {"beginEdit", Kind::Begin, [=](VST3Simple* p) { p->model()->beginEdit(flag); }},
        {"performEdit", Kind::Perform, [=](VST3Simple* p) { p->model()->setIntCurrent(flag, 1, false); }},
        {"endEdit", Kind::End, [=](VST3Simple* p) { p->model()->beginEdit(flag); p->model()->endEdit(flag); }},
        {"setDirty", Kind::Dirty, [](VST3Simple* p) { p->MemIF_setDirty(1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& call = c.call;
        HostContext host;
        ReleasingHandler handler;
        handler.trigger = c.trigger;
        VST3Simple* plugin = new VST3Simple; // the host's one reference
        ASSERT_EQ(plugin->initialize(&host), kResultOk);
        plugin->setComponentHandler(&handler);
        bool terminatedInside = false;
        handler.during = [&] {
            terminatedInside = plugin->terminate() == kResultOk;
            plugin->release();
        };
        // On the main thread the model's edits run inside a pump (the edit flag's blink, a click).
        bool called = false;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [&] {
            call(plugin);
            called = true;
        }, Qt::QueuedConnection);
        host.runLoop.run(5000, [&] { return called; });
        EXPECT_TRUE(called);
        EXPECT_TRUE(terminatedInside);
        // Gone once the pump returned: the application, the pump and the handler's reference.
        EXPECT_EQ(QAppServer::referenceCount(), 0);
        EXPECT_EQ(QCoreApplication::instance(), nullptr);
        EXPECT_EQ(host.runLoop.timerCount(), 0u);
        EXPECT_EQ(handler.refs.load(), 0);
    }

    // From inside the run-loop registration that initialize makes.
    ReleasingRunLoop loop;
    hosttest::RunLoopHost context(&loop);
    VST3Simple* plugin = new VST3Simple;
    loop.during = [&] {
        plugin->terminate();
        plugin->release();
    };
    plugin->initialize(&context);
    EXPECT_EQ(QAppServer::referenceCount(), 0);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_EQ(loop.timerCount(), 0u);
    EXPECT_EQ(loop.refs.load(), 0);
}
