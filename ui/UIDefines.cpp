#include "ui/UIDefines.h"

#include <QtGlobal>

#include <mutex>

// Generated from model_editor.qrc; Q_INIT_RESOURCE must be used outside any namespace.
static void initModelEditorResources()
{
    Q_INIT_RESOURCE(model_editor);
}

namespace PLOME_M {
namespace UI {

QFont applicationFont()
{
    QFont font(QString::fromLatin1(FontFamily));
    font.setPixelSize(FontPixelSize);
    return font;
}

void installFontSubstitution()
{
    static std::once_flag once;
    std::call_once(once, [] {
        QFont::insertSubstitution(QString::fromLatin1(FontFamily), QString::fromLatin1(FontSubstitute));
    });
}

void initResources()
{
    initModelEditorResources();
}

} // namespace UI
} // namespace PLOME_M
