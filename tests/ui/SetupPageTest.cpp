// The device selector and the Setup page: list handling, what choosing a row emits by mouse and
// by keyboard, the focus hand-back, the page's display texts and error label, and device changes
// reported by the emulated driver while the popup is open.
#include "tests/ui/UiTestSupport.h"

#include "ui/DeviceSelector.h"
#include "ui/SettingsView.h"
#include "ui/TextLabel.h"
#include "ui/UIColorDefines.h"
#include "ui/UITextDefines.h"

#include <QLineEdit>
#include <QSignalSpy>

using namespace PLOME_M;
using namespace uitest;

namespace {

// A page-sized parent at (0, 41) with the selector where the Setup page has it.
struct SelectorRig
{
    // The parent sits at y 41 with the selector inside it. The line edit takes focus first, so the
    // tests can check that focus returns to it after the popup closes. The window owns all three
    // widgets.
    explicit SelectorRig(QWidget* window)
    {
        page = new QWidget(window);
        page->setGeometry(0, 41, 640, 374);
        selector = new DeviceSelector(page, window);
        selector->setGeometry(148, 82, 344, 32);
        other = new QLineEdit(window);
        other->setGeometry(10, 440, 100, 24);
        page->show();
        other->show();
        other->setFocus(Qt::OtherFocusReason);
    }
    QWidget* page;
    DeviceSelector* selector;
    QLineEdit* other;
};

// Centre of a row's visual rectangle in list coordinates, used as a click target.
QPoint rowCentre(DeviceListWidget* list, int row)
{
    return list->visualItemRect(list->item(row)).center();
}

} // namespace

class DeviceSelectorTest : public UiWidgetTest
{
};

// An empty list disables the selector. Emptying a filled list keeps the previous index, while an
// index past the end of a non-empty list yields -1.
TEST_F(DeviceSelectorTest, EmptyListDisablesAndIndexOutOfRangeShowsNoText)
{
    SelectorRig rig(window.get());
    rig.selector->setListItems({}, 0);
    EXPECT_FALSE(rig.selector->isEnabled());
    EXPECT_EQ(rig.selector->selectedIndex(), -1);

    rig.selector->setListItems({"No Assign", "ZELK/ZELK+"}, 1);
    EXPECT_TRUE(rig.selector->isEnabled());
    EXPECT_EQ(rig.selector->selectedIndex(), 1);
    rig.selector->setListItems({}, 0);
    EXPECT_FALSE(rig.selector->isEnabled());
    EXPECT_EQ(rig.selector->selectedIndex(), 1) << "an empty list keeps the index";

    rig.selector->setListItems({"No Assign", "ZELK/ZELK+"}, 2);
    EXPECT_EQ(rig.selector->selectedIndex(), -1);
    QApplication::processEvents();
    const QImage box = grabWidget(rig.selector);
    // Frame and arrow box are painted, the text area holds nothing but the background.
    EXPECT_TRUE(sameColor(box.pixelColor(1, 1), Color::DeviceListBackground));
    EXPECT_TRUE(sameColor(box.pixelColor(320, 7), Color::DeviceListIconBackground));
    EXPECT_EQ(countOtherThan(box, QRect(12, 6, 292, 20), Color::DeviceListBackground), 0);

    rig.selector->setListItems({"No Assign", "ZELK/ZELK+"}, 1);
    QApplication::processEvents();
    EXPECT_GT(countOtherThan(grabWidget(rig.selector), QRect(12, 6, 292, 20), Color::DeviceListBackground), 0)
        << "the selected name is drawn";
}

TEST_F(DeviceSelectorTest, ListGrowsByRowsUpToTheLimit)
{
    SelectorRig rig(window.get());
    rig.selector->setListItems({"a", "b"}, 0);
    DeviceListWidget* list = rig.selector->listWidget();
    // Each row takes its item height plus one, so two rows of height 20 give 42. The width matches
    // the selector's 344.
    const int h = list->visualItemRect(list->item(0)).height();
    ASSERT_GE(h, 2);
    EXPECT_EQ(list->height(), 2 * (h + 1));
    EXPECT_EQ(list->width(), 344);
    QStringList many;
    for (int i = 0; i < 40; ++i)
        many << QString("dev %1").arg(i);
    rig.selector->setListItems(many, 0);
    // Forty rows are capped by the space below the selector. For h = 20 this is 374 - 82 - 32 - 20
    // - 1 = 239.
    EXPECT_EQ(list->height(), 374 - 82 - 32 - h - 1);
}

// Same or other row, with and without alwaysEmitSelection, chosen by click or by Return.
TEST_F(DeviceSelectorTest, EmissionTableByClickAndByReturn)
{
    struct Case
    {
        int row;
        bool always;
        bool byKey;
        bool emits;
    };
    // Row 1 is the current selection. Re-choosing it emits only with alwaysEmitSelection, while
    // row 2 always emits. By keyboard, Down moves from 1 to 2 before Return, and Return alone
    // takes row 1.
    const Case cases[] = {
        {1, false, false, false}, {2, false, false, true}, {1, true, false, true}, {2, true, false, true},
        {1, false, true, false},  {2, false, true, true},  {1, true, true, true},  {2, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << " always " << c.always << " key " << c.byKey);
        // A fresh rig for each case, so no selection, flag or focus carries over between rows.
        SelectorRig rig(window.get());
        rig.selector->setListItems({"No Assign", "ZELK/ZELK+", "Other"}, 1);
        rig.selector->alwaysEmitSelection = c.always;
        QSignalSpy spy(rig.selector, &DeviceSelector::selectionChanged);

        clickAt(rig.selector);
        ASSERT_TRUE(rig.selector->isPopupVisible());
        DeviceListWidget* list = rig.selector->listWidget();
        // The popup opens directly under the selector in window coordinates: x 148 and y 41 + 82 +
        // 32 = 155.
        EXPECT_EQ(list->geometry().topLeft(), QPoint(148, 41 + 82 + 32));
        EXPECT_EQ(QApplication::focusWidget(), list);
        if (c.byKey) {
            if (c.row == 2)
                QTest::keyClick(list, Qt::Key_Down);
            QTest::keyClick(list, Qt::Key_Return);
        } else {
            clickAt(list, rowCentre(list, c.row));
        }
        EXPECT_FALSE(rig.selector->isPopupVisible());
        EXPECT_EQ(rig.selector->selectedIndex(), c.row);
        ASSERT_EQ(spy.count(), c.emits ? 1 : 0);
        if (c.emits) {
            // The signal's argument is the chosen row.
            EXPECT_EQ(spy.front().front().toInt(), c.row);
        }
        EXPECT_EQ(QApplication::focusWidget(), rig.other) << "focus goes back";
        // The layer is taken before the page is deleted and then deleted along with it, so no
        // popup from this case stays in the window for the next one.
        DeviceListBackgroundView* layer = rig.selector->popupLayer();
        delete rig.page;
        delete rig.other;
        delete layer;
    }
}

TEST_F(DeviceSelectorTest, EscapeOutsideClickAndRightClickKeepTheSelection)
{
    SelectorRig rig(window.get());
    rig.selector->setListItems({"No Assign", "ZELK/ZELK+", "Other"}, 1);
    QSignalSpy spy(rig.selector, &DeviceSelector::selectionChanged);

    clickAt(rig.selector, QPoint(-1, -1), Qt::RightButton);
    EXPECT_FALSE(rig.selector->isPopupVisible()) << "a right click does not open";

    clickAt(rig.selector);
    ASSERT_TRUE(rig.selector->isPopupVisible());
    // Down moves the highlight, but Escape discards it: the index stays 1 and focus goes back.
    QTest::keyClick(rig.selector->listWidget(), Qt::Key_Down);
    QTest::keyClick(rig.selector->listWidget(), Qt::Key_Escape);
    EXPECT_FALSE(rig.selector->isPopupVisible());
    EXPECT_EQ(rig.selector->selectedIndex(), 1);
    EXPECT_EQ(QApplication::focusWidget(), rig.other);

    clickAt(rig.selector);
    ASSERT_TRUE(rig.selector->isPopupVisible());
    // A click on the page away from the list closes the popup without choosing. The spy then
    // confirms that none of the three closings emitted.
    clickAt(rig.page, QPoint(20, 20));
    EXPECT_FALSE(rig.selector->isPopupVisible()) << "a click outside the list closes";
    EXPECT_EQ(rig.selector->selectedIndex(), 1);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(QApplication::focusWidget(), rig.other);
}

TEST_F(DeviceSelectorTest, ReturnWithoutSelectedRowKeepsThePopupOpen)
{
    SelectorRig rig(window.get());
    rig.selector->setListItems({"No Assign", "ZELK/ZELK+"}, 0);
    clickAt(rig.selector);
    ASSERT_TRUE(rig.selector->isPopupVisible());
    // With no selected row, Return has nothing to take and the popup stays open.
    rig.selector->listWidget()->clearSelection();
    QTest::keyClick(rig.selector->listWidget(), Qt::Key_Return);
    EXPECT_TRUE(rig.selector->isPopupVisible());
}

TEST_F(DeviceSelectorTest, FocusHandBackSurvivesTheFocusWidgetGoing)
{
    SelectorRig rig(window.get());
    rig.selector->setListItems({"No Assign", "ZELK/ZELK+"}, 0);
    clickAt(rig.selector);
    ASSERT_TRUE(rig.selector->isPopupVisible());
    // The widget that should get focus back is deleted while the popup is open. Closing must still
    // complete, with the popup hidden.
    delete rig.other;
    QTest::keyClick(rig.selector->listWidget(), Qt::Key_Escape);
    EXPECT_FALSE(rig.selector->isPopupVisible());
}

// ---- Setup page --------------------------------------------------------------

TEST(SetupPageDisplay, DisplayTable)
{
    // Only the exact report "ZELK" becomes "ZELK/ZELK+". A lowercase name, a trailing space or
    // "ZELK+" pass through unchanged. A mixed list is mapped element by element in order.
    const struct
    {
        const char* reported;
        const char* shown;
    } table[] = {{"ZELK", "ZELK/ZELK+"}, {"zelk", "zelk"}, {"ZELK ", "ZELK "}, {"No Assign", "No Assign"},
                 {"ZELK+", "ZELK+"}};
    for (const auto& row : table)
        EXPECT_EQ(SettingsView::displayDeviceList({row.reported}), QStringList{row.shown}) << row.reported;
    EXPECT_EQ(SettingsView::displayDeviceList({"No Assign", "ZELK", "zelk"}),
              (QStringList{"No Assign", "ZELK/ZELK+", "zelk"}));
}

class SetupPageTest : public UiModelTest
{
protected:
    // The page is placed at y 41 as in the editor, and events are processed so its show handling
    // has run before checks.
    void makePage()
    {
        create();
        page = new SettingsView(window.get(), model.get(), nullptr, window.get());
        page->move(0, 41);
        page->show();
        QApplication::processEvents();
    }
    SettingsView* page = nullptr;
};

TEST_F(SetupPageTest, ErrorLabelPerStateAndResult)
{
    makePage();
    // The label shows only in Not Ready. A no-reply result with the failure flag still gives the
    // time-out text, and Ready gives a visible but empty label. Online and Offline keep it hidden.
    const struct
    {
        int state;
        int result;
        bool shown;
        const char* text;
    } table[] = {
        {NotReady, Busy, true, "Busy"},
        {NotReady, FirmwareVersionError, true, "Firmware version error."},
        {NotReady, NoReplyError | ResultFailureFlag, true, "Time out error."},
        {NotReady, PortOpenError, true, "Port open error."},
        {NotReady, Ready, true, ""},
        {Online, Busy, false, nullptr},
        {Offline, PortOpenError, false, nullptr},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(testing::Message() << "state " << row.state << " result " << row.result);
        // Each row starts Offline with the result already set, so only the state change that
        // follows decides whether the label shows.
        model->setIntCurrent(kConnectionState, Offline, true);
        model->setIntCurrent(kStatusMessageResult, row.result, true);
        EXPECT_FALSE(page->errorLabel()->isVisible()) << "a result alone shows nothing while offline";
        model->setIntCurrent(kConnectionState, row.state, true);
        EXPECT_EQ(page->errorLabel()->isVisible(), row.shown);
        if (row.text) {
            EXPECT_EQ(page->errorLabel()->text(), QString::fromUtf8(row.text));
        }
        // alwaysEmitSelection is on whenever the state is not Online, so re-picking the same row
        // emits while offline or not ready.
        EXPECT_EQ(page->deviceSelector()->alwaysEmitSelection, row.state != Online);
    }
    // A result change while not ready shows at once.
    model->setIntCurrent(kConnectionState, NotReady, true);
    model->setIntCurrent(kStatusMessageResult, Busy, true);
    EXPECT_EQ(page->errorLabel()->text(), QString("Busy"));
}

TEST_F(SetupPageTest, NoDeviceListsTheNoAssignEntryAndPicksItAgain)
{
    makePage();
    DeviceSelector* selector = page->deviceSelector();
    DeviceListWidget* list = selector->listWidget();
    // With no device the list holds only the "No Assign" row, the firmware text is empty and focus
    // rests on the firmware label.
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), QString("No Assign"));
    EXPECT_EQ(page->firmwareVersionLabel()->text(), QString());
    EXPECT_EQ(QApplication::focusWidget(), page->firmwareVersionLabel());

    Recorder recorder;
    model->registerModelMemAPIAssistant(&recorder);
    const int before = model->deviceAtIndex();
    clickAt(selector);
    ASSERT_TRUE(selector->isPopupVisible());
    clickAt(list, rowCentre(list, 0));
    EXPECT_FALSE(selector->isPopupVisible());
    // Re-picking the already selected row still emits, because the page is not online, so exactly
    // one device-index call reaches the model.
    EXPECT_EQ(recorder.count("deviceIndex"), 1) << "picked again while not online (index was " << before << ")";
    EXPECT_EQ(QApplication::focusWidget(), page->firmwareVersionLabel());
    model->unregisterModelMemAPIAssistant(&recorder);
}

class SetupPageDeviceTest : public UiDeviceTest
{
protected:
    // The model online with "ZELK" and the Setup page shown where the editor has it.
    SettingsView* showPageOnline()
    {
        // The page is built only after the model is online, so it starts from the online list. The
        // caller deletes the returned page.
        create();
        EXPECT_TRUE(waitOnline());
        auto* page = new SettingsView(window.get(), model.get(), nullptr, window.get());
        page->move(0, 41);
        page->show();
        QApplication::processEvents();
        return page;
    }
};

TEST_F(SetupPageDeviceTest, HotPlugWhileThePopupIsOpenClosesItAndUpdatesTheList)
{
    SettingsView* page = showPageOnline();
    DeviceSelector* selector = page->deviceSelector();
    // Online with one device: "No Assign" plus the device shown as "ZELK/ZELK+", selected, and
    // with alwaysEmitSelection off.
    ASSERT_EQ(selector->listWidget()->count(), 2);
    EXPECT_EQ(selector->listWidget()->item(1)->text(), QString("ZELK/ZELK+"));
    EXPECT_EQ(selector->selectedIndex(), 1);
    EXPECT_FALSE(selector->alwaysEmitSelection);
    // Waiting for the firmware text keeps the initial fill from mixing with the changes that
    // follow.
    ASSERT_TRUE(pumpUntil([&] { return !page->firmwareVersionLabel()->text().isEmpty(); }));

    clickAt(selector);
    ASSERT_TRUE(selector->isPopupVisible());
    const int added = control->addDevice(0x2B1C, 0x0414, u"ZELK+", 1);
    ASSERT_GE(added, 0);
    // The driver's report rebuilds the list to three rows, closes the open popup and keeps the
    // selection on row 1.
    EXPECT_TRUE(pumpUntil([&] { return selector->listWidget()->count() == 3; }));
    EXPECT_FALSE(selector->isPopupVisible()) << "a device change closes the popup";
    EXPECT_EQ(selector->listWidget()->item(2)->text(), QString("ZELK+"));
    EXPECT_EQ(selector->selectedIndex(), 1);

    // Removed while the page is hidden: the next show lists what the model lists.
    page->hide();
    // The removal happens while the page is hidden; on the next show the list is rebuilt from the
    // model's two entries.
    ASSERT_TRUE(control->removeDevice(added));
    EXPECT_TRUE(pumpUntil([&] { return model->deviceList().size() == 2; }));
    page->show();
    QApplication::processEvents();
    EXPECT_EQ(selector->listWidget()->count(), 2);
    // Let the driver's late change reports for the removal arrive (each closes the popup).
    control->waitIdle(DefaultWaitMs);
    // The predicate is never true, so this only waits 300 ms. A late report then closes the popup
    // before the next open instead of during it.
    pumpUntil([] { return false; }, 300);

    // Picking "No Assign" selects it in the model; the firmware text goes.
    clickAt(selector);
    ASSERT_TRUE(selector->isPopupVisible());
    clickAt(selector->listWidget(), rowCentre(selector->listWidget(), 0));
    // Choosing row 0 sets the model's device index to 0, and the firmware text then clears.
    EXPECT_EQ(model->deviceAtIndex(), 0);
    EXPECT_TRUE(pumpUntil([&] { return page->firmwareVersionLabel()->text().isEmpty(); }));
    delete page;
}

// "ZELK" replaced at once by one of its name, as a quick replug does, with either kind of
// driver: the link is released and the page shows no device chosen and no error, as Offline.
TEST_F(SetupPageDeviceTest, TheOpenInstrumentRepluggedShowsOfflineWithNothingChosen)
{
    // Runs once for each gone-device answer. The emulator is reset and the model dropped at the
    // end of each pass, so create() builds fresh state next time.
    for (const bool goneAnswer : {false, true}) {
        SCOPED_TRACE(goneAnswer ? "objects that outlive their devices" : "objects that go with them");
        control->reset(true);
        deviceId = control->devices().front().id;
        control->setGoneDevicesAnswer(goneAnswer);
        SettingsView* page = showPageOnline();
        ASSERT_GT(control->replaceDevice(deviceId), 0);
        EXPECT_TRUE(pumpUntil([&] { return model->connectionState() == Offline; }));
        EXPECT_TRUE(pumpUntil([&] { return page->deviceSelector()->selectedIndex() == -1; }));
        EXPECT_EQ(model->deviceAtIndex(), InvalidDevPortListIndex);
        // Past the time-out of the polls that would have said Not Ready.
        pumpFor(StatusRequestInterval + StatusMessageWaitingTime);
        EXPECT_EQ(model->connectionState(), Offline);
        EXPECT_FALSE(page->errorLabel()->isVisible());
        EXPECT_EQ(page->firmwareVersionLabel()->text(), QString());
        delete page;
        model.reset();
    }
}

// Another instrument attached and removed while "ZELK" is online: the link stays with "ZELK"
// and the page keeps showing it with its firmware version; removing "ZELK" ends the link.
TEST_F(SetupPageDeviceTest, OtherInstrumentsComeAndGoAroundTheOpenOne)
{
    SettingsView* page = showPageOnline();
    DeviceSelector* selector = page->deviceSelector();
    ASSERT_TRUE(pumpUntil([&] { return !page->firmwareVersionLabel()->text().isEmpty(); }));
    const QString firmware = page->firmwareVersionLabel()->text();
    // The port-open count is recorded here, so a later equal count shows the link was never
    // reopened.
    const int portsOpened = control->callCount(PLOME_M::driver::DriverOperation::OpenPort);

    // What the page shows at every notification it reacts to, once it has reacted.
    Recorder recorder;
    std::vector<std::pair<int, QString>> shown;
    // At each of these three notifications the selector index and firmware text are captured.
    // Every entry must show row 1 and the same firmware, so no transient blank is allowed.
    recorder.onEvent = [&](const Notification& n) {
        if (n.name == "deviceState" || n.name == "deviceIndex" || n.name == "firmwareVersion")
            shown.emplace_back(selector->selectedIndex(), page->firmwareVersionLabel()->text());
    };
    model->registerModelMemAPIAssistant(&recorder);

    const int added = control->addDevice(0x2B1C, 0x0414, u"ZELK+", 1);
    ASSERT_GE(added, 0);
    ASSERT_TRUE(pumpUntil([&] { return selector->listWidget()->count() == 3; }));
    ASSERT_TRUE(control->removeDevice(added));
    ASSERT_TRUE(pumpUntil([&] { return selector->listWidget()->count() == 2; }));
    // Long enough for several status polls to find a closed port.
    pumpUntil([] { return false; }, 2000);

    // Adding and removing the other instrument give at least two device-state notifications.
    EXPECT_GE(recorder.count("deviceState"), 2);
    for (const auto& s : shown) {
        EXPECT_EQ(s.first, 1);
        EXPECT_EQ(s.second, firmware);
    }
    EXPECT_EQ(selector->selectedIndex(), 1);
    EXPECT_EQ(selector->listWidget()->item(1)->text(), QString("ZELK/ZELK+"));
    EXPECT_EQ(page->firmwareVersionLabel()->text(), firmware);
    EXPECT_EQ(model->connectionState(), Online);
    // Any connection-state notification during the churn must report Online.
    for (int state : recorder.values("connectionState"))
        EXPECT_EQ(state, Online);
    EXPECT_EQ(control->callCount(PLOME_M::driver::DriverOperation::OpenPort), portsOpened) << "reconnected";

    // "ZELK" itself removed: the link ends and the page shows no device.
    ASSERT_TRUE(control->removeDevice(deviceId));
    EXPECT_TRUE(pumpUntil([&] { return model->connectionState() != Online; }));
    EXPECT_TRUE(pumpUntil([&] { return selector->listWidget()->count() == 1; }));
    EXPECT_EQ(selector->selectedIndex(), -1);
    EXPECT_EQ(page->firmwareVersionLabel()->text(), QString());
    EXPECT_EQ(model->deviceAtIndex(), InvalidDevPortListIndex);
    model->unregisterModelMemAPIAssistant(&recorder);
    delete page;
}
