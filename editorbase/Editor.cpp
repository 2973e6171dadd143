#include "editorbase/Editor.h"

#include "editorbase/NativeView.h"
#include "paramstore/MemProxy.h"

#include "pluginterfaces/vst/vsttypes.h"

namespace PLOME_M {

Editor::Editor(quint64 hostView, int width, int height)
    : QWidget(nullptr)
    , m_hostView(hostView)
{
    setGeometry(0, 0, width, height);
}

Editor::~Editor()
{
    // Out of the host's window first, while the native window still exists.
    removeSuperView(window());
    // Qt's own teardown then neither hides the widget again nor sends hide events.
    setAttribute(Qt::WA_WState_Hidden, true);
    setAttribute(Qt::WA_WState_ExplicitShowHide, true);
}

quint32 Editor::findParameter(int x, int y, bool* found)
{
    if (QWidget* child = childAt(x, y)) {
        if (auto* proxy = dynamic_cast<MemProxy*>(child)) {
            if (proxy->isConnected()) {
                if (found)
                    *found = true;
                return proxy->paramId();
            }
        }
    }
    if (found)
        *found = false;
    return Steinberg::Vst::kNoParamId;
}

void Editor::setStream(QDataStream*) {}

void Editor::getStream(QDataStream*) const {}

} // namespace PLOME_M
