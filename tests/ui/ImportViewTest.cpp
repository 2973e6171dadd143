// The Import page against the emulated instrument: tiles for lists of several sizes, the
// offline state, sorting, scroll positions per kind, a press that exports while the busy
// cursor shows, the end of a transfer, the drag threshold, a page closed during its drag and
// another instance made during it; and the tile list with its scroll bar.
#include "tests/ui/ImportTestSupport.h"

#include "qtpatches/PluginMode.h"
#include "ui/ContentItemListView.h"
#include "ui/ContentItemWidget.h"
#include "ui/ContentSelector.h"
#include "ui/ImportView.h"
#include "ui/MessageView.h"
#include "ui/PlomeButton.h"
#include "ui/TextLabel.h"
#include "ui/UIColorDefines.h"

#include <QDrag>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QWheelEvent>

namespace uitest {
namespace {

using PLOME_M::driver::InstrumentSettings;

// Fixture for the page on the emulated instrument. The page's error reporter fills errors. Its
// drag runner fills drags, hotSpots and withSource. So a test can check each drag the page starts
// without running Qt's drag loop.
class ImportViewTest : public ImportDeviceTest
{
protected:
    // Replies wait a little, so that a press sees its busy cursor before the data comes.
    void delayReplies(unsigned int ms)
    {
        // The current settings are read and written back with only the delay changed, so values
        // set earlier, such as song numbers, are kept.
        InstrumentSettings s;
        ASSERT_TRUE(control->instrumentSettings(deviceId, s));
        s.replyDelayMs = ms;
        ASSERT_TRUE(control->setInstrumentSettings(deviceId, s));
    }

    // Order matters: the lists go to the instrument before the model is created, and the page
    // opens only once online. Showing the page asks for the song list, so the helper ends by
    // waiting for that many song entries.
    void startWith(int songs, int patterns = 2)
    {
        setContentLists(songs, patterns);
        create();
        ASSERT_TRUE(waitOnline());
        openPage();
        ASSERT_TRUE(waitList(SongContent, songs));
    }

    void openPage()
    {
        // No message box is passed here; the reporter set next collects every error text into
        // errors.
        page = new ImportView(window.get(), model.get(), nullptr);
        page->setErrorReporter([this](const QString& text) { errors.push_back(text); });
        // The runner stands in for QDrag::exec. It records the offered URLs, the hot spot and
        // whether the drag has a source, then answers dropAction as the drop's outcome.
        page->setDragRunner([this](QDrag* drag) {
            drags.push_back(drag->mimeData()->urls());
            hotSpots.push_back(drag->hotSpot());
            withSource.push_back(drag->source() != nullptr);
            // Read first: the page, and this runner with it, may go during the drag.
            const Qt::DropAction action = dropAction;
            // Lets a test delete the page or make another instance while the drag is running.
            if (duringDrag)
                duringDrag();
            delete drag; // the runner takes the drag, as QDrag::exec hands it to Qt
            return action;
        });
        page->show(); // asks for the song list
    }

    // Presses tile i, waits for its export, drags it out and lets go; answers the exported file.
    QString exportAndDrag(int i)
    {
        // The press goes to the window handle in window coordinates, so it reaches the tile
        // through the window's own hit testing.
        QWindow* handle = windowHandleOf(page);
        const QPoint at = windowPoint(page->songItem(i), QPoint(40, 20));
        QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, at);
        // If the export never finishes, the message shows the model's communication result.
        EXPECT_TRUE(pumpUntil([&] { return page->isDataReady(); })) << param(kCommunicationResult);
        const size_t before = drags.size();
        // A 30-pixel move is meant to be past the start-drag distance, so exactly one drag should
        // start.
        QTest::mouseMove(handle, at + QPoint(30, 0));
        EXPECT_EQ(drags.size(), before + 1);
        QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, at + QPoint(30, 0));
        // The path of the latest export. Tests compare it with the dropped URL and check whether
        // the file still exists.
        return model->lastSmfFilePath();
    }

    // Counts how many of the TileCount song tiles are visible; tiles past the end of the list are
    // expected to be hidden.
    int visibleSongs() const
    {
        int n = 0;
        for (int i = 0; i < ImportView::TileCount; ++i)
            n += page->songItem(i)->isVisible() ? 1 : 0;
        return n;
    }
    int visiblePatterns() const
    {
        int n = 0;
        for (int i = 0; i < ImportView::TileCount; ++i)
            n += page->patternItem(i)->isVisible() ? 1 : 0;
        return n;
    }
    // The background view carries every tile, so its width sets how far the list can scroll.
    int backgroundWidth() const { return page->contentItemListView()->backgroundView()->width(); }
    QScrollBar* bar() const { return page->contentItemListView()->horizontalScrollBar(); }
    // True only when the application-wide override cursor is the busy one; in a host's application
    // the page sets a cursor on itself instead.
    bool busyCursorShown() const
    {
        return QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::BusyCursor;
    }

    ImportView* page = nullptr;
    std::vector<QString> errors;
    // One entry per drag started, each the list of URLs it offered.
    std::vector<QList<QUrl>> drags;
    std::vector<QPoint> hotSpots;
    std::vector<bool> withSource;
    // Runs inside the runner, after the recording and before the drag is deleted.
    std::function<void()> duringDrag;
    // The outcome the runner reports; IgnoreAction stands for a refused or cancelled drop.
    Qt::DropAction dropAction = Qt::CopyAction;
};

// Expected background width for a given number of songs.
struct SongTable
{
    int songs;
    int backgroundWidth;
};

TEST_F(ImportViewTest, SongTilesForListsOfEachSize)
{
    // Song tiles are 255 wide, one column every 261 pixels, four per column, with 10-pixel
    // margins. Nine songs need three columns: 10 + 2·261 + 255 + 10 = 797. 128 songs need 32
    // columns: 10 + 31·261 + 255 + 10 = 8366. Five songs need only 536, so the expected 620 is a
    // lower bound on the width.
    for (const SongTable& c : {SongTable{5, 620}, SongTable{9, 797}, SongTable{128, 8366}}) {
        SCOPED_TRACE(c.songs);
        // Each round gets a fresh window, model and device. The device id is read again because
        // the reset makes the devices anew.
        window = makeHostWindow();
        model.reset();
        control->reset(true);
        deviceId = control->devices().front().id;
        startWith(c.songs);
        EXPECT_EQ(visibleSongs(), c.songs);
        EXPECT_EQ(visiblePatterns(), 0);
        for (int i = 0; i < c.songs; ++i)
            ASSERT_EQ(page->songItem(i)->text(), QString::asprintf("%03d: Song %03d", i + 1, i));
        // For tile i the column is i/4 and the row is i%4. With nine songs, tile 8 sits at column
        // 2, row 0: QRect(532, 10, 255, 53).
        EXPECT_EQ(page->songItem(c.songs - 1)->geometry(),
                  QRect(10 + 261 * ((c.songs - 1) / 4), 10 + 59 * ((c.songs - 1) % 4), 255, 53));
        EXPECT_EQ(backgroundWidth(), c.backgroundWidth);
        EXPECT_EQ(page->contentItemListView()->backgroundView()->height(), 250);
        EXPECT_TRUE(page->sortSelector()->isVisible());
        EXPECT_TRUE(page->contentSelector()->isVisible());
        EXPECT_TRUE(page->updateButton()->isVisible());
        EXPECT_TRUE(page->contentItemListView()->isScrollable());
        // The page is a child of the window that the next round replaces, so only the pointer is
        // dropped here.
        page = nullptr;
    }
}

TEST_F(ImportViewTest, PatternTilesAndScrollPositionPerKind)
{
    // 128 songs give the bar enough range for the value 500 used below.
    startWith(128, 9);
    bar()->setValue(500);
    // Button 1 of the content selector switches to patterns.
    clickAt(page->contentSelector()->button(1));
    EXPECT_EQ(page->updateButton()->text(), QStringLiteral("Update Pattern List"));
    ASSERT_TRUE(waitList(PatternContent, 9));
    EXPECT_EQ(visibleSongs(), 0);
    EXPECT_EQ(visiblePatterns(), 9);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(page->patternItem(i)->name(), QString::asprintf("%03d: Pattern %03d", i + 1, i));
        // Tile i expects a mask of 2 + i%7 low bits. Tile 0 gets 0b11 (two scenes), tile 5 gets
        // seven bits, and tile 7 wraps back to two.
        EXPECT_EQ(int(page->patternItem(i)->importableScenes()), (1 << (2 + i % 7)) - 1) << i;
    }
    // Pattern tiles are 112 tall, two to a column, so tile 8 starts column 4 and nine patterns
    // span five columns.
    EXPECT_EQ(page->patternItem(8)->geometry(), QRect(10 + 261 * 4, 10, 255, 112));
    EXPECT_EQ(backgroundWidth(), 10 + 261 * 4 + 255 + 10);
    // The first visit to patterns starts at 0, not at the songs' 500.
    EXPECT_EQ(bar()->value(), 0);
    bar()->setValue(100);

    clickAt(page->contentSelector()->button(0));
    EXPECT_EQ(page->updateButton()->text(), QStringLiteral("Update Song List"));
    ASSERT_TRUE(waitList(SongContent, 128));
    // Each kind keeps its own scroll position: songs come back at 500 and patterns at 100.
    EXPECT_EQ(bar()->value(), 500);
    clickAt(page->contentSelector()->button(1));
    ASSERT_TRUE(waitList(PatternContent, 9));
    EXPECT_EQ(bar()->value(), 100);
}

TEST_F(ImportViewTest, AListOfTheOtherKindIsNeverShownAsThisKind)
{
    startWith(5, 3);
    // The pattern list never comes: the songs stay in the model but are not pattern tiles.
    control->addInstrumentFault(deviceId, {PLOME_M::driver::InstrumentFaultKind::Mute,
                                           PLOME_M::driver::InstrumentRequest::PatternList});
    clickAt(page->contentSelector()->button(1));
    // A second request gets no reply either, so the model keeps the song list.
    page->updateContentList();
    EXPECT_EQ(model->contentListType(), SongContent);
    EXPECT_EQ(visiblePatterns(), 0);
    EXPECT_EQ(visibleSongs(), 0);
    // A press where pattern tile 0 would be starts nothing: no busy cursor and no pressed index.
    pressAt(page->patternItem(0), QPoint(20, 60));
    EXPECT_FALSE(busyCursorShown());
    EXPECT_EQ(page->pressedIndex(), -1);
    releaseAt(page->patternItem(0), QPoint(20, 60));
}

TEST_F(ImportViewTest, OfflineHidesTilesAndControls)
{
    startWith(9);
    control->removeDevice(deviceId);
    // The device's going is Offline at once, on the device-change thread: the page hears of it
    // through the notification posted to the main thread.
    ASSERT_TRUE(pumpUntil([&] {
        return model->connectionState() == Offline && !page->sortSelector()->isVisible();
    })) << int(model->connectionState());
    EXPECT_EQ(visibleSongs(), 0);
    EXPECT_FALSE(page->sortSelector()->isVisible());
    EXPECT_FALSE(page->contentSelector()->isVisible());
    EXPECT_FALSE(page->updateButton()->isVisible());
    EXPECT_FALSE(page->contentItemListView()->isScrollable());
    EXPECT_FALSE(bar()->isEnabled());
    // The background keeps the nine-song width of 797 after going offline.
    EXPECT_EQ(backgroundWidth(), 797);
    const int before = bar()->value();
    // One notch (angle delta -120) must leave the bar where it was, because the list is no longer
    // scrollable.
    QWheelEvent wheel(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(page->contentItemListView()->viewport(), &wheel);
    EXPECT_EQ(bar()->value(), before);
}

TEST_F(ImportViewTest, SortButtonsFlipAndSwitchOrders)
{
    startWith(5);
    // Starting from number-descending makes the first click on button 0 a switch of order rather
    // than a flip.
    model->setSortType(SortByNumberDescending);
    page->sortSelector()->updateButtons(model->sortType());
    struct Step
    {
        int button;
        SortType expected;
        const char* first;
    };
    // A click on the checked button flips its direction; a click on another button takes that
    // order's first direction. So button 2 after a date order gives number-ascending, even though
    // number-descending was the start. Date steps check no first tile.
    const Step steps[] = {
        {0, SortByNameAscending, "001: Song 000"},   {0, SortByNameDescending, "005: Song 004"},
        {1, SortByDateNewestFirst, nullptr},         {1, SortByDateOldestFirst, nullptr},
        {2, SortByNumberAscending, "001: Song 000"}, {2, SortByNumberDescending, "005: Song 004"},
        {0, SortByNameAscending, "001: Song 000"},
    };
    for (const Step& s : steps) {
        clickAt(page->sortSelector()->button(s.button), QPoint(48, 21));
        EXPECT_EQ(model->sortType(), s.expected);
        EXPECT_TRUE(page->sortSelector()->button(s.button)->isChecked());
        if (s.first) {
            EXPECT_EQ(page->songItem(0)->text(), QString::fromLatin1(s.first)) << int(s.expected);
        }
    }
}

TEST_F(ImportViewTest, PressOnASongExportsItUnderTheBusyCursor)
{
    startWith(5);
    // The 200 ms reply delay lets the busy cursor be seen before the data arrives.
    delayReplies(200);
    pressAt(page->songItem(2), QPoint(50, 20));
    EXPECT_TRUE(page->hasBusyCursor());
    EXPECT_TRUE(busyCursorShown());
    EXPECT_EQ(page->pressedIndex(), 2);
    ASSERT_TRUE(pumpUntil([&] { return page->isDataReady(); }));
    EXPECT_FALSE(page->hasBusyCursor());
    EXPECT_FALSE(busyCursorShown());
    EXPECT_TRUE(model->lastSmfFilePath().endsWith(QStringLiteral("/Song 002.mid"))) << qPrintable(model->lastSmfFilePath());
    // One press sends exactly one song request.
    EXPECT_EQ(activity().requests[int(PLOME_M::driver::InstrumentRequest::Song)], 1);

    // Below the drag distance nothing starts; at exactly the distance the file goes out.
    const int distance = QApplication::startDragDistance();
    QWindow* handle = windowHandleOf(page);
    const QPoint at = windowPoint(page->songItem(2), QPoint(50, 20));
    // The offsets sum to distance-1 here and to distance on the next move: no drag on the first, a
    // drag on the second.
    QTest::mouseMove(handle, at + QPoint(distance - 2, 1));
    EXPECT_TRUE(drags.empty());
    QTest::mouseMove(handle, at + QPoint(distance - 1, 1));
    ASSERT_EQ(drags.size(), 1u);
    ASSERT_EQ(drags[0].size(), 1);
    // The dropped URL names the exported file.
    EXPECT_EQ(QFileInfo(drags[0][0].toLocalFile()).canonicalFilePath(),
              QFileInfo(model->lastSmfFilePath()).canonicalFilePath());
    // The hot spot is the press point inside the tile.
    EXPECT_EQ(hotSpots[0], QPoint(50, 20));
    EXPECT_TRUE(withSource[0]) << "Qt refuses a drag without a source object";
    QFile file(drags[0][0].toLocalFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // A standard MIDI file begins with the "MThd" header chunk.
    EXPECT_EQ(file.read(4), QByteArray("MThd"));
    QTest::mouseMove(handle, at + QPoint(distance + 5, 1));
    EXPECT_EQ(drags.size(), 1u); // one drag per press
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, at + QPoint(distance + 5, 1));
    // The release clears the pressed tile.
    EXPECT_EQ(page->pressedIndex(), -1);
}

TEST_F(ImportViewTest, ATileNumberedAbove127EndsInAnErrorBoxAndExportsNothing)
{
    // The last four songs of an instrument that holds 130: numbers 126 to 129.
    setContentLists(4, 2);
    InstrumentSettings s;
    ASSERT_TRUE(control->instrumentSettings(deviceId, s));
    // Tiles 0 to 3 get numbers 126 to 129. Their labels add one, so tile 2's number 128 shows as
    // "129" and is above 127.
    s.songNumbers = {126, 127, 128, 129};
    ASSERT_TRUE(control->setInstrumentSettings(deviceId, s));
    create();
    ASSERT_TRUE(waitOnline());
    // With a message box passed to the page, the error appears in the box.
    auto* box = new MessageView(window.get());
    box->setGeometry(0, 0, 640, 480);
    page = new ImportView(window.get(), model.get(), box);
    page->show();
    ASSERT_TRUE(waitList(SongContent, 4));
    ASSERT_EQ(page->songItem(2)->text(), QStringLiteral("129: Song 002"));

    pressAt(page->songItem(2), QPoint(50, 20));
    ASSERT_TRUE(pumpUntil([&] { return box->isShown(); })) << "the press ended in nothing";
    EXPECT_EQ(box->textLabel()->text(), QStringLiteral("Song import error."));
    EXPECT_EQ(model->communicationState(), Idle);
    EXPECT_FALSE(page->isDataReady());
    EXPECT_FALSE(busyCursorShown());
    EXPECT_TRUE(model->lastSmfFilePath().isEmpty());
    // No song request is sent at all; the press is refused before any request.
    EXPECT_EQ(activity().requests[int(PLOME_M::driver::InstrumentRequest::Song)], 0);
    releaseAt(page->songItem(2), QPoint(50, 20));
}

TEST_F(ImportViewTest, PressOnAPatternSceneAsksForThatScene)
{
    startWith(3, 6);
    clickAt(page->contentSelector()->button(1));
    ASSERT_TRUE(waitList(PatternContent, 6));
    PatternItemWidget* tile = page->patternItem(5); // seven scenes, in the third column
    // The press below is given in tile coordinates, so it should hit the same scene at any scroll
    // position.
    bar()->setValue(300);
    // Outside the scene boxes: nothing.
    pressAt(tile, QPoint(100, 20));
    EXPECT_EQ(page->pressedIndex(), -1);
    EXPECT_FALSE(page->hasBusyCursor());
    releaseAt(tile, QPoint(100, 20));
    // Scene 3's box.
    delayReplies(200);
    // Five pixels inside the left edge of scene 3's box.
    const QPoint scene3(PatternItemWidget::sceneLeft(3) + 5, 80);
    pressAt(tile, scene3);
    EXPECT_EQ(int(tile->highlightedSceneIndex()), 3);
    EXPECT_TRUE(busyCursorShown());
    ASSERT_TRUE(pumpUntil([&] { return page->isDataReady(); })) << param(kCommunicationResult);
    EXPECT_FALSE(busyCursorShown());
    // The file name counts scenes from one: scene index 3 of pattern 005 gives "Pattern
    // 005-4.mid".
    EXPECT_TRUE(model->lastSmfFilePath().endsWith(QStringLiteral("/Pattern 005-4.mid")))
        << qPrintable(model->lastSmfFilePath());
    EXPECT_EQ(int(tile->highlightedSceneIndex()), 3);
    releaseAt(tile, scene3);
    // After the release the highlight is cleared, which reads as 255.
    EXPECT_EQ(int(tile->highlightedSceneIndex()), 255);
    // A press and release without a move starts no drag.
    EXPECT_TRUE(drags.empty());
}

TEST_F(ImportViewTest, MovesBeforeTheDataIsReadyDoNotDragButALaterOneDoes)
{
    startWith(5);
    delayReplies(300);
    QWindow* handle = windowHandleOf(page);
    const QPoint at = windowPoint(page->songItem(0), QPoint(40, 20));
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, at);
    // This move is past the drag distance but comes before the data is ready, so no drag starts.
    QTest::mouseMove(handle, at + QPoint(30, 0));
    EXPECT_FALSE(page->isDataReady());
    EXPECT_TRUE(drags.empty());
    ASSERT_TRUE(pumpUntil([&] { return page->isDataReady(); }));
    // The first move after the data is ready starts the drag. It uses 31 rather than 30 so that it
    // is a real move.
    QTest::mouseMove(handle, at + QPoint(31, 0));
    EXPECT_EQ(drags.size(), 1u);
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, at + QPoint(31, 0));
}

TEST_F(ImportViewTest, InAHostsApplicationTheBusyCursorIsThePagesOwn)
{
    // The host's override cursors, and their stack, stay the host's.
    PLOME_M::PluginMode::setOwnApplication(false);
    startWith(5);
    delayReplies(200);
    pressAt(page->songItem(2), QPoint(50, 20));
    EXPECT_TRUE(page->hasBusyCursor());
    // No override cursor is pushed; the busy cursor is set on the page itself.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(page->testAttribute(Qt::WA_SetCursor));
    EXPECT_EQ(page->cursor().shape(), Qt::BusyCursor);
    EXPECT_TRUE(pumpUntil([&] { return page->isDataReady(); }));
    EXPECT_FALSE(page->hasBusyCursor());
    EXPECT_FALSE(page->testAttribute(Qt::WA_SetCursor));
    // Restores own-application mode for the tests that follow.
    PLOME_M::PluginMode::setOwnApplication(true);
}

TEST_F(ImportViewTest, PageClosedDuringItsDragRestoresTheCursor)
{
    startWith(5);
    QWindow* handle = windowHandleOf(page);
    const QPoint at = windowPoint(page->songItem(1), QPoint(40, 20));
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_TRUE(pumpUntil([&] { return page->isDataReady(); }));
    // The busy cursor of a second request that is still running when the editor closes.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    // The page is deleted inside its own drag; this is the case the runner's early read of
    // dropAction is for.
    duringDrag = [this] {
        delete page;
        page = nullptr;
    };
    QTest::mouseMove(handle, at + QPoint(30, 0));
    EXPECT_EQ(drags.size(), 1u);
    EXPECT_EQ(page, nullptr);
    // Popping the test's own busy cursor leaves the stack empty, so the closed page left no
    // override of its own.
    QApplication::restoreOverrideCursor();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, at + QPoint(30, 0));
}

TEST_F(ImportViewTest, AFileADropTookOutlivesExportsAndTheModelRefusedOnesGo)
{
    startWith(5);
    // Answers an empty array when the file cannot be opened.
    const auto contentsOf = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    dropAction = Qt::IgnoreAction; // refused, or cancelled
    const QString refused = exportAndDrag(1);
    ASSERT_TRUE(refused.endsWith(QStringLiteral("/Song 001.mid"))) << qPrintable(refused);
    // The refused drag's file still exists until the next export.
    EXPECT_TRUE(QFileInfo::exists(refused));

    dropAction = Qt::CopyAction;
    const QString taken = exportAndDrag(2);
    // The next export deletes the file whose drag was refused.
    EXPECT_FALSE(QFileInfo::exists(refused)) << "a refused drag's file stays after the next export";
    const QByteArray bytes = contentsOf(taken);
    ASSERT_TRUE(bytes.startsWith("MThd"));

    // The same song again gets a name of its own.
    dropAction = Qt::IgnoreAction;
    const QString again = exportAndDrag(2);
    // "Song 002.mid" still exists from the taken drag, so exporting the same song again gets the
    // _0 suffix.
    EXPECT_TRUE(again.endsWith(QStringLiteral("/Song 002_0.mid"))) << qPrintable(again);
    EXPECT_EQ(contentsOf(taken), bytes);

    // The editor and the model go, a new model is made on the same folder.
    delete page;
    page = nullptr;
    // When the model goes, the taken file survives and the refused "again" file is deleted.
    model.reset();
    EXPECT_EQ(contentsOf(taken), bytes);
    EXPECT_FALSE(QFileInfo::exists(again));
    create();
    ASSERT_TRUE(waitOnline());
    EXPECT_EQ(contentsOf(taken), bytes);
    openPage();
    ASSERT_TRUE(waitList(SongContent, 5));
    // In the new model the name is again _0: the taken file holds the plain name, and the _0 file
    // was deleted.
    EXPECT_TRUE(exportAndDrag(2).endsWith(QStringLiteral("/Song 002_0.mid"))) << qPrintable(model->lastSmfFilePath());
    EXPECT_EQ(contentsOf(taken), bytes);
}

TEST_F(ImportViewTest, AnotherInstanceMadeDuringTheDragLeavesItsFile)
{
    startWith(5);
    struct Drag
    {
        Qt::DropAction action;
        QString offered;
        bool thereAfterTheInstance = false;
    };
    // Two drags: song 1 is taken, song 2 is refused.
    Drag taken{Qt::CopyAction, {}}, refused{Qt::IgnoreAction, {}};
    for (Drag* d : {&taken, &refused}) {
        dropAction = d->action;
        // During each drag another instance is made and initialized in its own scope, then
        // destroyed. After that, the offered file must still exist.
        duringDrag = [this, d] {
            d->offered = drags.back().front().toLocalFile();
            {
                ModelMemAPI other(&host);
                other.initialize();
            }
            d->thereAfterTheInstance = QFileInfo::exists(d->offered);
        };
        // The exported path is exactly the URL that was offered to the drop.
        EXPECT_EQ(exportAndDrag(d == &taken ? 1 : 2), d->offered);
        EXPECT_TRUE(d->thereAfterTheInstance) << d->action;
    }
    duringDrag = nullptr;
    // The page's own next export deletes only the file whose drag went nowhere.
    EXPECT_TRUE(QFileInfo::exists(refused.offered));
    exportAndDrag(3);
    EXPECT_TRUE(QFileInfo::exists(taken.offered));
    EXPECT_FALSE(QFileInfo::exists(refused.offered));
}

TEST_F(ImportViewTest, PageDeletedWhileItsExportRunsRestoresTheCursor)
{
    startWith(5);
    delayReplies(300);
    // With a 300 ms delay, the export is still running when the page is deleted.
    pressAt(page->songItem(0), QPoint(40, 20));
    ASSERT_TRUE(page->hasBusyCursor());
    ASSERT_TRUE(busyCursorShown());
    delete page;
    page = nullptr;
    // Deleting the page removes the override cursor it pushed.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The export ends without the page, and sets no cursor again.
    ASSERT_TRUE(pumpUntil([&] { return model->communicationState() == Idle; }));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The release goes to the window, since the page is gone, to end the press.
    QTest::mouseRelease(windowHandleOf(window.get()), Qt::LeftButton, Qt::NoModifier, QPoint(60, 40));
}

// ---- end of a transfer, without a device -----------------------------------------

class ImportEndTest : public UiModelTest
{
};

// One row of the table: the state at the end, the result, and the expected data-ready flag,
// pending list request and reported error.
struct EndCase
{
    CommunicationState state;
    int result;
    bool dataReady;
    bool pending;
    bool error;
};

TEST_F(ImportEndTest, CommunicationEndedTable)
{
    // A result code ORed with this flag marks a failure.
    const int Fail = ResultFailureFlag;
    // Only song or pattern data with Success makes data ready. A ContentConversionError on song
    // data leaves a list request pending. Import errors without the flag report an error text;
    // with the flag they report nothing.
    const EndCase cases[] = {
        {Idle, Success, false, false, false},
        {ReceivingPerformance, Success, false, false, false},
        {ReceivingSongList, Success, false, false, false},
        {ReceivingSongData, Success, true, false, false},
        {ReceivingPatternData, Success, true, false, false},
        {ReceivingSongList, ContentConversionError, false, false, false},
        {ReceivingSongData, ContentConversionError, false, true, false},
        {ReceivingPatternList, PatternImportError, false, false, true},
        {ReceivingSongData, SongImportError, false, false, true},
        {ReceivingSongData, Fail | TimeOutError, false, false, false},
        {ReceivingSongData, Fail | SongImportError, false, false, false},
        {ReceivingPatternList, Fail | TimeOutError, false, false, false},
    };
    create();
    for (const EndCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "state " << int(c.state) << " result " << c.result);
        std::vector<QString> errors;
        // A new page for each row, so no flag carries over from the previous row.
        ImportView page(window.get(), model.get(), nullptr);
        page.setErrorReporter([&](const QString& t) { errors.push_back(t); });
        model->setIntCurrent(kCommunicationState, c.state, false);
        // communicationEnded is called through the ModelMemAPIAssistant base reference.
        static_cast<ModelMemAPIAssistant&>(page).communicationEnded(static_cast<CommunicationResult>(c.result));
        EXPECT_EQ(page.isDataReady(), c.dataReady);
        EXPECT_EQ(page.isListRequestPending(), c.pending);
        EXPECT_EQ(!errors.empty(), c.error);
        if (c.error) {
            EXPECT_EQ(errors[0], QString::fromUtf8(c.result == SongImportError ? "Song import error." : "Pattern import error."));
        }
        // Resets the state so the next row starts from Idle.
        model->setIntCurrent(kCommunicationState, Idle, false);
    }
}

TEST_F(ImportEndTest, ImportErrorsGoToTheMessageBox)
{
    create();
    auto* box = new MessageView(window.get());
    box->setGeometry(0, 0, 640, 480);
    ImportView page(window.get(), model.get(), box);
    // A SongImportError that ends a song-list transfer still puts up the box.
    model->setIntCurrent(kCommunicationState, ReceivingSongList, false);
    static_cast<ModelMemAPIAssistant&>(page).communicationEnded(SongImportError);
    EXPECT_TRUE(box->isVisible());
    model->setIntCurrent(kCommunicationState, Idle, false);
}

// ---- tile list and scroll bar -------------------------------------------------------

class TileListTest : public UiWidgetTest
{
protected:
    void SetUp() override
    {
        UiWidgetTest::SetUp();
        // The bar height is passed here; the next test reads it back as 18.
        list = new ContentItemListView(window.get(), 18);
        list->setGeometry(10, 10, 620, 268);
        list->show();
        // A 2000-wide background in a 620-wide list gives a scroll range of 2000 − 620 = 1380.
        list->backgroundView()->resize(2000, 250);
        QApplication::processEvents();
    }
    HorizontalScrollBar* bar() const { return list->scrollBar(); }
    ContentItemListView* list = nullptr;
};

TEST_F(TileListTest, GeometryOfBarButtonsAndKnob)
{
    EXPECT_EQ(bar()->height(), 18);
    EXPECT_EQ(bar()->width(), 620);
    // Two 28-wide arrow buttons at the ends leave a track from 28 to 592, 564 pixels long.
    EXPECT_EQ(bar()->leftButton()->geometry(), QRect(0, 0, 28, 18));
    EXPECT_EQ(bar()->rightButton()->geometry(), QRect(592, 0, 28, 18));
    const int range = bar()->maximum() - bar()->minimum();
    ASSERT_EQ(range, 2000 - 620);
    const qreal track = 592 - 28;
    // The knob takes pageStep/(range + pageStep) of the track. With a page step of p, that is
    // p/(1380 + p) of 564 pixels.
    const qreal knob = qreal(bar()->pageStep()) / (range + bar()->pageStep()) * track;
    struct KnobCase
    {
        int value;
        qreal x;
    };
    // The knob sits at 28 at value 0, at 592 − knob at the maximum, and halfway along the free
    // track at half range.
    for (const KnobCase& c : {KnobCase{0, 28}, KnobCase{range / 2, 28 + (track - knob) / 2},
                              KnobCase{range, 592 - knob}}) {
        bar()->setValue(c.value);
        const QRectF r = bar()->knobRect();
        EXPECT_NEAR(r.x(), c.x, 1e-9) << c.value;
        EXPECT_NEAR(r.width(), knob, 1e-9);
        EXPECT_EQ(r.y(), 3);
        EXPECT_EQ(r.height(), 12);
        QStyleOptionSlider option;
        // One pixel left of the knob pages back, one pixel right of it pages on, and its middle
        // grabs the knob.
        EXPECT_EQ(bar()->pressedSubControl(&option, QPoint(int(r.x()) - 1, 9)), QStyle::SC_ScrollBarSubPage);
        EXPECT_EQ(bar()->pressedSubControl(&option, QPoint(int(r.x() + r.width()) + 1, 9)),
                  QStyle::SC_ScrollBarAddPage);
        EXPECT_EQ(bar()->pressedSubControl(&option, QPoint(int(r.x() + r.width() / 2), 9)), QStyle::SC_ScrollBarSlider);
    }
    // The knob's colour is drawn, the arrows are drawn.
    bar()->setValue(0);
    QApplication::processEvents();
    EXPECT_TRUE(sameColor(colorAt(bar(), QPoint(28 + int(knob / 2), 9)), Color::ScrollBar, 4));
    EXPECT_TRUE(sameColor(colorAt(bar(), QPoint(28 + int(knob / 2), 1)), Color::ScrollBarBackground, 4));
    EXPECT_TRUE(sameColor(colorAt(bar()->leftButton(), QPoint(14, 9)), Color::ScrollBarButton, 30));

    // Nothing to scroll: no knob, every press drags.
    list->backgroundView()->resize(list->viewport()->width(), 250);
    QApplication::processEvents();
    EXPECT_EQ(bar()->maximum(), 0);
    EXPECT_EQ(bar()->knobRect().width(), 0);
    QStyleOptionSlider option;
    EXPECT_EQ(bar()->pressedSubControl(&option, QPoint(300, 9)), QStyle::SC_ScrollBarSlider);
}

TEST_F(TileListTest, ButtonsPageAndPressesBesideTheKnobPage)
{
    bar()->setValue(0);
    // At 0 the left button stays at 0; the right button adds one page step.
    clickAt(bar()->leftButton());
    EXPECT_EQ(bar()->value(), 0);
    clickAt(bar()->rightButton());
    EXPECT_EQ(bar()->value(), bar()->pageStep());
    clickAt(bar()->leftButton());
    EXPECT_EQ(bar()->value(), 0);
    // A press right of the knob pages on, through the window and the bar's own hit test.
    clickAt(bar(), QPoint(580, 9));
    EXPECT_EQ(bar()->value(), bar()->pageStep());
}

struct WheelCase
{
    QPoint pixel;
    QPoint angle;
    int step;
};

TEST_F(TileListTest, WheelDeltas)
{
    // Pixel deltas pass y through only when the vertical part is larger: (2,-10) gives -10, while
    // (10,2) and (3,3) give 0. Angle deltas give minus half the vertical angle, truncated: -120
    // gives 60, -3 gives 1, 1 gives 0. A mostly horizontal angle gives 0.
    const WheelCase cases[] = {
        {{2, -10}, {}, -10}, {{10, 2}, {}, 0}, {{0, 0}, {0, 120}, -60}, {{0, 0}, {0, -120}, 60},
        {{0, 0}, {0, 1}, 0}, {{0, 0}, {0, -3}, 1}, {{0, 0}, {120, 10}, 0}, {{0, 0}, {0, 0}, 0},
        {{3, 3}, {}, 0},
    };
    for (const WheelCase& c : cases)
        EXPECT_EQ(ContentItemListView::wheelStep(c.pixel, c.angle), c.step)
            << c.pixel.x() << "," << c.pixel.y() << " / " << c.angle.x() << "," << c.angle.y();

    // Through the list: one notch towards the user moves the view 60 pixels right.
    bar()->setValue(100);
    QWheelEvent wheel(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(list->viewport(), &wheel);
    // 100 + 60 = 160.
    EXPECT_EQ(bar()->value(), 160);
    list->setScrollable(false);
    QApplication::sendEvent(list->viewport(), &wheel);
    // Once the list is not scrollable, the same notch is ignored.
    EXPECT_EQ(bar()->value(), 160);
}

} // namespace
} // namespace uitest
