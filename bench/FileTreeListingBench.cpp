// The folder tree of the Load and Save pages opening a folder of many entries: how long until
// every performance file is in the tree's model, and how long the main thread's event loop was held
// at a time meanwhile. A 1 ms timer records the gap between its firings; a gap is a block.
// Runs on the offscreen platform unless QT_QPA_PLATFORM names another.
//
//   bench_file_tree_listing [runs] [entries]
#include "ui/FileTreeView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace PLOME_M;

namespace {

constexpr qint64 BlockLimitNs = 50 * 1000 * 1000;
constexpr int CompletionTimeoutMs = 60000;
// After the last row arrives the model still sorts and the view lays out and paints.
constexpr int SettleMs = 500;

struct Folder
{
    int visible = 0; // folders and performance files
    int total = 0;
};

// Mostly performance files (both letter cases), some other files and some folders.
bool fillFolder(const QString& path, int entries, Folder& folder)
{
    for (int i = 0; i < entries; ++i) {
        QString name;
        bool visible = true;
        if (i % 20 == 0) {
            name = QStringLiteral("folder %1").arg(i, 5, 10, QLatin1Char('0'));
            if (!QDir(path).mkdir(name))
                return false;
        } else {
            if (i % 10 == 1) {
                name = QStringLiteral("notes %1.txt").arg(i);
                visible = false;
            } else if (i % 10 == 3) {
                name = QStringLiteral("backup %1.K3V.bak").arg(i);
                visible = false;
            } else if (i % 10 == 5) {
                name = QStringLiteral("lower %1.k3v").arg(i);
            } else {
                name = QStringLiteral("Performance %1.K3V").arg(i);
            }
            QFile f(path + QLatin1Char('/') + name);
            if (!f.open(QIODevice::WriteOnly) || f.write("K3V") != 3)
                return false;
        }
        folder.visible += visible ? 1 : 0;
        ++folder.total;
    }
    return true;
}

struct Result
{
    double listMs = -1;
    double longestBlockMs = 0;
    int blocksOverLimit = 0;
    int rows = 0;
};

// One tree, shown as the page shows it with the folder selected, then the folder opened.
Result listOnce(const QString& path, int expectedRows)
{
    QWidget window;
    window.resize(640, 420);
    auto* tree = new FileTreeView(&window);
    tree->setGeometry(10, 84, 620, 278);
    tree->updateSelection(path);
    window.show();

    Result result;
    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const qint64 gap = now - lastTick;
        lastTick = now;
        longest = std::max(longest, gap);
        if (gap > BlockLimitNs)
            ++result.blocksOverLimit;
    });

    // Looked up once: a path lookup walks the model's nodes and would add its own time.
    const QPersistentModelIndex folder = tree->indexOfPath(path);
    if (!folder.isValid())
        return result;
    QAbstractItemModel* model = tree->model();
    clock.start();
    ticker.start();
    tree->expand(folder);
    qint64 listedAt = -1;
    while (clock.elapsed() < CompletionTimeoutMs) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        if (listedAt < 0 && model->rowCount(folder) >= expectedRows)
            listedAt = clock.nsecsElapsed();
        if (listedAt >= 0 && clock.nsecsElapsed() - listedAt > qint64(SettleMs) * 1000 * 1000)
            break;
    }
    ticker.stop();
    // The last stretch ends when the loop returns, not at the next firing.
    longest = std::max(longest, clock.nsecsElapsed() - lastTick);
    result.rows = model->rowCount(folder);
    result.listMs = listedAt < 0 ? -1 : listedAt / 1e6;
    result.longestBlockMs = longest / 1e6;
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int entries = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10000;
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    QTemporaryDir dir;
    Folder folder;
    const QString path = dir.path() + QStringLiteral("/listing");
    if (!dir.isValid() || !QDir().mkdir(path) || !fillFolder(path, entries, folder)) {
        std::fprintf(stderr, "cannot create the folder of %d entries\n", entries);
        return 1;
    }
    std::printf("folder of %d entries, %d of them listed (folders and K3V files), %d runs\n", folder.total,
                folder.visible, runs);
    std::printf("%-5s %14s %20s %16s\n", "run", "list (ms)", "longest block (ms)", "blocks > 50 ms");
    double worstBlock = 0;
    int worstCount = 0;
    bool complete = true;
    for (int run = 1; run <= runs; ++run) {
        const Result r = listOnce(path, folder.visible);
        if (r.listMs < 0) {
            std::printf("%-5d %14s %20.1f %16d   (%d of %d rows)\n", run, "incomplete", r.longestBlockMs,
                        r.blocksOverLimit, r.rows, folder.visible);
            complete = false;
        } else {
            std::printf("%-5d %14.1f %20.1f %16d\n", run, r.listMs, r.longestBlockMs, r.blocksOverLimit);
        }
        worstBlock = std::max(worstBlock, r.longestBlockMs);
        worstCount = std::max(worstCount, r.blocksOverLimit);
    }
    std::printf("worst: longest block %.1f ms, %d blocks over 50 ms in one run\n", worstBlock, worstCount);
    return complete ? 0 : 2;
}
