// The line edit with its text field: opening, commit, cancel, focus, undo keys, the text
// buffer and the centring of the field's text.
#include "platform/NativeTextField.h"
#include "qtpatches/LineEdit.h"
#include "tests/textinput/WidgetTestSupport.h"

#include <QAction>
#include <QPointer>
#include <QSignalSpy>

#include <string>
#include <vector>

using PLOME_M::LineEdit;
using PLOME_M::NativeTextField;
using namespace zelktest;

namespace {

struct Editor
{
    QWidget top;
    QWidget* page = new QWidget(&top);
    LineEdit* edit = new LineEdit(page);
    QLineEdit* other = new QLineEdit(page);

    Editor()
    {
        page->setGeometry(0, 40, 400, 160);
        edit->setGeometry(30, 20, 200, 24);
        other->setGeometry(30, 80, 200, 24);
        showActive(top);
    }

    NativeTextField* field() const { return NativeTextField::fromHandle(edit->textField()); }

    int openFields() const
    {
        int count = 0;
        for (NativeTextField* f : top.findChildren<NativeTextField*>())
            count += f->isOpen() ? 1 : 0;
        return count;
    }
};

} // namespace

TEST(TextField, OpensOverTheLineEditWithItsLookAndOnlyOnce)
{
    Editor e;
    QFont font;
    font.setPixelSize(17);
    font.setBold(true);
    e.edit->setFont(font);
    QPalette palette = e.edit->palette();
    palette.setColor(QPalette::Base, QColor(10, 20, 30));
    palette.setColor(QPalette::Text, QColor(200, 210, 220));
    e.edit->setPalette(palette);
    e.edit->setText("before");

    clickOn(e.top, e.edit);
    ASSERT_TRUE(e.edit->isTextFieldOpen()) << "the focus-out while opening must not close it";
    NativeTextField* field = e.field();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->parentWidget(), &e.top);
    EXPECT_EQ(field->geometry(), QRect(30, 60, 200, 24));
    EXPECT_EQ(field->text(), "before");
    EXPECT_EQ(e.edit->text(), "") << "nothing shows under the field";
    EXPECT_TRUE(field->hasFocus());
    EXPECT_FALSE(field->hasFrame());
    EXPECT_FALSE(field->isReadOnly());
    EXPECT_EQ(field->font().pixelSize(), 17);
    EXPECT_TRUE(field->font().bold());
    EXPECT_EQ(field->palette().color(QPalette::Base), QColor(10, 20, 30));
    EXPECT_EQ(field->palette().color(QPalette::Text), QColor(200, 210, 220));
    EXPECT_EQ(field->property("textField").value<QWidget*>(), e.edit);

    // A second press and a double click where the line edit is reach the field; one straight
    // to the line edit (which takes no focus here) opens nothing more either.
    void* handle = e.edit->textField();
    clickOn(e.top, e.edit);
    QTest::mouseDClick(e.top.windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(60, 72));
    e.edit->setFocusPolicy(Qt::NoFocus);
    QTest::mousePress(e.edit, Qt::LeftButton);
    QTest::mouseDClick(e.edit, Qt::LeftButton);
    EXPECT_EQ(e.edit->textField(), handle);
    EXPECT_EQ(e.openFields(), 1);
    EXPECT_EQ(e.top.findChildren<NativeTextField*>().size(), 1);
}

TEST(TextField, CommitsTextOutsideAsciiWithReturnOrEnter)
{
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Enter");
        Editor e;
        e.edit->setText("old");
        clickOn(e.top, e.edit);
        ASSERT_TRUE(e.edit->isTextFieldOpen());
        QPointer<NativeTextField> field = e.field();
        const QString typed = QString::fromUtf8("Grüße, café – 日本語のテキスト");
        typeText(e.top, typed); // replaces the selected old text
        EXPECT_EQ(field->text(), typed);
        typeKey(e.top, key, "\r");

        EXPECT_FALSE(e.edit->isTextFieldOpen());
        EXPECT_EQ(e.edit->text(), typed);
        EXPECT_EQ(e.edit->cursorPosition(), 0);
        flushDeletes();
        EXPECT_TRUE(field.isNull());

        // The committed text is what the next opening starts from, and Escape comes back to it.
        clickOn(e.top, e.edit);
        ASSERT_NE(e.field(), nullptr);
        EXPECT_EQ(e.field()->text(), typed);
        typeText(e.top, "x");
        typeKey(e.top, Qt::Key_Escape, "\x1b");
        EXPECT_EQ(e.edit->text(), typed);
    }
}

TEST(TextField, EscapeRestoresTheTextFromBefore)
{
    Editor e;
    e.edit->setText(QString::fromUtf8("Untitled – 1"));
    clickOn(e.top, e.edit);
    typeText(e.top, "something else");
    typeKey(e.top, Qt::Key_Backspace);
    typeKey(e.top, Qt::Key_Escape, "\x1b");
    EXPECT_FALSE(e.edit->isTextFieldOpen());
    EXPECT_EQ(e.edit->text(), QString::fromUtf8("Untitled – 1"));
    EXPECT_EQ(e.edit->cursorPosition(), 0);
    EXPECT_EQ(e.openFields(), 0);
}

TEST(TextField, LosingTheFocusCommits)
{
    Editor e;
    clickOn(e.top, e.edit);
    typeText(e.top, "kept");
    e.other->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(e.edit->isTextFieldOpen());
    EXPECT_EQ(e.edit->text(), "kept");

    // The window losing the focus commits as well.
    clickOn(e.top, e.edit);
    typeText(e.top, "also");
    QWidget elsewhere;
    showActive(elsewhere, 100, 100);
    EXPECT_FALSE(e.edit->isTextFieldOpen());
    EXPECT_EQ(e.edit->text(), "also");
}

TEST(TextField, UndoKeysAreConsumedOthersGoOn)
{
    struct Row
    {
        const char* name;
        Qt::KeyboardModifiers modifiers;
        Qt::Key key;
        bool consumed;
    };
    const std::vector<Row> rows = {
        {"Control-Z", Qt::ControlModifier, Qt::Key_Z, true},
        {"Control-Shift-Z", Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Z, true},
        {"Control-Alt-Z", Qt::ControlModifier | Qt::AltModifier, Qt::Key_Z, false},
        {"Control-S", Qt::ControlModifier, Qt::Key_S, false},
        {"Alt-Z", Qt::AltModifier, Qt::Key_Z, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Editor e;
        // An application shortcut on the key: it fires only when the field lets the key go.
        QAction action(&e.top);
        action.setShortcut(QKeySequence(int(row.modifiers) | row.key));
        action.setShortcutContext(Qt::WindowShortcut);
        e.top.addAction(&action);
        QSignalSpy triggered(&action, &QAction::triggered);

        clickOn(e.top, e.edit);
        typeText(e.top, "abc");
        typeKey(e.top, Qt::Key_Backspace);
        typeKey(e.top, row.key, QString(), row.modifiers);
        EXPECT_EQ(triggered.count(), row.consumed ? 0 : 1);
        EXPECT_EQ(e.field()->text(), "ab") << "undo is off in the field";
        EXPECT_TRUE(e.edit->isTextFieldOpen());
    }
    // Editing keys with Control stay the field's: Control-A selects, the text stays.
    Editor e;
    clickOn(e.top, e.edit);
    typeText(e.top, "abc");
    typeKey(e.top, Qt::Key_A, QString(), Qt::ControlModifier);
    EXPECT_EQ(e.field()->selectedText(), "abc");
}

TEST(TextField, DestroyingTheLineEditWithTheFieldOpenDropsTheField)
{
    Editor e;
    e.edit->setText("saved");
    clickOn(e.top, e.edit);
    typeText(e.top, "unsaved");
    QPointer<NativeTextField> field = e.field();
    void* handle = e.edit->textField();
    delete e.edit;
    e.edit = nullptr;
    ASSERT_FALSE(field.isNull()); // goes later: closing may run inside its own key handling
    EXPECT_FALSE(field->isOpen());
    EXPECT_TRUE(field->isHidden());
    // Keys after that reach nobody that is gone.
    typeKey(e.top, Qt::Key_Return, "\r");
    flushDeletes();
    EXPECT_TRUE(field.isNull());
    char buffer[16];
    EXPECT_FALSE(PLOME_M::textFieldText(handle, buffer, sizeof buffer));
    PLOME_M::removeTextField(handle); // an old handle is ignored
}

TEST(TextField, DestroyingTheWindowWithTheFieldOpen)
{
    auto e = std::make_unique<Editor>();
    clickOn(e->top, e->edit);
    ASSERT_TRUE(e->edit->isTextFieldOpen());
    e.reset(); // the field and the line edit go together, in either order
    flushDeletes();
}

TEST(TextField, TextBufferIsCutAtACharacterBoundary)
{
    struct Row
    {
        std::string text;
        long size;
        std::string expected;
    };
    const std::string e2 = "\xC3\xA9";         // é, two bytes
    const std::string j3 = "\xE6\x97\xA5";     // 日, three bytes
    const std::string g4 = "\xF0\x9F\x8E\xB9"; // a four-byte letter
    const std::vector<Row> rows = {
        {"abc", 4, "abc"},
        {"abc", 3, "ab"},
        {"a" + e2, 3, "a"},
        {"a" + e2, 4, "a" + e2},
        {j3 + j3, 6, j3},
        {j3 + j3, 4, j3},
        {j3, 3, ""},
        {g4 + "x", 5, g4},
        {g4, 4, ""},
        {e2, 1, ""},
    };
    QWidget top;
    QLineEdit* owner = new QLineEdit(&top);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text + " in " + std::to_string(row.size));
        void* field = PLOME_M::addTextField(owner, row.text.c_str(), 0, 0, 0, 0);
        ASSERT_NE(field, nullptr);
        std::vector<char> buffer(size_t(row.size) + 4, 'Z');
        ASSERT_TRUE(PLOME_M::textFieldText(field, buffer.data(), row.size));
        EXPECT_EQ(std::string(buffer.data()), row.expected);
        EXPECT_EQ(buffer[size_t(row.size)], 'Z') << "written past the size";
        PLOME_M::removeTextField(field);
    }
    void* field = PLOME_M::addTextField(owner, "x", 0, 0, 0, 0);
    char one[1];
    EXPECT_FALSE(PLOME_M::textFieldText(field, one, 0));
    PLOME_M::removeTextField(field);
    flushDeletes();

    // Through the line edit: 1024 bytes at most come back, whole characters only.
    struct Commit
    {
        QString typed;
        QString committed;
    };
    const QString a1023(1023, 'a');
    const QString a1022(1022, 'a');
    const std::vector<Commit> commits = {
        {a1022 + QString::fromUtf8("é"), a1022 + QString::fromUtf8("é")},
        {a1023 + QString::fromUtf8("é"), a1023},
        {a1022 + QString::fromUtf8("日"), a1022},
        {QString(1024, 'b') + "c", QString(1024, 'b')},
    };
    for (const Commit& c : commits) {
        Editor e;
        e.edit->setMaxLength(4096);
        clickOn(e.top, e.edit);
        e.field()->setMaxLength(4096);
        e.field()->setText(c.typed);
        typeKey(e.top, Qt::Key_Return, "\r");
        EXPECT_EQ(e.edit->text(), c.committed) << c.typed.size();
    }
}

TEST(TextField, CentringOfTheTextFrame)
{
    struct Row
    {
        int height, lineHeight, marginTop, marginLeft;
        QRect expected; // for a frame at (0, 0), 100 wide
    };
    const std::vector<Row> rows = {
        {20, 14, 1, 0, QRect(0, 4, 100, 12)},  // inset by 4 at the top and at the bottom
        {20, 14, 0, 0, QRect(0, 3, 100, 14)},
        {21, 14, 0, 0, QRect(0, 3, 100, 15)},  // the half pixel is cut off
        {20, 20, 0, 7, QRect(7, 0, 86, 20)},   // the left margin on both sides
        {24, 17, 0, 7, QRect(7, 3, 86, 18)},
        {10, 14, 0, 0, QRect(0, -2, 100, 14)}, // a line taller than the frame
        {10, 13, 0, 0, QRect(0, -2, 100, 14)}, // floor of -1.5
    };
    for (const Row& r : rows) {
        EXPECT_EQ(PLOME_M::centeredTextFrame(QRect(0, 0, 100, r.height), r.lineHeight, r.marginTop,
                                             r.marginLeft),
                  r.expected)
            << r.height << " high, line " << r.lineHeight << ", top " << r.marginTop << ", left "
            << r.marginLeft;
    }
    EXPECT_EQ(PLOME_M::centeredTextFrame(QRect(5, 9, 100, 20), 14, 1, 2), QRect(7, 13, 96, 12));

    // The field takes the line edit's margins: the left one less one, the top one as it is,
    // and centres its line with them.
    Editor e;
    e.edit->setTextMargins(8, 1, 8, 0);
    clickOn(e.top, e.edit);
    NativeTextField* field = e.field();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->marginLeft(), 7);
    EXPECT_EQ(field->marginTop(), 1);
    const QFontMetrics metrics(field->font());
    const QRect frame = PLOME_M::centeredTextFrame(field->rect(), metrics.ascent() + metrics.descent(), 1, 7);
    EXPECT_EQ(field->textMargins(), QMargins(frame.left(), frame.top(), frame.left(), frame.top()));
}

TEST(TextField, NoFieldWithoutAWindowAbove)
{
    QWidget alone;
    EXPECT_EQ(PLOME_M::addTextField(&alone, "x", 0, 0, 0, 0), nullptr);
    EXPECT_EQ(PLOME_M::addTextField(nullptr, "x", 0, 0, 0, 0), nullptr);
    LineEdit edit;
    edit.setText("stays");
    QTest::mouseClick(&edit, Qt::LeftButton);
    EXPECT_FALSE(edit.isTextFieldOpen());
    EXPECT_EQ(edit.text(), "") << "cleared until the next opening";
}
