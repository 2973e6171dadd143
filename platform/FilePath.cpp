/*
 * Checks whether a path may reach the file system, encodes it for the file system, and tests text
 * for control characters.
 */
#include "platform/FilePath.h"

#include <QFile>

#include <algorithm>

namespace PLOME_M {

bool isWholeFilePath(const QString& path)
{
    return !path.isEmpty() && !path.contains(QChar(0));
}

bool encodeFilePath(const QString& path, QByteArray& out)
{
    // out is emptied for a refused path, so out and the result agree.
    out = isWholeFilePath(path) ? QFile::encodeName(path) : QByteArray();
    return !out.isEmpty();
}

bool containsControlCharacter(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

} // namespace PLOME_M
