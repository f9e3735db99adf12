/*
 * Checks how TColumnConfig turns a Title.xml into grid columns, by writing small files to a
 * temporary folder, loading them and comparing Count, Get and Text. The cases cover defaults for
 * missing or malformed attributes, files that give no columns, the layout in the source tree, and
 * the integer rule behind column widths.
 */
#include "client/workbench/settings/columnconfig.h"

#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "platform/tests/temp_dir.h"

namespace cp = platform::codepage;
using drovi::RColumnConfig;
using drovi::TColumnConfig;
using platform::testing::TempDir;
using platform::testing::WriteBytes;

namespace {

// A Title.xml in GBK with LF line ends, as an editor might leave it.
const std::u16string kTitle =
    u"<?xml version=\"1.0\" encoding=\"GB2312\"?>\n"
    u"<Title alias=\"root is not a column\">\n"
    u"  <col alias=\"序号\" fields=\"%Order%\" width=\"40\" alignment=\"center\" "
    u"datatype=\"integer\"/>\n"
    u"  <col alias=\"题名\" fields=\"200$a\" width=\"wide\" format=\"\"/>\n"
    u"  <col alias=\"价格\" fields=\"010$d\" width=\" 80\" datatype=\"price\" gather=\"TRUE\" "
    u"format=\"0.00\">\n"
    u"    <inner alias=\"nested\" width=\"-5\" gather=\"1\"/>\n"
    u"  </col>\n"
    u"  <x alias=\"A&amp;B\" width=\"12px\" gather=\"True\"></x>\n"
    u"</Title>\n";

TEST(ColumnConfig, ColumnsFromAGbkFile) {
    TempDir dir;
    WriteBytes(dir / "Title.xml", cp::ToGbk(kTitle));
    TColumnConfig cfg;
    ASSERT_TRUE(cfg.LoadFromFile(dir / "Title.xml"));
    // Every element below the root is a column in document order, whatever its tag, so the nested
    // one follows its parent. Widths "wide" and "12px" fall back to 50 while " 80" and "-5" are
    // read; gather accepts "TRUE" and "True" but not "1"; a missing or empty format becomes "0".
    const RColumnConfig expected[] = {
        {u"序号", u"%Order%", u"center", u"integer", 40, false, u"0"},
        {u"题名", u"200$a", u"", u"", 50, false, u"0"},
        {u"价格", u"010$d", u"", u"price", 80, true, u"0.00"},
        {u"nested", u"", u"", u"", -5, false, u"0"},
        {u"A&B", u"", u"", u"", 50, true, u"0"},
    };
    ASSERT_EQ(cfg.Count(), static_cast<int>(std::size(expected)));
    for (int i = 0; i < cfg.Count(); ++i)
        EXPECT_EQ(cfg.Get(i), expected[i]) << i;
    EXPECT_EQ(cfg.Get(-1), RColumnConfig{});
    EXPECT_EQ(cfg.Get(cfg.Count()), RColumnConfig{});
    // An index out of range yields Width 0, not the 50 used for an unreadable width.
    EXPECT_EQ(cfg.Get(-1).Width, 0);
    // Lines are joined again with CR LF after each.
    EXPECT_NE(cfg.Text().find(u"<Title alias=\"root is not a column\">\r\n"), std::u16string::npos);
    EXPECT_TRUE(cfg.Text().ends_with(u"</Title>\r\n"));
}

TEST(ColumnConfig, UnreadableOrUnusableFiles) {
    TempDir dir;
    TColumnConfig cfg;
    WriteBytes(dir / "good.xml", cp::ToGbk(kTitle));
    // A good file is loaded first, so that the checks after the failed load prove the old columns
    // and text are dropped.
    ASSERT_TRUE(cfg.LoadFromFile(dir / "good.xml"));
    EXPECT_FALSE(cfg.LoadFromFile(dir / "missing.xml"));
    EXPECT_EQ(cfg.Count(), 0);
    EXPECT_TRUE(cfg.Text().empty());

    WriteBytes(dir / "empty-root.xml", "<Title>\r\n</Title>\r\n");
    ASSERT_TRUE(cfg.LoadFromFile(dir / "empty-root.xml"));
    EXPECT_EQ(cfg.Count(), 0);

    // Saved as UTF-16: read as 8-bit text, no usable columns.
    WriteBytes(dir / "u16.xml", cp::EncodeUtf16Le(kTitle, true));
    ASSERT_TRUE(cfg.LoadFromFile(dir / "u16.xml"));
    // The number of columns is left open; what matters is that none of them names a field.
    for (int i = 0; i < cfg.Count(); ++i)
        EXPECT_TRUE(cfg.Get(i).Fields.empty());
}

TEST(ColumnConfig, ShippedLayoutReads) {
    const auto file = std::filesystem::path(OSTREL_SOURCE_DIR) / "resources" / "Bin" / "Title.xml";
    if (!std::filesystem::exists(file))
        GTEST_SKIP() << "no shipped Title.xml";
    TColumnConfig cfg;
    ASSERT_TRUE(cfg.LoadFromFile(file));
    ASSERT_GT(cfg.Count(), 0);
    bool hasOrder = false;
    for (int i = 0; i < cfg.Count(); ++i) {
        const RColumnConfig c = cfg.Get(i);
        EXPECT_FALSE(c.Alias.empty()) << i;
        EXPECT_FALSE(c.Fields.empty()) << i;
        EXPECT_GT(c.Width, 0) << i;
        hasOrder = hasOrder || c.Fields == u"%Order%";
    }
    EXPECT_TRUE(hasOrder) << "the grid finds a row's record by the %Order% column";
}

// A leading blank or sign is accepted, but the rest must be digits to the end, so "7 " and "1.5"
// give the default. "99999999999" does not fit a 32-bit int and gives it too.
TEST(ColumnConfig, WidthRule) {
    struct Case {
        const char16_t* text;
        int value;
    } cases[] = {
        {u"120", 120}, {u" 7", 7},    {u"-3", -3}, {u"+4", 4},           {u"", 50},
        {u"1.5", 50},  {u"12px", 50}, {u"7 ", 50}, {u"99999999999", 50}, {u"-", 50},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TColumnConfig::ToIntDef(c.text, 50), c.value);
}

}  // namespace
