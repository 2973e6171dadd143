#include "plugin/VST3Simple.h"

#include "editorbase/Editor.h"
#include "instrument/ModelMemAPI.h"
#include "instrument/ModelStateCall.h"
#include "plugin/HostState.h"
#include "plugin/ProcessExit.h"
#include "plugin/QAppServer.h"
#include "plugin/SilentOutput.h"
#include "plugin/VST3EditorView.h"
#include "qtpatches/BusyScope.h"
#include "qtpatches/PluginMode.h"
#include "ui/UIDefines.h"

#include "pluginterfaces/base/ustring.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/vstspeaker.h"

#include <QByteArray>
#include <QDataStream>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace Steinberg;
using namespace Steinberg::Vst;
using PLOME_M::Editor;
using PLOME_M::ModelMemAPI;
using PLOME_M::QAppServer;

const int32 EditorWindowWidth = PLOME_M::UI::WindowWidth;
const int32 EditorWindowHeight = PLOME_M::UI::WindowHeight;

namespace {

// Parameters whose attribute has this bit stay out of the project state.
constexpr int StateDisableMask = 1024;
// The longest parameter text taken from the host.
constexpr int MaxHostTextUnits = 4096;

// Runs fn and answers its result; an exception becomes the fallback answer.
template <typename Fn, typename R>
R guarded(R fallback, Fn fn) noexcept
{
    try {
        return fn();
    } catch (...) {
        return fallback;
    }
}

// Sets the plug-in mode flag unless the host is the Audio Unit wrapper; a host without
// IHostApplication leaves it as it is.
void applyHostName(FUnknown* context)
{
    IHostApplication* application = nullptr;
    if (context->queryInterface(IHostApplication::iid, reinterpret_cast<void**>(&application)) != kResultOk
        || !application)
        return;
    String128 name;
    std::memset(name, 0, sizeof name);
    application->getName(name); // a failed call leaves the name empty
    name[127] = 0;
    const QByteArray text = QString::fromUtf16(reinterpret_cast<const char16_t*>(name)).toUtf8();
    if (text != "VST3-AU Wrapper")
        PLOME_M::PluginMode::enableVSTPluginMode();
    application->release();
}

QString hostText(const TChar* string)
{
    int length = 0;
    while (length < MaxHostTextUnits && string[length])
        ++length;
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(string), length);
}

} // namespace

VST3Simple::VST3Simple() = default;

VST3Simple::~VST3Simple()
{
    // A host that releases without terminate still gets the model's threads joined.
    try {
        releaseOwned();
    } catch (...) {
    }
}

FUnknown* VST3Simple::createInstance(void*)
{
    try {
        return static_cast<IAudioProcessor*>(new VST3Simple);
    } catch (...) {
        return nullptr;
    }
}

void VST3Simple::releaseOwned()
{
    // Waits for the exit handler when it is stopping this model's threads right now.
    PLOME_M::withdrawExitStop(this);
    delete m_pEditorState;
    m_pEditorState = nullptr;
    if (Editor* editor = m_pEditor) {
        m_pEditor = nullptr;
        if (QWidget* holder = editor->parentWidget())
            delete holder;
        else
            delete editor;
    }
    ModelMemAPI* model = m_pModel;
    m_pModel = nullptr;
    delete model;
    QAppServer* server = m_pQAppServer;
    m_pQAppServer = nullptr;
    delete server;
}

tresult PLUGIN_API VST3Simple::initialize(FUnknown* context)
{
    if (!context)
        return kInvalidArgument;
    // The host may call back (run-loop registration, parameter publication) up to terminate.
    PLOME_M::BusyScope busy;
    if (m_pModel && m_terminatePending) {
        // Terminated from inside a call of ours that has not returned yet: the instance stays,
        // and takes the new context as a first initialize does.
        const tresult base = guarded(tresult(kResultFalse), [&] { return SingleComponentEffect::initialize(context); });
        if (base != kResultOk)
            return base;
        m_terminatePending = false;
        applyHostName(context);
        m_pQAppServer->offerContext(context);
        return kResultOk;
    }
    if (m_pModel)
        return kResultFalse; // already initialised: keep what is there
    const tresult base = guarded(tresult(kResultFalse), [&] { return SingleComponentEffect::initialize(context); });
    if (base != kResultOk)
        return base;
    try {
        addAudioInput(STR16("Stereo In"), SpeakerArr::kStereo);
        addAudioOutput(STR16("Stereo Out"), SpeakerArr::kStereo);
        addEventInput(STR16("Midi In"), 1);
        applyHostName(context);
        m_pQAppServer = new QAppServer(context);
        m_pModel = new ModelMemAPI(this);
        m_pModel->initialize();
        // A host may let the process exit without terminate, or terminate only after Qt's exit
        // handlers ran: the model's threads stop first, while Qt still sees them end.
        ModelMemAPI* model = m_pModel;
        PLOME_M::addExitStop(this, [model] { model->shutDownThreads(); });
        PLOME_M::watchProcessExit();
        m_pEditor = nullptr;
        m_pEditorState = new QByteArray;
        return kResultOk;
    } catch (...) {
        try {
            releaseOwned();
        } catch (...) {
        }
        guarded(tresult(kResultFalse), [&] { return SingleComponentEffect::terminate(); });
        return kResultFalse;
    }
}

tresult PLUGIN_API VST3Simple::terminate()
{
    if (QAppServer::busy()) {
        // Called back from inside a call of ours (a pump, an edit, a run-loop registration):
        // what that call still uses goes once it has returned; the host's release waits too.
        if (!m_terminatePending) {
            m_terminatePending = true;
            addRef();
            QAppServer::whenIdle([this] {
                if (m_terminatePending) {
                    m_terminatePending = false;
                    terminateNow();
                }
                release();
            });
        }
        // Nothing of the context is used from here on, which the host may free now.
        if (m_pQAppServer)
            m_pQAppServer->offerContext(nullptr);
        hostContext = nullptr;
        return kResultOk;
    }
    return terminateNow();
}

tresult VST3Simple::terminateNow()
{
    try {
        releaseOwned();
    } catch (...) {
    }
    return guarded(tresult(kResultFalse), [&] { return SingleComponentEffect::terminate(); });
}

tresult PLUGIN_API VST3Simple::setComponentState(IBStream* state)
{
    if (!state)
        return kInvalidArgument;
    return m_pModel ? kResultOk : kResultFalse;
}

tresult VST3Simple::setProcessorState(IBStream* state)
{
    if (!state)
        return kInvalidArgument;
    if (!m_pModel)
        return kResultFalse;
    // The model's reply to the state may reach the host, which may terminate from there.
    const PLOME_M::BusyScope busy;
    return guarded(tresult(kResultFalse), [&]() -> tresult {
        QByteArray payload;
        bool complete = false;
        const tresult result = PLOME_M::readStateBlob(state, payload, &complete);
        if (!complete)
            return result;
        // A damaged record stream changes nothing, and the host hears of it.
        QDataStream check(payload);
        PLOME_M::prepareStateStream(check);
        if (!PLOME_M::ModelMemAPI::isWholeStream(&check))
            return kResultFalse;
        QDataStream stream(payload);
        PLOME_M::prepareStateStream(stream);
        PLOME_M::ModelStateCall call(*m_pModel, PLOME_M::ModelStateCall::Reading, &stream, StateDisableMask);
        m_pModel->setStream(&stream, StateDisableMask, QList<unsigned int>());
        call.finish();
        return kResultOk;
    });
}

tresult VST3Simple::getProcessorState(IBStream* state)
{
    if (!state)
        return kInvalidArgument;
    if (!m_pModel)
        return kResultFalse;
    const PLOME_M::BusyScope busy;
    return guarded(tresult(kResultFalse), [&]() -> tresult {
        QByteArray payload;
        {
            QDataStream stream(&payload, QIODevice::WriteOnly);
            PLOME_M::prepareStateStream(stream);
            PLOME_M::ModelStateCall call(*m_pModel, PLOME_M::ModelStateCall::Writing, &stream, StateDisableMask);
            m_pModel->getStream(&stream, StateDisableMask, QList<unsigned int>());
            call.finish();
        }
        return PLOME_M::writeStateBlob(state, payload);
    });
}

tresult VST3Simple::setEditorState(IBStream* state)
{
    if (!state)
        return kInvalidArgument;
    if (!m_pModel || !m_pEditorState)
        return kResultFalse;
    return guarded(tresult(kResultFalse), [&]() -> tresult {
        QByteArray payload;
        bool complete = false;
        const tresult result = PLOME_M::readStateBlob(state, payload, &complete);
        if (!complete)
            return result;
        if (m_pEditor) {
            // An editor that finds its state damaged leaves its stream's status set: the
            // host hears of it and the saved copy stays as it was.
            QDataStream stream(payload);
            PLOME_M::prepareStateStream(stream);
            m_pEditor->setStream(&stream);
            if (stream.status() != QDataStream::Ok)
                return kResultFalse;
        }
        *m_pEditorState = payload;
        return kResultOk;
    });
}

tresult VST3Simple::getEditorState(IBStream* state)
{
    if (!state)
        return kInvalidArgument;
    if (!m_pModel || !m_pEditorState)
        return kResultFalse;
    return guarded(tresult(kResultFalse), [&]() -> tresult {
        QByteArray payload;
        if (m_pEditor) {
            QDataStream stream(&payload, QIODevice::WriteOnly);
            PLOME_M::prepareStateStream(stream);
            m_pEditor->getStream(&stream);
        } else {
            payload = *m_pEditorState;
        }
        return PLOME_M::writeStateBlob(state, payload);
    });
}

void VST3Simple::setEditor(Editor* editor)
{
    try {
        if (editor) {
            if (m_pEditorState && !m_pEditorState->isEmpty()) {
                QDataStream stream(*m_pEditorState);
                PLOME_M::prepareStateStream(stream);
                editor->setStream(&stream);
            }
        } else if (m_pEditor && m_pEditorState) {
            m_pEditorState->clear();
            QDataStream stream(m_pEditorState, QIODevice::WriteOnly);
            PLOME_M::prepareStateStream(stream);
            m_pEditor->getStream(&stream);
        }
    } catch (...) {
    }
    m_pEditor = editor;
}

tresult PLUGIN_API VST3Simple::getParamStringByValue(ParamID tag, ParamValue valueNormalized,
                                                     String128 string)
{
    if (!string)
        return kInvalidArgument;
    if (!m_pModel || std::isnan(valueNormalized))
        return kResultFalse;
    const double value = std::min(std::max(valueNormalized, 0.0), 1.0);
    return guarded(tresult(kResultFalse), [&]() -> tresult {
        bool ok = false;
        const QString text = m_pModel->convertNormalizedToString(tag, value, &ok);
        if (!ok)
            return kResultFalse;
        PLOME_M::copyToString128(text, string);
        return kResultOk;
    });
}

tresult PLUGIN_API VST3Simple::getParamValueByString(ParamID tag, TChar* string, ParamValue& valueNormalized)
{
    if (!string)
        return kInvalidArgument;
    if (!m_pModel)
        return kResultFalse;
    return guarded(tresult(kResultFalse), [&]() -> tresult {
        bool ok = false;
        valueNormalized = m_pModel->convertNormalizedFromString(tag, hostText(string), &ok);
        return ok ? kResultOk : kResultFalse;
    });
}

tresult PLUGIN_API VST3Simple::setParamNormalized(ParamID tag, ParamValue value)
{
    if (std::isnan(value))
        return kInvalidArgument;
    const double clamped = std::min(std::max(value, 0.0), 1.0);
    const PLOME_M::BusyScope busy;
    return guarded(tresult(kResultFalse), [&]() -> tresult {
        const tresult base = EditControllerEx1::setParamNormalized(tag, clamped);
        if (base != kResultOk)
            return base;
        if (!m_pModel)
            return kResultFalse;
        bool ok = false;
        m_pModel->setExternal(tag, clamped, &ok);
        return ok ? kResultOk : kResultFalse;
    });
}

IPlugView* PLUGIN_API VST3Simple::createView(FIDString name)
{
    if (!name || !FIDStringsEqual(name, ViewType::kEditor) || !m_pModel)
        return nullptr;
    try {
        ViewRect size(0, 0, EditorWindowWidth, EditorWindowHeight);
        return new VST3EditorView(this, m_pModel, &size);
    } catch (...) {
        return nullptr;
    }
}

tresult PLUGIN_API VST3Simple::setKnobMode(KnobMode)
{
    return kResultOk;
}

tresult PLUGIN_API VST3Simple::setActive(TBool)
{
    return kResultOk;
}

tresult PLUGIN_API VST3Simple::setBusArrangements(SpeakerArrangement*, int32, SpeakerArrangement*, int32)
{
    // Every proposal is accepted; the buses stay stereo.
    return kResultOk;
}

tresult PLUGIN_API VST3Simple::setupProcessing(ProcessSetup& setup)
{
    return SingleComponentEffect::setupProcessing(setup);
}

tresult PLUGIN_API VST3Simple::process(ProcessData& data)
{
    return PLOME_M::writeSilence(data);
}

bool VST3Simple::MemIF_addParameter(Parameter* parameter)
{
    if (!parameter)
        return false;
    try {
        ParameterInfo& info = parameter->getInfo();
        if (parameters.getParameter(info.id)) {
            parameter->release();
            return false;
        }
        // Hosts list parameters by title and refuse an empty one: a parameter whose path gives
        // none is shown to the host under its declared name.
        if (info.title[0] == 0 && m_pModel)
            Steinberg::UString(info.title, 128)
                .assign(reinterpret_cast<const char16*>(m_pModel->getDeclaredName(info.id).utf16()));
        return parameters.addParameter(parameter) != nullptr;
    } catch (...) {
        return false;
    }
}

bool VST3Simple::MemIF_addUnit(Unit* unit)
{
    // The host sees no units.
    if (unit)
        unit->release();
    return true;
}

VST3Simple::HostCallScope::~HostCallScope()
{
    // The last reference, dropped by the host meanwhile, goes once every frame of ours around
    // the call has returned: deleting the object deletes the model those frames are in.
    VST3Simple* self = m_self;
    if (self->getRefCount() > 1)
        self->release();
    else
        QAppServer::whenIdle([self] { self->release(); });
    m_call.reset();
}

bool VST3Simple::MemIF_beginEdit(unsigned int id)
{
    HostCallScope busy(this);
    return beginEdit(id) == kResultOk;
}

bool VST3Simple::MemIF_performEdit(unsigned int id, double normalized)
{
    HostCallScope busy(this);
    return performEdit(id, normalized) == kResultOk;
}

bool VST3Simple::MemIF_endEdit(unsigned int id)
{
    HostCallScope busy(this);
    return endEdit(id) == kResultOk;
}

bool VST3Simple::MemIF_setParamNormalized(unsigned int id, double normalized)
{
    // The controller's own: the host parameter changes, the value does not come back to the model.
    return EditControllerEx1::setParamNormalized(id, normalized) == kResultOk;
}

bool VST3Simple::MemIF_setDirty(unsigned char dirty)
{
    HostCallScope busy(this);
    return setDirty(dirty ? true : false) == kResultOk;
}
