/*
 * Checks the small helpers for number reading, text search and cleaning, file copying, the
 * application folder, and the info-box and message-pump hooks. The text tests mostly walk tables
 * of inputs and expected results, so a new edge case is one more row. The file tests work in a
 * temporary folder and compare whole contents through two local helpers. The hook tests install a
 * lambda that captures locals and put the previous hook back before those locals go away.
 */
#include "client/core/bom.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cfloat>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/core/tests/testutil.h"

namespace core {
namespace {
namespace fs = std::filesystem;

// The number is built from the ASCII digits and the first point, with other characters skipped, so
// 1.2.3 reads as 1.23. A minus counts only before the first digit: --5 gives -5, but 12-34 gives
// 1234. Without a digit the default comes back, while a value too large for a double stops at
// DBL_MAX and one too small becomes 0, not the default.
TEST(BomTest, ExtractFloatTable) {
    struct Case {
        std::u16string text;
        double def;
        double value;
    } cases[] = {
        {u"CNY 25.00", 0, 25.0},
        {u"\xa5"
         u"12.50\x5143",
         0, 12.5},
        {u"1.2.3", 0, 1.23},
        {u"5-", 0, 5},
        {u"-5", 0, -5},
        {u"--5", 0, -5},
        {u"12-34", 0, 1234},
        {u"abc", 7.5, 7.5},
        {u"-", 7.5, 7.5},
        {u"", 7.5, 7.5},
        {u".", 7.5, 7.5},  // a point alone is not a number: the default, no error
        {u"-.", 7.5, 7.5},
        {u".5", 0, 0.5},
        {u"5.", 0, 5},
        {u"\xff11\xff12", 3, 3},  // full-width digits are not ASCII digits
        {std::u16string(400, u'9'), 0, DBL_MAX},
        {u"-" + std::u16string(400, u'9'), 0, -DBL_MAX},
        {u"0." + std::u16string(400, u'0') + u"1", 1, 0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(ExtractFloat(c.text, c.def), c.value)
            << std::string(c.text.begin(), c.text.end());
    }
}

// The fraction is cut towards zero, so -12.9 gives -12 and not -13. Values outside 32 bits stop at
// the nearest limit instead of wrapping.
TEST(BomTest, ExtractIntTruncatesAndClamps) {
    struct Case {
        std::u16string text;
        int32_t value;
    } cases[] = {
        {u"12.9 pcs", 12},
        {u"-12.9", -12},
        {u"-", 0},
        {u".", 0},
        {u"99999999999", INT_MAX},
        {u"-99999999999", INT_MIN},
        {u"2147483647", INT_MAX},
        {u"x3y", 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExtractInt(c.text), c.value);
}

TEST(BomTest, SearchAndReplaceTable) {
    // Positions count from 1, and 0 means not found. Starting at 3 in abcb skips the b at 2 and
    // finds the one at 4; a start below 1 acts as 1.
    EXPECT_EQ(PosEx(u"b", u"abcb", 3), 4);
    EXPECT_EQ(PosEx(u"b", u"abcb", 0), 2);
    EXPECT_EQ(PosEx(u"b", u"abcb", -5), 2);
    EXPECT_EQ(PosEx(u"b", u"abcb", 5), 0);
    EXPECT_EQ(PosEx(u"x", u"abcb", 1), 0);
    EXPECT_EQ(PosEx(u"", u"abcb", 1), 0);

    // Matches may overlap: in aaa the pattern aa starts at 1 and at 2, and the later start is
    // returned.
    EXPECT_EQ(LastPos(u"aaa", u"aa"), 2);
    EXPECT_EQ(LastPos(u"abcabc", u"bc"), 5);
    EXPECT_EQ(LastPos(u"abc", u"x"), 0);

    struct Case {
        std::u16string text, pattern, replacement, result;
    } cases[] = {
        {u"aaa", u"a", u"aa", u"aaaaaa"},  // inserted text is not searched again
        {u"abc", u"", u"x", u"abc"},
        {u"a--b--", u"--", u"-", u"a-b-"},
        {u"xyz", u"q", u"r", u"xyz"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReplaceAll(c.text, c.pattern, c.replacement), c.result);
}

TEST(BomTest, TextRoutinesTable) {
    EXPECT_EQ(SafeFileName(u"a b/c:d.iso"), u"a_b_c_d.iso");
    EXPECT_EQ(SafeFileName(u"'\"?*-+\\/<>&(){}[]$%@!=:;,^~# "), std::u16string(29, u'_'));
    EXPECT_EQ(SafeFileName(u"x.y|z\x4e2d"), u"x.y|z\x4e2d");

    // The limit counts the characters kept and the dots come on top, so a limit of 3 gives six
    // characters. A negative limit acts as 0.
    EXPECT_EQ(ShortenText(u"abcdef", 3), u"abc...");
    EXPECT_EQ(ShortenText(u"abc", 3), u"abc");
    EXPECT_EQ(ShortenText(u"abc", -1), u"...");

    // Both bounds are exclusive.
    EXPECT_TRUE(IsBetween(0, -1, 5));
    EXPECT_FALSE(IsBetween(5, -1, 5));
    EXPECT_FALSE(IsBetween(-1, -1, 5));

    for (int n : {0, 1, 7, 40}) {
        const std::u16string s = RandomLetters(n);
        ASSERT_EQ(s.size(), static_cast<size_t>(n));
        for (char16_t c : s)
            EXPECT_TRUE(c >= u'A' && c <= u'Z');
    }
    EXPECT_EQ(RandomLetters(-3), u"");
}

using core::testing::TempDir;

void WriteFile(const fs::path& p, const std::string& bytes) {
    // The stream is a temporary, so it closes and writes its bytes out at the end of this
    // statement, before a test reads the file.
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(BomTest, CopyOneFileReplacesWholeOrNotAtAll) {
    TempDir dir;
    const fs::path src = dir.path() / "src.mdb";
    const fs::path dst = dir.path() / "dst.mdb";
    std::string big(300000, 'x');
    big[12345] = '\0';
    WriteFile(src, big);

    // A result that tests as true means failure. The zero byte at 12345 would cut short a copy
    // that took the data for a C string.
    EXPECT_FALSE(CopyOneFile(src, dst));
    EXPECT_EQ(ReadAll(dst), big);

    WriteFile(dst, "old target");
    WriteFile(src, "new");
    // The new content is shorter than the old target, so any leftover tail would show.
    EXPECT_FALSE(CopyOneFile(src, dst));
    EXPECT_EQ(ReadAll(dst), "new");

    // Failures are reported and leave the target as it was.
    WriteFile(dst, "keep me");
    EXPECT_TRUE(CopyOneFile(dir.path() / "missing", dst));
    EXPECT_EQ(ReadAll(dst), "keep me");
    EXPECT_TRUE(CopyOneFile(dir.path(), dst));  // a folder is not a file
    EXPECT_EQ(ReadAll(dst), "keep me");
    EXPECT_TRUE(CopyOneFile(src, dir.path() / "no-such-folder" / "x"));

    // No temporary file is left behind.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path()))
        names.push_back(e.path().filename());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"dst.mdb", "src.mdb"}));
}

TEST(BomTest, ExeDirIsTheApplicationFolderWithSeparator) {
    TempDir dir;
    ::setenv("OSTREL_APP_DIR", dir.path().c_str(), 1);
    const fs::path d = GetExeDir();
    ::unsetenv("OSTREL_APP_DIR");
    EXPECT_EQ(d.string(), dir.path().string() + "/");
    EXPECT_EQ((d / "Bin/cnmarc.xml").string(), dir.path().string() + "/Bin/cnmarc.xml");
    EXPECT_TRUE(fs::exists(GetExeFileName()));
}

TEST(BomTest, HooksCaptureInfoBoxesAndPumpUntilIdle) {
    std::vector<std::u16string> shown;
    auto previous = SetShowInfoHook([&](std::u16string_view text, std::u16string_view caption) {
        shown.push_back(std::u16string(caption) + u"|" + std::u16string(text));
    });
    ShowInfo(u"done");
    ShowInfo(u"text", u"cap");
    SetShowInfoHook(previous);
    // A call without a caption gets the default one.
    EXPECT_EQ(shown, (std::vector<std::u16string>{u"\x63d0\x793a|done", u"cap|text"}));

    int pending = 3;
    int calls = 0;
    auto oldPump = SetPumpHook([&] {
        ++calls;
        if (pending == 0)
            return false;
        --pending;
        return true;
    });
    PumpMessages();
    SetPumpHook(oldPump);
    EXPECT_EQ(pending, 0);
    // Three calls report work done and the fourth reports none, which ends the loop.
    EXPECT_EQ(calls, 4);
    EXPECT_FALSE(PumpOneMessage());  // no pump installed
}

}  // namespace
}  // namespace core
