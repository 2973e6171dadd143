// The list decoder and the six orders of the content list.
#include "tests/content/ContentTestSupport.h"

namespace contenttest {
namespace {

const unsigned char SampleDump[] = {0x00, 0x01, 0x00, 0x05, 0x00, 0x00, 0x00, 0x2A, 0x00,
                                    0x03, 0x41, 0x42, 0x43, 0x00, 0x00, 0x00, 0x0F};

QByteArray sample()
{
    return QByteArray(reinterpret_cast<const char*>(SampleDump), sizeof SampleDump);
}

std::vector<std::string> namesOf(const QList<ContentInfo>& list)
{
    std::vector<std::string> out;
    for (const ContentInfo& info : list)
        out.push_back(info.name.toStdString());
    return out;
}

TEST(ContentListDecode, SampleDumpGivesOneEntry)
{
    QList<ContentInfo> list;
    ASSERT_TRUE(ModelContentList::decode(sample(), list));
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].number, 5);
    EXPECT_EQ(list[0].timeStamp, 42u);
    EXPECT_EQ(list[0].name, QStringLiteral("ABC"));
    EXPECT_TRUE(list[0].arpRecState);
    EXPECT_EQ(list[0].importableScenes, 0x0F);

    // A status word other than zero; all fields at their widest.
    const QByteArray wide = listDump({{0xFFFF, 0xFFFFFFFFu, "\xC3\xA9t\xC3\xA9", 0x8000, 0xFF}});
    ASSERT_TRUE(ModelContentList::decode(wide, list));
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].number, 0xFFFF);
    EXPECT_EQ(list[0].timeStamp, 0xFFFFFFFFu);
    EXPECT_EQ(list[0].name, QString::fromUtf8("\xC3\xA9t\xC3\xA9"));
    EXPECT_FALSE(list[0].arpRecState);
    EXPECT_EQ(list[0].importableScenes, 0xFF);
}

TEST(ContentListDecode, CountMustMatchTheEntries)
{
    QList<ContentInfo> list;
    QByteArray two = sample();
    two[1] = 2;
    EXPECT_FALSE(ModelContentList::decode(two, list));
    EXPECT_TRUE(list.isEmpty());

    QByteArray none = sample();
    none[1] = 0;
    EXPECT_FALSE(ModelContentList::decode(none, list));
    EXPECT_TRUE(list.isEmpty());

    // An empty list is a list.
    EXPECT_TRUE(ModelContentList::decode(QByteArray(2, '\0'), list));
    EXPECT_TRUE(list.isEmpty());

    // Padding of a whole entry's size is read as another entry, so the count is off.
    EXPECT_FALSE(ModelContentList::decode(sample() + QByteArray(12, '\0'), list));
    EXPECT_TRUE(list.isEmpty());
}

TEST(ContentListDecode, ShortOrTruncatedDumpsFailAsAWhole)
{
    const QByteArray two = listDump({{1, 10, "First", 0, 1}, {2, 20, "Second", 0, 3}});
    QList<ContentInfo> list;
    ASSERT_TRUE(ModelContentList::decode(two, list));
    ASSERT_EQ(list.size(), 2);

    // Every cut: inside the count, a fixed field, the name length, the name or the tail.
    for (int size = 1; size < two.size(); ++size) {
        list = QList<ContentInfo>() << ContentInfo();
        EXPECT_FALSE(ModelContentList::decode(two.left(size), list)) << size;
        EXPECT_TRUE(list.isEmpty()) << size;
    }
    // Trailing bytes that do not make an entry.
    for (int extra = 1; extra < 12; ++extra)
        EXPECT_FALSE(ModelContentList::decode(two + QByteArray(extra, '\x01'), list)) << extra;

    // A name length far beyond the end, in the last entry and in a middle one.
    QByteArray huge = two;
    huge[2 + 6] = '\xFF';
    huge[2 + 7] = '\xFF';
    EXPECT_FALSE(ModelContentList::decode(huge, list));
    QByteArray hugeLast = two;
    const int second = 2 + 12 + 5;
    hugeLast[second + 6] = '\xFF';
    EXPECT_FALSE(ModelContentList::decode(hugeLast, list));
    EXPECT_TRUE(list.isEmpty());
}

TEST(ContentListDecode, NamesEndAtTheirFirstZeroByte)
{
    const std::string withZero("AB\0CD", 5);
    const std::string trailingZeros("XY\0\0\0\0", 6);
    const QByteArray dump = listDump({{0, 1, withZero, 0, 0}, {1, 2, "", 1, 0}, {2, 3, trailingZeros, 0, 0},
                                      {3, 4, std::string("\0Z", 2), 0, 0}});
    QList<ContentInfo> list;
    ASSERT_TRUE(ModelContentList::decode(dump, list));
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list[0].name, QStringLiteral("AB"));
    EXPECT_EQ(list[1].name, QString());
    EXPECT_FALSE(list[1].arpRecState);
    EXPECT_EQ(list[2].name, QStringLiteral("XY"));
    EXPECT_EQ(list[3].name, QString());
    // The bytes after the zero still count for the entry's size.
    EXPECT_EQ(list[3].number, 3);
    EXPECT_EQ(list[3].timeStamp, 4u);
}

struct SortCase
{
    SortType type;
    std::vector<std::string> expected;
};

class ContentListSort : public ::testing::TestWithParam<SortCase>
{
};

// Names, time stamps and numbers in three different orders; one time stamp needs the top bit.
const std::vector<ListEntry> SortEntries = {
    {7, 0x80000000u, "Banana", 0, 0},
    {2, 5, "apple", 0, 0},
    {300, 70, "cherry", 0, 0},
    {0, 0xFFFFFFF0u, "Date", 0, 0},
};

TEST_P(ContentListSort, OrdersTheList)
{
    QList<ContentInfo> list;
    ASSERT_TRUE(ModelContentList::decode(listDump(SortEntries), list));
    ModelContentList::sort(list, GetParam().type);
    EXPECT_EQ(namesOf(list), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    SixOrders, ContentListSort,
    ::testing::Values(SortCase{SortByNameAscending, {"apple", "Banana", "cherry", "Date"}},
                      SortCase{SortByNameDescending, {"Date", "cherry", "Banana", "apple"}},
                      SortCase{SortByDateNewestFirst, {"Date", "Banana", "cherry", "apple"}},
                      SortCase{SortByDateOldestFirst, {"apple", "cherry", "Banana", "Date"}},
                      SortCase{SortByNumberAscending, {"Date", "apple", "Banana", "cherry"}},
                      SortCase{SortByNumberDescending, {"cherry", "Banana", "apple", "Date"}}));

class ContentListModel : public ContentModelTest
{
};

TEST_F(ContentListModel, TheModelKeepsItsListSortedAndReplacesItOnlyOnSuccess)
{
    EXPECT_EQ(model->sortType(), SortByNameAscending);
    EXPECT_TRUE(model->contentList().isEmpty());

    ASSERT_TRUE(model->createContentListFromByteData(listDump(SortEntries)));
    EXPECT_EQ(namesOf(model->contentList()), (std::vector<std::string>{"apple", "Banana", "cherry", "Date"}));

    model->setSortType(SortByNumberDescending);
    EXPECT_EQ(model->sortType(), SortByNumberDescending);
    EXPECT_EQ(namesOf(model->contentList()), (std::vector<std::string>{"cherry", "Banana", "apple", "Date"}));
    // Values outside the six are ignored.
    model->setSortType(static_cast<SortType>(6));
    model->setSortType(static_cast<SortType>(-1));
    EXPECT_EQ(model->sortType(), SortByNumberDescending);

    // A new list comes sorted by the current order.
    ASSERT_TRUE(model->createContentListFromByteData(
        listDump({{1, 0, "one", 0, 0}, {3, 0, "three", 0, 0}, {2, 0, "two", 0, 0}})));
    EXPECT_EQ(namesOf(model->contentList()), (std::vector<std::string>{"three", "two", "one"}));

    // An empty dump keeps the list; a failed one empties it.
    EXPECT_FALSE(model->createContentListFromByteData(QByteArray()));
    EXPECT_EQ(model->contentList().size(), 3);
    EXPECT_FALSE(model->createContentListFromByteData(QByteArray(1, '\x01')));
    EXPECT_TRUE(model->contentList().isEmpty());
}

TEST_F(ContentListModel, ContentNameTakesTheFirstEntryWithTheNumber)
{
    ASSERT_TRUE(model->createContentListFromByteData(
        listDump({{4, 0, "four", 0, 0}, {4, 0, "again", 0, 0}, {261, 0, "high", 0, 0}, {9, 0, "", 0, 0}})));
    model->setSortType(SortByNameDescending);
    QString name = QStringLiteral("stale");
    EXPECT_TRUE(model->contentName(4, name));
    EXPECT_EQ(name, QStringLiteral("four")); // first in list order: "four" before "again"
    EXPECT_TRUE(model->contentName(9, name));
    EXPECT_EQ(name, QString());
    // Numbers above 255 match nothing, not even their low byte (261 & 0xFF = 5).
    name = QStringLiteral("stale");
    EXPECT_FALSE(model->contentName(5, name));
    EXPECT_EQ(name, QString());
}

} // namespace
} // namespace contenttest
