// The compiled-in tables against YAZ's MARC-8 decoder, and MARC-8 text in
// records: EACC runs, extended-Latin letters, character references.
#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "marc/marc8-p.h"
#include "marc/tables/tables-p.h"
#include "marc/tests/testutil.h"
#include "platform/codepage.h"

namespace ravelt {
namespace {

namespace fs = std::filesystem;

struct Row {
    std::string code;  // hex
    char16_t unicode;
};

std::vector<Row> Rows(std::string_view text) {
    std::vector<Row> rows;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t sp = line.find(' ');
        if (sp == std::string::npos)
            continue;
        rows.push_back({line.substr(0, sp),
                        static_cast<char16_t>(std::stoul(line.substr(sp + 1), nullptr, 16))});
    }
    return rows;
}

std::string Unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Decodes MARC-8 bytes with yaz-iconv, in one call.
std::string YazDecode(const std::string& marc8) {
    char dir[] = "/tmp/ravelt-tables-XXXXXX";
    if (!mkdtemp(dir))
        return {};
    fs::path in = fs::path(dir) / "in.mrc";
    std::ofstream(in, std::ios::binary) << marc8;
    std::string cmd = "yaz-iconv -f marc8 -t utf8 " + in.string();
    std::string out = test::CommandOutput(cmd);
    fs::remove_all(dir);
    return out;
}

TEST(TablesTest, TellingRows) {
    auto rows = Rows(tables::CodesText());
    ASSERT_GT(rows.size(), 13000u);
    const auto& codes = tables::Codes();
    struct Case {
        uint32_t code;
        char16_t unicode;
    } cases[] = {{0x213021, 0x4E00}, {0x213022, 0x4E01}, {0x21302D, 0x4E16}, {0x6F773E, 0xCB4C},
                 {0x212321, 0x3000}, {0x212F30, 0x3007}, {0x707771, 0x9EE2}, {0x212A21, 0xE8D0},
                 {0x214857, 0x6F22}, {0x4B4857, 0x6F22}};
    for (const auto& c : cases)
        EXPECT_EQ(codes.toUnicode.at(c.code), c.unicode) << std::hex << c.code;
    // The way back takes the first row in ascending EACC order.
    EXPECT_EQ(codes.fromUnicode.at(0x6F22), 0x214857u);
    for (size_t i = 1; i < rows.size(); ++i)
        ASSERT_LT(rows[i - 1].code, rows[i].code);

    const auto& latin = tables::Latin().toUnicode;
    EXPECT_EQ(latin.size(), 67u);
    struct LatinCase {
        uint32_t byte;
        char16_t unicode;
    } latinCases[] = {{0x88, 0x0098}, {0x89, 0x009C}, {0x8D, 0x200D},
                      {0x8E, 0x200C}, {0xA1, 0x0141}, {0xFE, 0x0313}};
    for (const auto& c : latinCases)
        EXPECT_EQ(latin.at(c.byte), c.unicode);
}

TEST(TablesTest, EveryEaccRowMatchesYaz) {
    auto rows = Rows(tables::CodesText());
    std::string batch;
    // With a one-byte separator the tool's buffering drops an occasional
    // character; a wider one keeps every code whole.
    for (const auto& r : rows)
        batch += "\x1b$1" + Unhex(r.code) + "\x1b(B|||||";
    std::u16string decoded = platform::codepage::FromUtf8(YazDecode(batch));
    ASSERT_FALSE(decoded.empty()) << "yaz-iconv gave nothing";
    size_t pos = 0, mismatches = 0;
    for (const auto& r : rows) {
        size_t bar = decoded.find(u'|', pos);
        ASSERT_NE(bar, std::u16string::npos);
        std::u16string got = decoded.substr(pos, bar - pos);
        if (got != std::u16string(1, r.unicode) && ++mismatches < 10)
            ADD_FAILURE() << r.code;
        pos = bar + 5;
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(TablesTest, LatinRowsMatchYaz) {
    auto rows = Rows(tables::LatinText());
    std::string batch;
    for (const auto& r : rows)
        batch += Unhex(r.code) + " |";
    std::u16string decoded = platform::codepage::FromUtf8(YazDecode(batch));
    size_t pos = 0;
    for (const auto& r : rows) {
        size_t bar = decoded.find(u'|', pos);
        ASSERT_NE(bar, std::u16string::npos);
        std::u16string got = decoded.substr(pos, bar - pos);
        pos = bar + 1;
        // The decoder folds the two halves of a double mark into one and
        // gives nothing for a lone second half.
        if (r.code == "EC" || r.code == "FB")
            continue;
        EXPECT_NE(got.find(r.unicode), std::u16string::npos) << r.code;
    }
}

TEST(Marc8Test, EaccRuns) {
    struct Case {
        std::u16string text;
        std::u16string converted;
        long style;
    } cases[] = {
        {u"A\x1b$1!0!\x1b(B"
         u"B",
         u"A\u4e00B", 3},
        {u"A\x1b$$1!0!!0\"\x1b((B"
         u"B",
         u"A\u4e00\u4e01B", 4},
        {u"plain", u"plain", 0},
        // Only the style found first is recognised.
        {u"\x1b$1!0!\x1b(B\x1b$$1!0!\x1b((B", u"\u4e00\x1b$$1!0!\x1b((B", 3},
        // A run without its end sequence ends with its field.
        {u"a\x1b$1!0!!0\"\x1e"
         u"next field\x1e\x1d",
         u"a\u4e00\u4e01\x1e"
         u"next field\x1e\x1d",
         3},
        {u"a\x1b$1!0!", u"a\u4e00", 3},
        {u"\x1b$1!0!\x1b(B.\x1b$1!0\"\x1b(B", u"\u4e00.\u4e01", 3},
        // An end sequence in a later field does not close a run of an earlier one.
        {u"\x1b$1!0!\x1e!0\"\x1b(B\x1e", u"\u4e00\x1e!0\"\x1b(B\x1e", 3},
        // Runs in several fields, open and closed, each end in their own field.
        {u"\x1b$1!0!\x1e\x1b$1!0\"\x1b(Bx\x1e\x1b$1!0!!0\"\x1ey\x1e\x1d",
         u"\u4e00\x1e\u4e01x\x1e\u4e00\u4e01\x1ey\x1e\x1d", 3},
    };
    for (const auto& c : cases) {
        long style = 0;
        EXPECT_EQ(test::Show(marc8::ConvertEaccRuns(c.text, &style)), test::Show(c.converted));
        EXPECT_EQ(style, c.style) << test::Show(c.text);
    }
}

TEST(Marc8Test, WritingMarksRuns) {
    EXPECT_EQ(marc8::Encode(u"A\u4e00\u4e01"
                            u"B",
                            4),
              "A\x1b$$1!0!!0\"\x1b((B"
              "B");
    EXPECT_EQ(marc8::Encode(u"A\u4e00\u4e01"
                            u"B",
                            3),
              "A\x1b$1!0!!0\"\x1b(B"
              "B");
    EXPECT_EQ(marc8::Encode(u"\u4e00\x1e\x1d", 0), "\x1b$$1!0!\x1b((B\x1e\x1d");
    // Letters go as their extended-Latin bytes, marks before the base letter.
    EXPECT_EQ(marc8::Encode(u"\u00e9\u0141", 3),
              "\xe2"
              "e\xa1");
}

std::u16string Nfc(std::u16string_view s) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString composed = icu::Normalizer2::getNFCInstance(status)->normalize(
        icu::UnicodeString(false, s.data(), static_cast<int32_t>(s.size())), status);
    return std::u16string(composed.getBuffer(), static_cast<size_t>(composed.length()));
}

// MARC-8 puts a letter's marks before it; letters that Unicode builds from
// a MARC-8 letter and marks are written as those bytes.
TEST(Marc8Test, MarksGoBeforeTheirLetter) {
    struct Case {
        std::u16string text;
        std::string bytes;
        bool yazReads;  // no character reference in the bytes
    } cases[] = {
        // A mark without a precomposed letter.
        {u"res\u0306enja", "re\xe6senja", true},
        // Hook above (E0) on a letter of extended Latin, composed and not.
        {u"\u1edf", "\xe0\xbc", true},
        {u"o\u031b\u0309", "\xe0\xbc", true},
        {u"\u1ea3",
         "\xe0"
         "a",
         true},
        // Two marks, in their canonical order.
        {u"\u01d8", "\xe8\xe2u", true},
        // A letter MARC-8 lacks keeps its mark in front of its reference.
        {u"\u0436\u0301", "\xe2&#x0436;", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(test::Show(c.text));
        EXPECT_EQ(marc8::Encode(c.text, 3), c.bytes);
        EXPECT_EQ(test::Show(marc8::ConvertEaccRuns(marc8::Decode(c.bytes), nullptr)),
                  test::Show(Nfc(c.text)));
        if (c.yazReads) {
            EXPECT_EQ(test::Show(Nfc(platform::codepage::FromUtf8(YazDecode(c.bytes)))),
                      test::Show(Nfc(c.text)));
        }
    }
}

TEST(Marc8Test, RoundTripThroughWriterAndReader) {
    const std::u16string texts[] = {
        u"Caf\u00e9 na\u00efve \u00c5ngstr\u00f6m \u00df \u00d7 \u00bd",
        u"\u4e00\u4e01 mixed \u00e9 \u4e02",
        u"x &#x41; literal",
        u"\U0001F600 beyond the basic plane",
    };
    for (const auto& t : texts) {
        for (long style : {3L, 4L}) {
            std::string bytes = marc8::Encode(t, style);
            std::u16string back = marc8::ConvertEaccRuns(marc8::Decode(bytes), nullptr);
            EXPECT_EQ(test::Show(back), test::Show(t)) << bytes;
        }
    }
}

TEST(Marc8Test, DecodingMatchesYaz) {
    // Marks before their base letters, EACC in a run.
    std::string bytes =
        "R\xe2"
        "esum\xe2"
        "e \xa1\xf0"
        "c \x1b$1!0!\x1b(B end";
    std::u16string ours = marc8::ConvertEaccRuns(marc8::Decode(bytes), nullptr);
    std::u16string yaz = platform::codepage::FromUtf8(YazDecode(bytes));
    // The decoder leaves marks apart; ours composes them where Unicode can.
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString composed = icu::Normalizer2::getNFCInstance(status)->normalize(
        icu::UnicodeString(false, yaz.data(), static_cast<int32_t>(yaz.size())), status);
    ASSERT_TRUE(U_SUCCESS(status));
    EXPECT_EQ(test::Show(ours),
              test::Show(std::u16string(composed.getBuffer(), composed.length())));
    EXPECT_EQ(test::Show(ours), "R\\u00E9sum\\u00E9 \\u0141\\u00E7 \\u4E00 end");
}

}  // namespace
}  // namespace ravelt
