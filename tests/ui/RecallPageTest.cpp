// The Recall page against a real model: which big buttons are enabled for each connection state
// with and without a stored performance, the name, date and edit mark it shows, the Auto Sync
// switch in both directions, and a receive and send with the emulated instrument.
#include "tests/ui/UiTestSupport.h"

#include "tests/protocol/ProtocolTestSupport.h"
#include "ui/MessageView.h"
#include "ui/PerformanceRecallView.h"
#include "ui/PerformanceSendReceiveButton.h"
#include "ui/PlomeButton.h"
#include "ui/TextLabel.h"
#include "ui/UIColorDefines.h"
#include "ui/UITextDefines.h"

using namespace uitest;
using PLOME_M::MessageView;
using PLOME_M::PerformanceRecallView;

namespace {

// Name written into the model by store(); the name label is expected to show it unchanged.
const QString kStoredName = QStringLiteral("Stored Performance");
// Date written into the acquisition-date parameter by store(); the date label shows this text,
// followed by a space and the edit mark when the edit flag is set.
const QString kStoredDate = QStringLiteral("2024/05/17 09:41");

// The same page helpers serve two bases: RecallPage runs over UiModelTest and RecallPageDevice
// over UiDeviceTest, which adds the emulated instrument.
template <typename Base>
class RecallFixture : public Base
{
protected:
    // The MessageView is built first because the page takes it in its constructor. It is hidden at
    // once, so a later visible check tells whether the page itself showed it.
    void makePage()
    {
        messages = new MessageView(this->window.get());
        page = new PerformanceRecallView(this->window.get(), this->model.get(), messages);
        page->show();
        messages->hide();
    }
    // The page is deleted before Base::TearDown so that it unregisters from a model that still
    // exists. The recorder is unregistered only when listen() registered it.
    void TearDown() override
    {
        // The page unregisters from the model in its destructor.
        delete page;
        page = nullptr;
        if (recorderRegistered)
            this->model->unregisterModelMemAPIAssistant(&recorder);
        Base::TearDown();
    }
    // Model calls made after this point are recorded. Tests call it after the set-up they do not
    // want counted.
    void listen()
    {
        this->model->registerModelMemAPIAssistant(&recorder);
        recorderRegistered = true;
    }
    // With hasData false, both the name and the date are written as empty strings; the cases treat
    // that as no stored performance.
    void store(bool hasData, const QString& name = kStoredName)
    {
        this->model->setStrCurrent(kPerformanceName, hasData ? name : QString());
        this->model->setStrCurrent(kPerformanceDataAcquisitionDate, hasData ? kStoredDate : QString());
    }
    // Writes the connection state straight into the model, so no link is needed to move between
    // states.
    void setState(ConnectionState state) { this->model->setIntCurrent(kConnectionState, state, false); }
    // Maps the bool onto the two edit-flag values the model stores.
    void setEdited(bool on) { this->model->setIntCurrent(kPerformanceDataEditFlag, on ? EditFlagSet : EditFlagClear, false); }

    MessageView* messages = nullptr;
    PerformanceRecallView* page = nullptr;
    Recorder recorder;
    // Guards the unregister in TearDown, because only some tests call listen().
    bool recorderRegistered = false;
};

using RecallPage = RecallFixture<UiModelTest>;
using RecallPageDevice = RecallFixture<UiDeviceTest>;

// The colour a fill of c over the host background gives.
QColor over(const QColor& c, const QColor& under)
{
    // Alpha-blends each channel as c*a + under*(1-a), and the +0.5 rounds before truncation. For
    // example, red 0 at alpha 0.5 over red 255 gives 127.5 + 0.5, truncated to 128.
    const double a = c.alphaF();
    return QColor(int(c.red() * a + under.red() * (1 - a) + 0.5), int(c.green() * a + under.green() * (1 - a) + 0.5),
                  int(c.blue() * a + under.blue() * (1 - a) + 0.5));
}

} // namespace

TEST_F(RecallPage, ButtonsEnabledByStateAndStoredPerformance)
{
    create();
    makePage();
    struct Case
    {
        ConnectionState state;
        bool hasData;
        bool send, receive;
    };
    // Receive is enabled whenever the state is Online. Send additionally needs a stored
    // performance, so only the last row enables both.
    const Case cases[] = {
        {Offline, false, false, false}, {Offline, true, false, false},   {NotReady, false, false, false},
        {NotReady, true, false, false}, {Online, false, false, true},    {Online, true, true, true},
    };
    // The same page is reused across rows, so each row also checks that the page follows a change
    // from the previous row's state.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "state " << c.state << " data " << c.hasData);
        store(c.hasData);
        setState(c.state);
        EXPECT_EQ(page->sendButton()->isEnabled(), c.send);
        EXPECT_EQ(page->receiveButton()->isEnabled(), c.receive);

        // A disabled button is greyed over its whole area; an enabled one leaves its corner clear.
        const QImage image = grabWindow(page);
        // Samples an inset point of each button, translated into window coordinates of the grabbed
        // image.
        const auto corner = [&](QWidget* b) { return image.pixelColor(windowPoint(b, QPoint(8, 8))); };
        // The expected disabled colour is the translucent disabled fill composited over the host
        // background; the tolerance of 3 absorbs rounding.
        const QColor grey = over(Color::ButtonDisabled, hostBackground());
        EXPECT_TRUE(sameColor(corner(page->sendButton()), c.send ? hostBackground() : grey, 3));
        EXPECT_TRUE(sameColor(corner(page->receiveButton()), c.receive ? hostBackground() : grey, 3));
    }

    // The arrows point the way the performance goes.
    const QImage image = grabWindow(page);
    const auto white = [&](QWidget* b, QPoint p) { return sameColor(image.pixelColor(windowPoint(b, p)), Qt::white, 8); };
    // Two points at the same height, one further right than the other. Send is white only at the
    // right point and receive only at the left, so the arrows are mirror images.
    EXPECT_TRUE(white(page->sendButton(), QPoint(112, 38)));
    EXPECT_FALSE(white(page->sendButton(), QPoint(82, 38)));
    EXPECT_TRUE(white(page->receiveButton(), QPoint(82, 38)));
    EXPECT_FALSE(white(page->receiveButton(), QPoint(112, 38)));
}

TEST_F(RecallPage, NameDateAndEditMark)
{
    create();
    struct Case
    {
        bool hasData, edited;
        QString name, caption, date;
    };
    const QString star = QString::fromUtf8(UIText::EditFlag);
    const QString received = QString::fromUtf8(UIText::PerformanceDateLabel);
    // Without data the name, caption and date are all empty, yet the edit flag alone still puts
    // the mark in the date label. With data the caption shows the date-label text.
    const Case cases[] = {
        {false, false, QString(), QString(), QString()},
        {false, true, QString(), QString(), star},
        {true, false, kStoredName, received, kStoredDate},
        {true, true, kStoredName, received, kStoredDate + QLatin1Char(' ') + star},
        {true, false, kStoredName, received, kStoredDate}, // clearing the flag removes the mark
    };
    // Once as the page finds the model when it is built, once as the model changes under it.
    for (bool built : {true, false}) {
        // In the built pass the page is destroyed and rebuilt after the model is set, which tests
        // the initial read. The followed pass keeps the page from the last built row and only
        // changes the model. The first delete acts on a null page.
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << (built ? "built " : "followed ") << c.hasData << c.edited);
            if (built) {
                delete page;
                page = nullptr;
            }
            store(c.hasData);
            setEdited(c.edited);
            if (built)
                makePage();
            EXPECT_EQ(page->nameLabel()->text(), c.name);
            EXPECT_EQ(page->dateCaption()->text(), c.caption);
            EXPECT_EQ(page->dateLabel()->text(), c.date);
        }
    }
}

TEST_F(RecallPage, NameHoldingHtmlShowsAsItsText)
{
    create();
    makePage();
    // The name contains markup, a path reference and an entity. The label must keep the exact
    // string and use plain-text format, so none of it is interpreted.
    const QString html = QStringLiteral("<img src=\"/etc/hostname\"><b>Bold</b>&amp;");
    store(true, html);
    EXPECT_EQ(page->nameLabel()->text(), html);
    EXPECT_EQ(page->nameLabel()->textFormat(), Qt::PlainText);

    // Painted as text: as wide as the literal characters in the label's font.
    const QImage label = grabWidget(page->nameLabel());
    // Scans the columns; right ends as the last column holding any pixel that differs from the
    // name background beyond tolerance 40.
    int right = 0;
    for (int x = 0; x < label.width(); ++x)
        if (countOtherThan(label, QRect(x, 0, 1, label.height()), Color::PerformanceNameBackground, 40) > 0)
            right = x;
    const int literal = QFontMetrics(page->nameLabel()->font()).horizontalAdvance(html);
    // Painted as literal characters, the text reaches most of the literal width. Interpreted
    // markup would drop the tags and the entity and end far further left. For example, a literal
    // width of 400 requires right above 306.
    EXPECT_GT(right, 6 + literal * 3 / 4);
}

TEST_F(RecallPage, AutoSyncSwitchSetsModelAndSettingAndFollowsTheModel)
{
    create();
    // Set before the recorder listens and before the page exists, so the page must pick the state
    // up at construction without calling the model.
    model->setAutomaticSendReceiveEnabled(true);
    listen();
    makePage();
    auto* button = page->autoButton();
    EXPECT_TRUE(button->isChecked());
    EXPECT_EQ(button->text(), QString::fromUtf8(UIText::AutoButtonOn));
    EXPECT_TRUE(recorder.values("autoSync").empty()) << "building the page called the model";

    // The setting key is read back after each click; 0 is stored for off and 1 for on.
    const QString key = model->automaticSendReceiveStateKey();
    clickAt(button);
    EXPECT_FALSE(model->isAutomaticSendReceiveEnabled());
    EXPECT_EQ(model->readDataFromRegistry(key).toInt(), 0);
    EXPECT_FALSE(button->isChecked());
    EXPECT_EQ(button->text(), QString::fromUtf8(UIText::AutoButtonOff));
    // The recorder lists autoSync calls in order, so two clicks give exactly 0 then 1.
    EXPECT_EQ(recorder.values("autoSync"), std::vector<int>{0});

    clickAt(button);
    EXPECT_TRUE(model->isAutomaticSendReceiveEnabled());
    EXPECT_EQ(model->readDataFromRegistry(key).toInt(), 1);
    EXPECT_EQ(button->text(), QString::fromUtf8(UIText::AutoButtonOn));
    EXPECT_EQ(recorder.values("autoSync"), (std::vector<int>{0, 1}));

    // The model switches it off: the switch follows once, and nothing comes back to the model.
    recorder.clear();
    // After the clear, the single 0 is this call itself; a second value would mean the page wrote
    // its change back to the model.
    model->setAutomaticSendReceiveEnabled(false);
    // Gives the queued notification time to reach the page before the switch is checked.
    pumpFor(50);
    EXPECT_FALSE(button->isChecked());
    EXPECT_EQ(button->text(), QString::fromUtf8(UIText::AutoButtonOff));
    EXPECT_EQ(recorder.values("autoSync"), std::vector<int>{0});
    EXPECT_FALSE(model->isAutomaticSendReceiveEnabled());
}

TEST_F(RecallPage, ShowingTakesTheFocusAndARefusedStartChangesNothing)
{
    create();
    // Focus is only reported for an active window, so the test waits for activation before
    // checking focusWidget.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    makePage();
    // Hiding and showing again runs the page's show handling, which hands focus to the name label.
    page->hide();
    page->show();
    EXPECT_EQ(QApplication::focusWidget(), page->nameLabel());

    store(true);
    listen();
    // The state is still the initial offline one, so both starts are refused. No message appears,
    // the name stays and no communication state reaches the model.
    page->receiveButtonClicked(); // offline: refused
    page->sendButtonClicked();
    pumpFor(50);
    EXPECT_FALSE(messages->isVisible());
    EXPECT_EQ(page->nameLabel()->text(), kStoredName);
    EXPECT_TRUE(recorder.values("communicationState").empty());
}

TEST_F(RecallPageDevice, ReceiveShowsTheNewNameAndDateThenSendsItBack)
{
    create();
    makePage();
    // Waiting online alone is not enough; the page is notified on the main thread, so the button
    // state is pumped for.
    ASSERT_TRUE(waitOnline());
    // The state changes on the link's thread; the page hears of it on the main thread.
    EXPECT_TRUE(pumpUntil([&] { return page->receiveButton()->isEnabled(); }));
    // Nothing is stored yet, so send stays disabled while receive is enabled.
    EXPECT_FALSE(page->sendButton()->isEnabled());
    EXPECT_TRUE(page->nameLabel()->text().isEmpty());

    using namespace ProtocolTest;
    // Twenty characters plus the terminator, ending in padding spaces. Only the prefix is checked
    // later, so how the padding is handled does not matter here.
    const char name[21] = "<b>Live</b> & <i>   ";
    // Loads the emulated instrument with a performance built from a header, a name block, one bulk
    // dump and a footer.
    ASSERT_TRUE(control->setInstrumentPerformance(
        deviceId, {header(), nameBlock(name, {0x00, 0x01}), bulkDump(0x31, 0x00, 0x00, {0, 0, 9}), footer()}));
    clickAt(page->receiveButton());
    // The name appearing and the state returning to Idle are both awaited, so the receive has
    // finished before the model's data is read.
    ASSERT_TRUE(pumpUntil([&] { return !page->nameLabel()->text().isEmpty(); }));
    ASSERT_TRUE(pumpUntil([&] { return param(kCommunicationState) == Idle; }));

    PerformanceData data;
    ASSERT_TRUE(model->performanceData(data));
    EXPECT_TRUE(data.name.startsWith(QStringLiteral("<b>Live</b> & <i>")));
    EXPECT_EQ(page->nameLabel()->text(), data.name);
    EXPECT_FALSE(data.acquisitionDate.isEmpty());
    EXPECT_EQ(page->dateCaption()->text(), QString::fromUtf8(UIText::PerformanceDateLabel));
    // The expected mark follows whatever edit flag the receive left, so the date label equals the
    // date, then a space and the mark, or the date alone.
    const QString mark = model->performanceDataEditFlagState() == EditFlagSet
        ? QLatin1Char(' ') + QString::fromUtf8(UIText::EditFlag)
        : QString();
    EXPECT_EQ(page->dateLabel()->text(), data.acquisitionDate + mark);
    EXPECT_TRUE(page->sendButton()->isEnabled());

    clickAt(page->sendButton());
    // The emulator's stored-send count reaching 1 shows the instrument took the data; Success is
    // checked only after Idle.
    ASSERT_TRUE(pumpUntil([&] { return activity().sendsStored == 1; }));
    ASSERT_TRUE(pumpUntil([&] { return param(kCommunicationState) == Idle; }));
    EXPECT_EQ(param(kCommunicationResult), Success);
    EXPECT_EQ(page->nameLabel()->text(), data.name);

    // Losing the instrument disables both.
    model->setDeviceAtIndex(NoAssignDevPortListIndex);
    // Clearing the device drops the state to Offline, which disables both buttons whatever data is
    // stored.
    ASSERT_TRUE(pumpUntil([&] { return model->connectionState() == Offline; }));
    EXPECT_FALSE(page->sendButton()->isEnabled());
    EXPECT_FALSE(page->receiveButton()->isEnabled());
}
