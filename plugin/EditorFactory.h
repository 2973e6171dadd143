// The one place where the editor view gets its editor window.
//
// A factory builds the plug-in's editor window for the host's view handle (an X11 window id, 0
// for none) and the plug-in's model, by default createModelEditor (ui/ModelEditor.h). The
// caller owns the window it returns; null means no editor. Views ask editorFactory() on every
// attach, so a test may put a factory of its own in place with setEditorFactory.
#pragma once

#include <QtGlobal>

namespace PLOME_M {

class Editor;
class ModelMemAPI;

using EditorFactory = Editor* (*)(quint64 hostView, ModelMemAPI* model);

// The factory in use: createModelEditor unless another was set.
EditorFactory editorFactory();
// Puts factory in place (null: createModelEditor again) and returns the one it replaces.
// Main thread only.
EditorFactory setEditorFactory(EditorFactory factory);

} // namespace PLOME_M
