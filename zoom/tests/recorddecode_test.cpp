/*
 * Checks how fetched MARC records are blanked, decoded to text and rewritten. Record builds
 * well-formed ISO 2709 input, and the tests then damage it at offsets worked out from its layout:
 * a 24-byte label, then 12 bytes for each directory entry. Decoded text is compared with fixed
 * strings or whole-record code page conversions. Rewriting is compared with YazRewritten, which
 * runs the same bytes through YAZ itself.
 */
#include <gtest/gtest.h>
#include <yaz/marcdisp.h>
#include <yaz/wrbuf.h>

#include <random>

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
        // The field mark belongs to the field, so the directory length counts it.
        const std::string f = body + "\x1E";
        char entry[13];
        // An entry is a 3-character tag, a 4-digit length and a 5-digit start counted from the
        // first data byte. With "1" in 001 and a 40-character 008, the entries are 001000200000
        // and 008004100002. The buffer's 13th byte is for the terminating NUL.
        std::snprintf(entry, sizeof entry, "%3s%04zu%05zu", tag.c_str(), f.size(), data.size());
        dir += entry;
        data += f;
    }
    dir += "\x1E";
    // The base address includes the mark that ends the directory, which is already in dir. Three
    // fields give 24 + 36 + 1 = 61.
    const size_t base = 24 + dir.size();
    // The extra byte is the record mark added at the end.
    const size_t total = base + data.size() + 1;
    char label[25];
    // The label must come to exactly 24 characters, because every offset in these tests counts
    // from there. Bytes 0 to 4 are the record length, byte 10 the indicator length and bytes 12 to
    // 16 the base address.
    std::snprintf(label, sizeof label, "%05zunam a22%05zu   4500", total, base);
    return std::string(label) + dir + data + "\x1D";
}

// The language code sits at positions 35 to 37. It must have three letters, or the field is no
// longer 40 characters long.
std::string Field008(std::string lang) {
    std::string f(40, ' ');
    f.replace(35, 3, lang);
    return f;
}

// What YAZ gives as a MARC record's "raw" form: the record read and written
// again as ISO 2709; its own bytes when it cannot be read.
std::string YazRewritten(const std::string& record) {
    yaz_marc_t mt = yaz_marc_create();
    yaz_marc_xml(mt, YAZ_MARC_ISO2709);
    WRBUF out = wrbuf_alloc();
    // Starts as the input, so a record YAZ cannot read comes back unchanged.
    std::string result = record;
    if (yaz_marc_decode_wrbuf(mt, record.data(), static_cast<int>(record.size()), out) > 0)
        result.assign(wrbuf_buf(out), wrbuf_len(out));
    wrbuf_destroy(out);
    yaz_marc_destroy(mt);
    return result;
}

// Stands in for the table of bytes that mark a field as Latin. The GBK bytes of 汉字 (BA BA D7 D6)
// are not among them, so such fields stay Chinese.
bool LatinTable(unsigned char c) {
    return c == 0xE2 || c == 0xA1;
}

}  // namespace

TEST(RecordDecode, BlanksControlsByPosition) {
    // The first 24 bytes are the label, where even 0x1F is blanked. After it 0x00 and 0x1A become
    // spaces, while the escape and the three MARC marks stay. The explicit lengths are needed
    // because of the NUL.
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
    // Offset 39 is the length in the second entry, that of 008: 0041 becomes 0040, and the field
    // no longer counts as a MARC 21 008.
    wrongLength.replace(24 + 12 + 3, 4, "0040");
    // The language is compared without regard to case. The cut at 40 bytes falls inside the second
    // directory entry, and the cut at 24 leaves the label alone.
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
    // Offset 31 is the start position in the first entry.
    far.replace(24 + 7, 5, "99999");
    EXPECT_FALSE(IsNonChineseMarc21(far));
}

TEST(RecordDecode, Marc21FieldsAreDecodedOneByOne) {
    const std::string gbk = cp::ToGbk(u"汉字");
    // The literals are split because a hex escape takes in all hex digits that follow: "\xE2e"
    // would be one number too large for a char.
    const std::string rec = Record({{"008", Field008("eng")},
                                    {"245",
                                     "Caf\xE2"
                                     "e"},  // ANSEL acute: ISO 8859-1 here
                                    {"880", gbk},
                                    {"500", gbk}});
    const std::u16string text = DecodeRecordBytes(rec, &LatinTable);
    EXPECT_NE(text.find(u"Caf\u00E2e\x1E"), std::u16string::npos);
    // 880 and 500 stand next to each other, so the field marks around both show that each was
    // decoded as GBK on its own.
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
    // The last five bytes are "def", its field mark and the record mark. The directory still lists
    // 246, but its data is gone, and the text must end with a record mark all the same.
    cut = cut.substr(0, cut.size() - 5);
    EXPECT_EQ(DecodeFieldByField(cut, &LatinTable).back(), u'\x1D');
}

TEST(RecordDecode, EaccRunsFollowTheFirstStyleFound) {
    // The angle brackets show exactly which characters reach the converter: the run without its
    // escape sequences.
    const EaccConverter convert = [](std::u16string_view run) {
        return u"<" + std::u16string(run) + u">";
    };
    struct Case {
        std::u16string_view in, out;
    };
    // One style is ESC $1 to ESC (B, the other ESC $$1 to ESC ((B. A run without an end drops
    // everything from its opening escape on, but runs converted before it stay.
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
    // The flag turns on EACC conversion: the run "!0!" is the three bytes 21 30 21, one character,
    // U+4E00.
    const std::u16string text = zoom::RecordBytesToText(rec, true);
    EXPECT_EQ(text.rfind(u"<marc><header>", 0), 0u);
    EXPECT_NE(text.find(u"<sf name=\"a\">Caf\u00E2e</sf>"), std::u16string::npos);
    EXPECT_NE(text.find(u"<sf name=\"a\">汉字</sf>"), std::u16string::npos);
    EXPECT_NE(text.find(u"<sf name=\"a\">\u4E00</sf>"), std::u16string::npos);
    // Without conversion the run stays as it came.
    EXPECT_EQ(zoom::RecordBytesToText(rec, false).find(u"\u4E00"), std::u16string::npos);
}

TEST(RecordDecode, PlainRecordsAreTheirOwnRewriting) {
    // This record has four fields, which the random swaps below rely on when they pick entries 0
    // to 3.
    const std::string marc21 = Record({{"001", "ocm123"},
                                       {"008", Field008("eng")},
                                       {"245",
                                        "10\x1F"
                                        "aAn English title /\x1F"
                                        "cby X."},
                                       {"880",
                                        "10\x1F"
                                        "6245-01\x1F"
                                        "a\x1B$1!!#\x1B(B"}});
    // GBK characters use no byte below 0x40, so they cannot hold a field or subfield mark by
    // chance. Field 905 has its two indicators and nothing else.
    const std::string cnmarc = Record({{"001", "cn001"},
                                       {"200",
                                        "1 \x1F"
                                        "a" +
                                            cp::ToGbk(u"中文题名") +
                                            "\x1F"
                                            "f" +
                                            cp::ToGbk(u"张三")},
                                       {"905", "  "}});
    const std::string utf8 = Record({{"245",
                                      "00\x1F"
                                      "aRésumé ✓"}});
    struct Case {
        const char* what;
        std::string record;
        bool plain;
    };
    // The first four cases must stay the plain ones, since the random rounds take their starting
    // records from them by index.
    std::vector<Case> cases = {
        {"MARC 21", marc21, true},
        {"CNMARC in GBK", cnmarc, true},
        {"UTF-8", utf8, true},
        {"a field without subfields", Record({{"500", "1 "}}), true},
    };
    // Replaces as many bytes as it is given, so the record keeps its size and all other offsets
    // still hold.
    const auto changed = [](std::string r, size_t at, std::string_view bytes) {
        r.replace(at, bytes.size(), bytes);
        return r;
    };
    cases.push_back({"record length off", changed(marc21, 0, "99999"), false});
    cases.push_back({"indicator length 3", changed(marc21, 10, "3"), false});
    cases.push_back({"a control byte in the label", changed(marc21, 7, "\x01"), false});
    // Swaps two directory entries and leaves the data where it is. Each entry still points to its
    // own field, so the record stays plain, but its rewriting has the data in the new directory
    // order.
    const auto swapEntries = [&](std::string r, size_t i, size_t j) {
        const std::string a = r.substr(24 + 12 * i, 12), b = r.substr(24 + 12 * j, 12);
        return changed(changed(r, 24 + 12 * i, b), 24 + 12 * j, a);
    };
    cases.push_back({"fields out of directory order", swapEntries(marc21, 0, 2), true});
    // Offset 43 is the start position of the second entry. Set to 0, it makes 008 begin where 001
    // does.
    cases.push_back({"overlapping fields", changed(marc21, 24 + 12 + 7, "00000"), false});
    cases.push_back({"an empty subfield code",
                     Record({{"245",
                              "10\x1F\x1F"
                              "ax"}}),
                     false});
    cases.push_back({"text before the first subfield",
                     Record({{"245",
                              "10abc\x1F"
                              "ax"}}),
                     false});
    cases.push_back({"a subfield mark in a control field",
                     Record({{"001",
                              "12\x1F"
                              "a"}}),
                     false});
    // The length is given because the NUL would otherwise end the string after "a".
    cases.push_back({"a NUL in the data", Record({{"001", std::string("a\0b", 3)}}), false});
    cases.push_back({"bytes after the record", marc21 + "x", false});
    for (const Case& c : cases) {
        const auto rewritten = RewrittenIso2709(c.record);
        EXPECT_EQ(rewritten.has_value(), c.plain) << c.what;
        if (rewritten) {
            EXPECT_EQ(*rewritten, YazRewritten(c.record)) << c.what;
        }
    }
    EXPECT_EQ(RewrittenIso2709(marc21), marc21);  // in order: unchanged

    // Damage at random: whatever is taken as plain must be rewritten as YAZ
    // rewrites it.
    std::mt19937 random(20261217);
    // These counts keep the loop from passing emptily: if no damaged record were taken as plain,
    // nothing would be compared with YAZ.
    int plain = 0, reordered = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string r = cases[static_cast<size_t>(round) % 4].record;
        // Only every twelfth round meets both conditions, 1667 of 20000. Equal picks leave the
        // order as it was.
        if (round % 3 == 0 && r == marc21)
            r = swapEntries(r, random() % 4, random() % 4);
        const int edits = 1 + static_cast<int>(random() % 3);
        for (int e = 0; e < edits; ++e) {
            const size_t at = random() % r.size();
            static constexpr char kBytes[] = {'\x1D', '\x1E', '\x1F', '\0',   ' ',    '0',
                                              '9',    'a',    '\x1B', '\x01', '\x80', '\xFF'};
            // kBytes is a list of chars, not a string literal, so sizeof is 12 and its NUL is one
            // of the choices.
            r[at] = kBytes[random() % sizeof kBytes];
        }
        if (const auto rewritten = RewrittenIso2709(r)) {
            ++plain;
            // Adds 1 when the rewriting differs from the input.
            reordered += *rewritten != r;
            ASSERT_EQ(*rewritten, YazRewritten(r)) << round;
        }
    }
    // The damage often leaves a record plain, and some in another order.
    EXPECT_GT(plain, 1000);
    EXPECT_GT(reordered, 100);
}
