#include "ui/UIDefines.h"

#include <QStringList>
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

namespace {

// The substitution table is the process's; what FontFamily had before is kept for the removal.
struct Substitution
{
    std::mutex mutex;
    bool installed = false;
    QStringList before;
};

Substitution& substitution()
{
    static Substitution s;
    return s;
}

} // namespace

void installFontSubstitution()
{
    Substitution& s = substitution();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.installed)
        return;
    const QString family = QString::fromLatin1(FontFamily);
    s.before = QFont::substitutes(family);
    QFont::insertSubstitution(family, QString::fromLatin1(FontSubstitute));
    s.installed = true;
}

void removeFontSubstitution()
{
    Substitution& s = substitution();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.installed)
        return;
    const QString family = QString::fromLatin1(FontFamily);
    QFont::removeSubstitutions(family);
    if (!s.before.isEmpty())
        QFont::insertSubstitutions(family, s.before);
    s.before.clear();
    s.installed = false;
}

void initResources()
{
    initModelEditorResources();
}

} // namespace UI
} // namespace PLOME_M
