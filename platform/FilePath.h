// Paths on their way to the file system. The C library ends a path at its first zero byte
// (and Qt's own file calls warn on the terminal), so a path holding U+0000 is refused
// before any call, never cut.
#pragma once

#include <QByteArray>
#include <QString>

namespace PLOME_M {

// Whether path can reach the file system whole: not empty and without U+0000.
bool isWholeFilePath(const QString& path);

// The path in the file system's encoding; false, with out empty, when it is not whole.
bool encodeFilePath(const QString& path, QByteArray& out);

// Whether text holds a control character (U+0000 to U+001F, U+007F to U+009F).
bool containsControlCharacter(const QString& text);

} // namespace PLOME_M
