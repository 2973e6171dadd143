// The folder tree: which entries it lists, how it finds a path through the volume entry of the
// top folder, selection, the keys and double clicks it reports, and a refresh that keeps what
// the user sees. Also the look of the file name field.
#include "tests/ui/UiTestSupport.h"

#include "platform/Volumes.h"
#include "ui/FileTreeView.h"
#include "ui/UIColorDefines.h"

#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>

using namespace PLOME_M;
using namespace uitest;

namespace {

void touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << qPrintable(path);
}

} // namespace

class FileTreeTest : public UiWidgetTest
{
protected:
    void SetUp() override
    {
        UiWidgetTest::SetUp();
        ASSERT_TRUE(files.isValid());
        root = files.path();
        for (const char* name : {"a.K3V", "b.k3v", "c.txt", ".hidden.K3V", "d.K3V.bak"})
            touch(root + "/" + name);
        ASSERT_TRUE(QDir(root).mkpath("sub.txt/deep"));
        ASSERT_TRUE(QDir(root).mkpath(".hiddendir"));
        touch(root + "/sub.txt/deep/e.K3V");
    }
    void TearDown() override
    {
        tree = nullptr;
        UiWidgetTest::TearDown();
        Volumes::setTopDirectoryPath(QString());
    }
    void makeTree()
    {
        tree = new FileTreeView(window.get());
        tree->setGeometry(10, 125, 620, 278);
        tree->show();
    }
    // The names listed in folder once the model has read it.
    // Waits for at least `rows` entries (the model lists on its own thread), then a little more.
    QStringList listed(const QString& folder, int rows = 1)
    {
        // Persistent: an index of the filter does not outlive a change of its layout.
        const QPersistentModelIndex index = tree->indexOfPath(folder);
        EXPECT_TRUE(index.isValid()) << qPrintable(folder);
        QAbstractItemModel* model = tree->model();
        model->fetchMore(index);
        pumpUntil([&] { return model->rowCount(index) >= rows; });
        pumpUntil([] { return false; }, 500);
        QStringList names;
        for (int row = 0; row < model->rowCount(index); ++row)
            names << tree->fileInfoAtIndex(model->index(row, 0, index)).fileName();
        names.sort();
        return names;
    }

    QTemporaryDir files;
    QString root;
    FileTreeView* tree = nullptr;
};

TEST_F(FileTreeTest, ListsFoldersAndPerformanceFilesOnly)
{
    makeTree();
    EXPECT_EQ(listed(root, 3), (QStringList{"a.K3V", "b.k3v", "sub.txt"}));
    EXPECT_EQ(tree->fileInfoAtIndex(tree->rootIndex()).filePath(), QString("/"));
    EXPECT_TRUE(tree->isColumnHidden(2));
}

// A top folder whose entry "Disk" links to the root of the volume holding the test's files.
TEST_F(FileTreeTest, PathOutsideTheTopFolderIsFoundThroughItsVolumeEntry)
{
    QTemporaryDir volumes;
    ASSERT_TRUE(volumes.isValid());
    const QString top = volumes.path() + "/Volumes";
    ASSERT_TRUE(QDir().mkpath(top));
    const QString volumeRoot = QStorageInfo(root).rootPath();
    ASSERT_TRUE(QFile::link(volumeRoot, top + "/Disk"));
    Volumes::setTopDirectoryPath(top);

    EXPECT_EQ(Volumes::volumeName(root + "/a.K3V"), QString("Disk"));
    QString inside = root;
    if (volumeRoot != "/")
        inside = root.mid(volumeRoot.size());
    const QString expected = top + "/Disk" + inside + "/a.K3V";
    EXPECT_EQ(Volumes::pathInTopDirectory(root + "/a.K3V"), expected);
    EXPECT_EQ(Volumes::pathInTopDirectory(top + "/Disk"), top + "/Disk") << "inside the top: unchanged";
    EXPECT_EQ(Volumes::pathInTopDirectory("relative/x"), QString("relative/x"));

    makeTree();
    EXPECT_EQ(tree->fileInfoAtIndex(tree->rootIndex()).filePath(), top);
    tree->updateSelection(root + "/a.K3V");
    ASSERT_TRUE(tree->currentIndex().isValid());
    EXPECT_EQ(tree->fileInfoAtIndex(tree->currentIndex()).filePath(), expected);
    EXPECT_EQ(listed(root, 3), (QStringList{"a.K3V", "b.k3v", "sub.txt"})) << "listed through the link";
}

TEST_F(FileTreeTest, SelectionOfUnknownPathKeepsTheCurrentItem)
{
    makeTree();
    tree->updateSelection(root + "/a.K3V");
    const QModelIndex current = tree->currentIndex();
    ASSERT_TRUE(current.isValid());
    tree->updateSelection(root + "/missing.K3V");
    EXPECT_EQ(tree->currentIndex(), current);
    EXPECT_FALSE(tree->fileInfoAtIndex(QModelIndex()).exists());
    EXPECT_TRUE(tree->fileInfoAtIndex(QModelIndex()).filePath().isEmpty());
}

TEST_F(FileTreeTest, ReturnAndEnterAreReportedAndEveryKeyIsAccepted)
{
    makeTree();
    tree->updateSelection(root + "/a.K3V");
    QSignalSpy spy(tree, &FileTreeView::enterKeyPressed);
    QTest::keyClick(tree, Qt::Key_Return);
    QTest::keyClick(tree, Qt::Key_Enter);
    EXPECT_EQ(spy.count(), 2);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    down.ignore();
    QApplication::sendEvent(tree, &down);
    EXPECT_TRUE(down.isAccepted());
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(FileTreeTest, DoubleClickFlagIsSetForTheLeftButtonOnly)
{
    makeTree();
    tree->updateSelection(root + "/a.K3V");
    // Rows the model reads later may push the item out of view: click it once all are in.
    listed(root, 3);
    tree->scrollTo(tree->currentIndex());
    const QRect item = tree->visualRect(tree->currentIndex());
    ASSERT_TRUE(tree->viewport()->rect().contains(item.center()));
    std::vector<bool> flags;
    QObject::connect(tree, &QAbstractItemView::doubleClicked, tree, [&] { flags.push_back(tree->leftDoubleClick); },
                     Qt::DirectConnection);
    QWindow* handle = windowHandleOf(tree);
    const QPoint at = tree->viewport()->mapTo(window.get(), item.center());
    QTest::mouseDClick(handle, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(handle, Qt::RightButton, Qt::NoModifier, at);
    EXPECT_EQ(flags, (std::vector<bool>{true, false}));
    EXPECT_FALSE(tree->leftDoubleClick);
}

TEST_F(FileTreeTest, FirstShowFillsTheTreeWidthWithTheVisibleColumns)
{
    makeTree();
    const int bar = tree->verticalScrollBar()->isVisible()
        ? tree->verticalScrollBar()->width()
        : tree->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, tree->verticalScrollBar());
    EXPECT_EQ(tree->columnWidth(1), 60);
    EXPECT_GE(tree->columnWidth(3), 130) << "the last column takes what is left";
    EXPECT_EQ(tree->columnWidth(0), 620 - 2 * tree->frameWidth() - bar - 190);
    EXPECT_LT(bar, 60) << "not the width of a bar that has not been laid out";
}

// Every row shows its date modified as year-month-day hours:minutes, and the longest text of
// that format fits the 130-pixel column whole in the tree's font, item margins included.
TEST_F(FileTreeTest, DateModifiedFitsItsColumnInOneFormat)
{
    makeTree();
    ASSERT_EQ(listed(root, 3).size(), 3);
    QAbstractItemModel* model = tree->model();
    const QModelIndex folder = tree->indexOfPath(root);
    for (int row = 0; row < model->rowCount(folder); ++row) {
        const QFileInfo info = tree->fileInfoAtIndex(model->index(row, 0, folder));
        EXPECT_EQ(model->index(row, 3, folder).data().toString(),
                  info.lastModified().toString(QStringLiteral("yyyy-MM-dd hh:mm")))
            << qPrintable(info.fileName());
    }

    // The widest digit in every place.
    const QFontMetrics metrics(tree->font());
    int widest = 0;
    for (char digit = '0'; digit <= '9'; ++digit) {
        QString text = QString::fromLatin1(ModifiedDateFormat);
        for (QChar& c : text) {
            if (c.isLetter())
                c = QLatin1Char(digit);
        }
        widest = std::max(widest, metrics.horizontalAdvance(text));
    }
    const int margin = tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1;
    EXPECT_EQ(tree->columnWidth(3), 130);
    EXPECT_LE(widest + 2 * margin, 130) << widest << " wide";
}

TEST_F(FileTreeTest, RefreshKeepsOpenFoldersCurrentItemAndScroll)
{
    for (int i = 0; i < 60; ++i)
        touch(QString("%1/f%2.K3V").arg(root).arg(i, 2, 10, QChar('0')));
    makeTree();
    listed(root, 63);
    // The folders on the way are listed on the model's thread: the tree opens them as they come.
    tree->updateSelection(root + "/sub.txt/deep/e.K3V");
    ASSERT_TRUE(pumpUntil([&] { return tree->isExpanded(tree->indexOfPath(root + "/sub.txt/deep")); }));
    tree->updateSelection(root + "/f30.K3V");
    pumpUntil([] { return false; }, 300);
    const int scroll = tree->verticalScrollBar()->value();
    ASSERT_GT(scroll, 0);
    FileSystemModel* before = tree->fileSystemModel();

    tree->refresh();
    EXPECT_NE(tree->fileSystemModel(), before);
    EXPECT_EQ(tree->fileInfoAtIndex(tree->rootIndex()).filePath(), QString("/"));
    EXPECT_TRUE(tree->isExpanded(tree->indexOfPath(root + "/sub.txt/deep")));
    EXPECT_EQ(tree->fileInfoAtIndex(tree->currentIndex()).filePath(), root + "/f30.K3V");
    EXPECT_TRUE(pumpUntil([&] { return tree->verticalScrollBar()->value() == scroll; }));

    // Hidden: the scroll positions come back on the next show.
    tree->hide();
    tree->refresh();
    tree->show();
    EXPECT_TRUE(pumpUntil([&] { return tree->verticalScrollBar()->value() == scroll; }));
}

TEST_F(FileTreeTest, FileNameFieldColours)
{
    auto* field = new FileNameLineEdit(window.get());
    field->setGeometry(101, 51, 405, 32);
    field->show();
    QApplication::processEvents();
    EXPECT_TRUE(sameColor(colorAt(field, QPoint(2, 2)), Color::FileNameLineEditBackground));
    EXPECT_EQ(field->palette().color(QPalette::Text), Color::FileNameLineEditText);
    EXPECT_EQ(field->focusPolicy(), Qt::ClickFocus);
    EXPECT_EQ(field->font().pixelSize(), 14);
}
