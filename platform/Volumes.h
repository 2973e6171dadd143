// The folder of mounted volumes as the Load and Save pages see the file system. Here the top
// folder is "/" and every absolute path is found directly; a test may name another folder whose
// entries link to volume roots, and a path outside it is then found through its volume's entry.
#pragma once

#include <QString>

namespace PLOME_M {
namespace Volumes {

// The top folder of the folder tree.
QString topDirectoryPath();
// Puts another folder at the top (tests); an empty path restores "/".
void setTopDirectoryPath(const QString& path);

// The name of the entry in the top folder that stands for the volume holding path: the entry
// that links to the volume's root, else the volume's own name; empty when none.
QString volumeName(const QString& path);

// The path under which the folder tree finds path: path itself when it lies in the top folder
// (letter case significant) or the top is "/", else top + "/" + volume name + the path inside
// that volume. A relative or empty path is returned unchanged.
QString pathInTopDirectory(const QString& path);

} // namespace Volumes
} // namespace PLOME_M
