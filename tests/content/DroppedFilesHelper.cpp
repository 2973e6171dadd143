// Another process on the export folder of the dropped files' tests, which hand it TMPDIR and
// XDG_CONFIG_HOME:
//   instances <n>      makes and deletes n models one after another (0: until its input ends)
//   record <song> <n>  exports the song n times, each dragged and dropped, and prints for each
//                      "kept <path>" when the record took its drag, else "unsettled <path>"
//   ends-in <exported|drag> <song>
//                      exports the song (and starts its drag), prints its path and ends at once,
//                      as a crash would: no destructor, no clean-up
//   as-nobody <maker folder> <product folder> <file>
//                      as the user nobody (from root), makes both folders and the file "MThd"
//                      in them; 4 when it cannot become nobody, 5 when it cannot make them
#include "tests/content/ContentTestSupport.h"

#include <QTextStream>

#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace contenttest;

// Whether the input has ended, without waiting.
bool inputEnded()
{
    pollfd in{STDIN_FILENO, POLLIN, 0};
    char byte;
    return ::poll(&in, 1, 0) > 0 && ::read(STDIN_FILENO, &byte, 1) <= 0;
}

int makeInstances(int count)
{
    TestHost host;
    for (int made = 0; count == 0 ? !inputEnded() : made < count; ++made) {
        ModelMemAPI model(&host);
        model.initialize();
    }
    return 0;
}

int record(const QString& song, int count)
{
    TestHost host;
    ModelMemAPI model(&host);
    model.initialize();
    if (!model.createContentListFromByteData(listDump({{1, 1, song.toStdString(), 0, 0}})))
        return 2;
    QTextStream out(stdout);
    for (int i = 0; i < count; ++i) {
        if (model.createContentDataFile(SongContent, 1, 0, validSong()) != Success)
            return 3;
        const QString path = model.lastSmfFilePath();
        const bool marked = model.fileDragStarted(path);
        const bool kept = model.fileDragEnded(path, true);
        out << (marked || kept ? "kept " : "unsettled ") << path << '\n';
        out.flush();
    }
    return 0;
}

int endIn(const QString& moment, const QString& song)
{
    TestHost host;
    auto* model = new ModelMemAPI(&host); // never deleted
    model->initialize();
    if (!model->createContentListFromByteData(listDump({{1, 1, song.toStdString(), 0, 0}}))
        || model->createContentDataFile(SongContent, 1, 0, validSong()) != Success)
        return 3;
    if (moment == QLatin1String("drag") && !model->fileDragStarted(model->lastSmfFilePath()))
        return 3;
    QTextStream(stdout) << model->lastSmfFilePath() << '\n';
    std::fflush(stdout);
    ::_exit(0);
}

int makeAsNobody(const char* maker, const char* product, const char* file)
{
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
        return 4;
    if (::mkdir(maker, 0755) != 0 || ::mkdir(product, 0755) != 0)
        return 5;
    const int fd = ::open(file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    const bool written = fd >= 0 && ::write(fd, "MThd", 4) == 4;
    return fd >= 0 && ::close(fd) == 0 && written ? 0 : 5;
}

} // namespace

int main(int argc, char** argv)
{
    // Before anything else runs in the process, threads included.
    if (argc == 5 && std::strcmp(argv[1], "as-nobody") == 0)
        return makeAsNobody(argv[2], argv[3], argv[4]);
    QCoreApplication app(argc, argv);
    zelktest::driverPath();
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("instances"))
        return makeInstances(args[2].toInt());
    if (args.size() == 4 && args[1] == QLatin1String("record"))
        return record(args[2], args[3].toInt());
    if (args.size() == 4 && args[1] == QLatin1String("ends-in"))
        return endIn(args[2], args[3]);
    return 1;
}
