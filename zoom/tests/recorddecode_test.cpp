#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "zoom/recorddecode.h"
#include "zoom/zoomrs.h"

using namespace zoom;
namespace cp = platform::codepage;

namespace {

// A MARC record built from (tag, data) pairs with a correct directory.
std::string Record(std::vector<std::pair<std::string, std::string>> fields) {
    std::string dir, data;
    for (auto& [tag, body] : fields) {
        const std::string f = body + "\x1E";
        char entry[13];
        std::snprintf(entry, sizeof entry, "%3s%04zu%05zu", tag.c_str(), f.size(), data.size());
        dir += entry;
        data += f;
    }
    dir += "\x1E";
    const size_t base = 24 + dir.size();
    const size_t total = base + data.size() + 1;
    char label[25];
    std::snprintf(label, sizeof label, "%05zunam a22%05zu   4500", total, base);
    return std::string(label) + dir + data + "\x1D";
}

std::string Field008(std::string lang) {
    std::string f(40, ' ');
    f.replace(35, 3, lang);
    return f;
}

bool LatinTable(unsigned char c) {
    return c == 0xE2 || c == 0xA1;
}

}  // namespace

TEST(RecordDecode, BlanksControlsByPosition) {
    std::string raw = std::string("\x01\x1F", 2) + std::string(22, 'x') +
                      std::string("\x00\x1A\x1B\x1D\x1E\x1F", 6);
    const std::string out = BlankControls(raw);
    EXPECT_EQ(out.substr(0, 2), "  ");
    EXPECT_EQ(out.substr(24), std::string("  \x1B\x1D\x1E\x1F", 6));
}

TEST(RecordDecode, LanguageTestReadsTheRealDirectory) {
    struct Case {
        std::string record;
        bool nonChinese;
    };
    const std::string eng = Record({{"001", "1"}, {"008", Field008("eng")}, {"245", "a"}});
    std::string wrongLength = eng;
    wrongLength.replace(24 + 12 + 3, 4, "0040");
    const Case cases[] = {
        {eng, true},
        {Record({{"008", Field008("CHI")}}), false},
        {Record({{"008", Field008("chi")}, {"245", "x"}}), false},
        {Record({{"001", "x"}, {"200", "y"}}), false},  // no 008: CNMARC
        {wrongLength, false},
        {eng.substr(0, 40), false},  // truncated: no index leaves the record
        {eng.substr(0, 24), false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsNonChineseMarc21(c.record), c.nonChinese);
    // A start position far beyond the record must not be read.
    std::string far = Record({{"008", Field008("eng")}});
    far.replace(24 + 7, 5, "99999");
    EXPECT_FALSE(IsNonChineseMarc21(far));
}

TEST(RecordDecode, Marc21FieldsAreDecodedOneByOne) {
    const std::string gbk = cp::ToGbk(u"汉字");
    const std::string rec = Record({{"008", Field008("eng")},
                                    {"245",
                                     "Caf\xE2"
                                     "e"},  // ANSEL acute: ISO 8859-1 here
                                    {"880", gbk},
                                    {"500", gbk}});
    const std::u16string text = DecodeRecordBytes(rec, &LatinTable);
    EXPECT_NE(text.find(u"Caf\u00E2e\x1E"), std::u16string::npos);
    EXPECT_NE(text.find(u"\x1E汉字\x1E汉字\x1E"), std::u16string::npos);
    EXPECT_EQ(text.back(), u'\x1D');

    // Chinese language: the whole record in the system code page.
    const std::string chi = Record({{"008", Field008("chi")}, {"200", gbk}});
    EXPECT_EQ(DecodeRecordBytes(chi, &LatinTable), cp::FromGbk(chi));
    // Valid UTF-8 with a multi-byte sequence wins over everything.
    const std::string utf8 = Record({{"008", Field008("eng")}, {"245", cp::ToUtf8(u"Café")}});
    EXPECT_EQ(DecodeRecordBytes(utf8, &LatinTable), cp::FromUtf8(utf8));
    // Fewer fields than directory entries: decoding stops, the record ends.
    std::string cut = Record({{"008", Field008("eng")}, {"245", "abc"}, {"246", "def"}});
    cut = cut.substr(0, cut.size() - 5);
    EXPECT_EQ(DecodeFieldByField(cut, &LatinTable).back(), u'\x1D');
}

TEST(RecordDecode, EaccRunsFollowTheFirstStyleFound) {
    const EaccConverter convert = [](std::u16string_view run) {
        return u"<" + std::u16string(run) + u">";
    };
    struct Case {
        std::u16string_view in, out;
    };
    const Case cases[] = {
        {u"plain", u"plain"},
        {u"a\x1b$1!0!\x1b(Bb", u"a<!0!>b"},
        {u"a\x1b$$1!0!\x1b((Bb\x1b$$1xyz\x1b((B", u"a<!0!>b<xyz>"},
        {u"a\x1b$1xy\x1b(Bb\x1b$$1zz\x1b((B", u"a<xy>b\x1b$$1zz\x1b((B"},  // other style kept
        {u"keep\x1b$1lost", u"keep"},                                      // unterminated
        {u"a\x1b$1x\x1b(B mid \x1b$1lost", u"a<x> mid "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConvertEaccRuns(c.in, convert), c.out);
}

TEST(RecordDecode, FetchedBytesBecomeRecordTextThroughTheToolkit) {
    const std::string gbk = cp::ToGbk(u"汉字");
    // 245: an ANSEL byte (0xE2, acute) makes the field Latin-1; 880 stays GBK;
    // 500 holds an EACC run for U+4E00.
    const std::string rec = Record({{"008", Field008("eng")},
                                    {"245",
                                     "10\x1F"
                                     "aCaf\xE2"
                                     "e"},
                                    {"880",
                                     "10\x1F"
                                     "a" +
                                         gbk},
                                    {"500",
                                     "  \x1F"
                                     "a\x1B$1!0!\x1B(B"}});
    const std::u16string text = zoom::RecordBytesToText(rec, true);
    EXPECT_EQ(text.rfind(u"<marc><header>", 0), 0u);
    EXPECT_NE(text.find(u"<sf name=\"a\">Caf\u00E2e</sf>"), std::u16string::npos);
    EXPECT_NE(text.find(u"<sf name=\"a\">汉字</sf>"), std::u16string::npos);
    EXPECT_NE(text.find(u"<sf name=\"a\">\u4E00</sf>"), std::u16string::npos);
    // Without conversion the run stays as it came.
    EXPECT_EQ(zoom::RecordBytesToText(rec, false).find(u"\u4E00"), std::u16string::npos);
}
