// ISO 2709 text to record text and back, and the recount in bytes.
#include <gtest/gtest.h>

#include "marc/marc.h"
#include "marc/marcfile.h"
#include "marc/tests/testutil.h"
#include "platform/codepage.h"

namespace ravelt {
namespace {

using test::BuildIso;
using test::IsoField;
using test::Show;

// A label of 24 characters with zeros for the record length (the first five) and the base address
// (positions 12 to 16). Tests that join it to a directory by hand keep these zeros; records from
// BuildIso carry real numbers.
constexpr std::u16string_view kLabel = u"00000nam  2200000   4500";
// What kLabel becomes in record text, each blank written as \x11. The literal is split because a
// hex escape takes in all hex digits after it: "\x11" directly before "22" would be read as one
// number.
const std::u16string kHeader =
    u"<marc><header>00000nam\x11\x11"
    u"2200000\x11\x11\x11"
    u"4500</header>";

// The record text of one field, from the end of the header on.
std::u16string Jinei(std::u16string_view tag, std::u16string_view data) {
    std::u16string text =
        CMarcFile::Iso2Jinei(BuildIso(kLabel, {{std::u16string(tag), std::u16string(data)}}));
    // Skips the 9 characters of "</header>". The closing </marc> stays, so callers add it to what
    // they expect.
    return text.substr(text.find(u"</header>") + 9);
}

std::u16string Body(std::u16string_view fields) {
    return kHeader + std::u16string(fields) + u"</marc>";
}

// Text before the first \x1f becomes the indicator, whatever its length, and without such text the
// attribute is left out. Tags 001 and -01 hold plain text instead. Blank, &, <, >, double and
// single quote travel as \x11 to \x16 in that order.
TEST(Iso2JineiTest, FieldForms) {
    struct Case {
        const char16_t* tag;
        std::u16string data;
        // An empty stretch between two delimiters is dropped, but a delimiter at the very end
        // gives a subfield with an empty name. That difference lets the round trip below restore
        // the final delimiter. A field without data leaves nothing at all.
        std::u16string field;
    } cases[] = {
        {u"001", u"abc 123",
         u"<field name=\"001\">abc\x11"
         u"123</field>"},
        {u"-01", u"x y", u"<field name=\"-01\">x\x11y</field>"},
        {u"245",
         u"10\x1f"
         u"aword & word",
         u"<field name=\"245\" indicator=\"10\"><sf name=\"a\">word\x11\x12\x11word</sf></field>"},
        {u"245",
         u"  \x1f"
         u"ax",
         u"<field name=\"245\" indicator=\"\x11\x11\"><sf name=\"a\">x</sf></field>"},
        {u"245",
         u"\x1f"
         u"ax",
         u"<field name=\"245\"><sf name=\"a\">x</sf></field>"},
        {u"245",
         u"10\x1f\x1f"
         u"ab",
         u"<field name=\"245\" indicator=\"10\"><sf name=\"a\">b</sf></field>"},
        {u"245",
         u"10\x1f"
         u"ab\x1f",
         u"<field name=\"245\" indicator=\"10\"><sf name=\"a\">b</sf><sf name=\"\"></sf></field>"},
        {u"245", u"10", u"<field name=\"245\" indicator=\"10\"></field>"},
        {u"245", u"<\"'>", u"<field name=\"245\" indicator=\"\x13\x15\x16\x14\"></field>"},
        {u"245", u"", u""},
        // A tag that would end the attribute travels as codes.
        {u"2\"5",
         u"10\x1f"
         u"ab",
         u"<field name=\"2\x15"
         u"5\" indicator=\"10\"><sf name=\"a\">b</sf></field>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Show(Jinei(c.tag, c.data)), Show(c.field + u"</marc>")) << Show(c.data);
}

TEST(Iso2JineiTest, LabelAndEmptyDirectory) {
    // 24 for the label, one field terminator and one record terminator make 26; the data would
    // start at 25, just after the directory's terminator.
    EXPECT_EQ(CMarcFile::Iso2Jinei(BuildIso(kLabel, {})),
              u"<marc><header>00026nam\x11\x11"
              u"2200025\x11\x11\x11"
              u"4500</header></marc>");
    // Only blanks need codes in a proper label; a damaged one still parses.
    std::u16string iso = BuildIso(u"01234n&m  2200000<  4500", {});
    EXPECT_EQ(Show(CMarcFile::Iso2Jinei(iso)), Show(u"<marc><header>00026n\x12m\x11\x11"
                                                    u"2200025\x13\x11\x11"
                                                    u"4500</header></marc>"));
}

TEST(Iso2JineiTest, FieldsComeInDataOrder) {
    // Directory in tag order, data in the order 300, 100, 200.
    std::u16string iso = std::u16string(kLabel) + u"100000300003200000300006300000300000" +
                         u"\x1e" +
                         u"zz\x1e"
                         u"xx\x1e"
                         u"yy\x1e\x1d";
    // An entry is a tag of 3, a length of 4 and a start of 5 digits. The starts are 3 for 100, 6
    // for 200 and 0 for 300, so sorting by start gives 300, 100, 200, which take zz, xx and yy in
    // turn.
    EXPECT_EQ(CMarcFile::Iso2Jinei(iso),
              Body(u"<field name=\"300\" indicator=\"zz\"></field><field name=\"100\" "
                   u"indicator=\"xx\"></field>"
                   u"<field name=\"200\" indicator=\"yy\"></field>"));
    // Equal starts keep their directory order.
    iso = std::u16string(kLabel) + u"500000300000400000300000" + u"\x1e" +
          u"aa\x1e"
          u"bb\x1e\x1d";
    // Both entries start at 0, so the sort must be stable: 500 stays first and takes the first
    // stretch, aa.
    EXPECT_EQ(CMarcFile::Iso2Jinei(iso),
              Body(u"<field name=\"500\" indicator=\"aa\"></field><field name=\"400\" "
                   u"indicator=\"bb\"></field>"));
}

// Once sorted by start, the entries take the stretches between terminators one by one. Lengths and
// starts are not used to cut the data, so a record with wrong numbers can still be read.
TEST(Iso2JineiTest, PairingByTerminatorsAndDamagedRecords) {
    // Three entries with starts 0, 3 and 6. In the first case the data of 100 is empty, so bb
    // really lies at 1 and cc at 4; cutting at the stated starts would miss both.
    const std::u16string dir = u"100000300000200000300003300000300006";
    struct Case {
        // In the second case bb has no terminator, so it doesn't count and the text ends after
        // 100. The directory of 17 characters holds one entry of 12, and the other 5 are ignored.
        // In the sorting case " 0000" comes before "xxxxx", as a blank sorts before a letter.
        std::u16string iso;
        // A record is refused when it is shorter than the label or when no terminator closes its
        // directory.
        std::u16string text;  // "" when refused
    } cases[] = {
        // An empty field disappears without disturbing the later ones.
        {std::u16string(kLabel) + dir +
             u"\x1e\x1e"
             u"bb\x1e"
             u"cc\x1e\x1d",
         Body(u"<field name=\"200\" indicator=\"bb\"></field><field name=\"300\" "
              u"indicator=\"cc\"></field>")},
        // Too few stretches end the text early; too many are ignored.
        {std::u16string(kLabel) + dir +
             u"\x1e"
             u"aa\x1e"
             u"bb",
         Body(u"<field name=\"100\" indicator=\"aa\"></field>")},
        {std::u16string(kLabel) + dir +
             u"\x1e"
             u"aa\x1e"
             u"bb\x1e"
             u"cc\x1e"
             u"dd\x1e\x1d",
         Body(u"<field name=\"100\" indicator=\"aa\"></field><field name=\"200\" "
              u"indicator=\"bb\"></field>"
              u"<field name=\"300\" indicator=\"cc\"></field>")},
        // A directory that is not a multiple of 12 reads its whole entries only.
        {std::u16string(kLabel) + u"10000030000020000" +
             u"\x1e"
             u"aa\x1e"
             u"bb\x1e\x1d",
         Body(u"<field name=\"100\" indicator=\"aa\"></field>")},
        // Start fields that are not digits still sort as text.
        {std::u16string(kLabel) + u"1000003xxxxx2000003 0000" +
             u"\x1e"
             u"aa\x1e"
             u"bb\x1e\x1d",
         Body(u"<field name=\"200\" indicator=\"aa\"></field><field name=\"100\" "
              u"indicator=\"bb\"></field>")},
        {u"", u""},
        {u"00026nam", u""},
        {std::u16string(kLabel) + u"100000300000", u""},  // no directory terminator
    };
    for (const auto& c : cases)
        EXPECT_EQ(Show(CMarcFile::Iso2Jinei(c.iso)), Show(c.text)) << Show(c.iso);
}

TEST(Iso2JineiTest, BufferFormChecksCapacity) {
    std::u16string iso = BuildIso(kLabel, {{u"001", u"abc"}});
    std::u16string expected = CMarcFile::Iso2Jinei(iso);
    CMarcFile file;
    // One unit more than the text, for the closing zero. With nullptr as second argument the
    // result replaces the input in the same buffer.
    std::vector<char16_t> buf(expected.size() + 1);
    std::copy(iso.begin(), iso.end(), buf.begin());
    EXPECT_EQ(file.Iso2Jinei(buf.data(), nullptr, static_cast<long>(iso.size()),
                             static_cast<long>(buf.size())),
              static_cast<long>(expected.size()));
    EXPECT_EQ(std::u16string(buf.data()), expected);
    // The first call has overwritten the record, so it must be put back before the second.
    std::copy(iso.begin(), iso.end(), buf.begin());
    // The text alone would fit exactly, but the closing zero would not. The call returns 0 and
    // leaves an empty string, not a cut one.
    EXPECT_EQ(file.Iso2Jinei(buf.data(), nullptr, static_cast<long>(iso.size()),
                             static_cast<long>(expected.size())),
              0);
    EXPECT_EQ(buf[0], 0);
}

TEST(Iso2JineiTest, SizeCapClosesTheText) {
    // Many subfields: the cap is reached inside a data field.
    std::u16string data = u"10";
    // A subfield of 10 digits takes 28 characters as record text, so 6000 of them make 168000 and
    // the cap of about 100000 falls inside the first field.
    for (int i = 0; i < 6000; ++i)
        data +=
            u"\x1f"
            u"a0123456789";
    std::vector<IsoField> fields;
    for (int i = 0; i < 10; ++i)
        fields.push_back({u"245", data});
    std::u16string inside = CMarcFile::Iso2Jinei(BuildIso(kLabel, fields));
    EXPECT_TRUE(inside.ends_with(u"</sf></field></marc>"))
        << Show(inside.substr(inside.size() - 40));
    // The upper bound leaves room for the closing tags written after the cap is reached; the lower
    // one shows that the text isn't cut much too early.
    EXPECT_LT(inside.size(), 100000u + 8 * 10 + 15);
    EXPECT_GT(inside.size(), 99900u);
    CMarc parsed;
    // The shortened text must still parse as a record, which it could not do with an element left
    // open.
    parsed.SetContent(inside);
    EXPECT_EQ(parsed.IsNull(), 0);

    // Long control fields: the cap is reached at a whole field.
    std::vector<IsoField> controls(30, IsoField{u"001", std::u16string(5000, u'x')});
    std::u16string atField = CMarcFile::Iso2Jinei(BuildIso(kLabel, controls));
    EXPECT_TRUE(atField.ends_with(u"x</field></marc>"));
    EXPECT_LT(atField.size(), 100000u + 7);
}

// ---- Back to ISO 2709 ----

std::u16string Iso(std::u16string_view text) {
    CMarc m;
    m.SetContent(text);
    return CMarcFile::Jinei2Iso(m);
}

// Length and base address are computed, whatever the header says. The header of 20 digits shows
// it: 00026 replaces its first five, 6789012 stays, 00025 replaces the next five, 890 stays, and
// zeros fill the label up to 24.
TEST(Jinei2IsoTest, Records) {
    struct Case {
        std::u16string text;
        // In the record with two fields the base is 24 + 2 * 12 + 1 = 49. Field 001 has 4
        // characters and a terminator, so 245 starts at 5 with length 10, and 49 + 15 + 1 gives
        // 65. Text outside a subfield is dropped from a data field: 300 keeps its indicator and
        // terminator, length 3.
        std::u16string iso;
    } cases[] = {
        {u"<marc><header>00000nam\x11\x11"
         u"2200000\x11\x11\x11"
         u"4500</header></marc>",
         u"00026nam  2200025   4500\x1e\x1d"},
        {u"<marc><header>12345678901234567890</header></marc>",
         u"000266789012000258900000\x1e\x1d"},
        {u"<marc><header>x</header><field name=\"001\">a\x11\x12"
         u"b</field>"
         u"<field name=\"245\" indicator=\"1\x11\"><sf name=\"ab\">c\x13</sf><sf "
         u"name=\"d\"></sf></field></marc>",
         u"000650000000000490000000"
         u"001000500000245001000005\x1e"
         u"a &b\x1e"
         u"1 \x1f"
         u"abc<\x1f"
         u"d\x1e\x1d"},
        // An indicator attribute of any name, a data field with text only.
        {u"<marc><header>x</header><field name=\"300\" ind=\"01\">text</field></marc>",
         u"000410000000000370000000"
         u"300000300000\x1e"
         u"01\x1e\x1d"},
        {u"<marc></marc>", u""},
        {u"not a record", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Show(Iso(c.text)), Show(c.iso)) << Show(c.text);
}

TEST(Jinei2IsoTest, RecordsThatDoNotFitTheirDigitsAreRefused) {
    std::u16string longField = u"<marc><header>x</header><field name=\"001\">" +
                               std::u16string(10000, u'x') + u"</field></marc>";
    // With its terminator the field has 10001 characters, more than the four digits of a length
    // can hold.
    EXPECT_EQ(Iso(longField), u"");
    std::u16string many = u"<marc><header>x</header>";
    for (int i = 0; i < 20; ++i)
        many += u"<field name=\"001\">" + std::u16string(6000, u'x') + u"</field>";
    // Each length, 6001, fits its four digits, but twenty such fields pass 99999, the most that
    // five digits can hold for the record length.
    EXPECT_EQ(Iso(many + u"</marc>"), u"");
    // A short tag is padded, not run into the length.
    EXPECT_EQ(Iso(u"<marc><header>x</header><field name=\"1\">a</field></marc>").substr(24, 12),
              u"1  000100000");

    CMarc m;
    m.SetContent(u"<marc><header>x</header><field name=\"001\">abc</field></marc>");
    CMarcFile file;
    char16_t small[30];
    EXPECT_EQ(file.Jinei2Iso(m, small, 30), 0);
    std::vector<char16_t> big(100);
    // 24 for the label, 12 for one entry, 1 for its terminator, 4 for the field and 1 for the
    // record end make 42, which is why 30 was too small.
    EXPECT_EQ(file.Jinei2Iso(m, big.data(), 100), 42);
    EXPECT_EQ(big[42], 0);
}

TEST(Jinei2IsoTest, RoundTripKeepsFieldsInDataOrder) {
    // The fields are not in tag order, and 245 ends in a bare delimiter. Both must come back
    // unchanged, as must the characters that travel as codes.
    std::u16string iso = BuildIso(u"01234cam a2200000 i 4500", {{u"001", u"ocm 123"},
                                                                {u"245",
                                                                 u"10\x1f"
                                                                 u"aTitle & more\x1f"
                                                                 u"b<sub>\x1f"},
                                                                {u"100",
                                                                 u"1 \x1f"
                                                                 u"aName, \"Q\"\x1f"
                                                                 u"d1900-"},
                                                                {u"650",
                                                                 u" 0\x1f"
                                                                 u"aA\x1f"
                                                                 u"xB"}});
    std::u16string back = Iso(CMarcFile::Iso2Jinei(iso));
    EXPECT_EQ(Show(back), Show(iso));
    // Empty fields and empty subfields between delimiters are dropped.
    std::u16string holes = BuildIso(kLabel, {{u"500", u""},
                                             {u"245",
                                              u"10\x1f\x1f"
                                              u"ab"}});
    EXPECT_EQ(Show(Iso(CMarcFile::Iso2Jinei(holes))), Show(BuildIso(kLabel, {{u"245",
                                                                              u"10\x1f"
                                                                              u"ab"}})));
}

// ---- Byte lengths ----

TEST(FixByteLengthsTest, CountsBytesAfterEncoding) {
    // The three Chinese characters are 3 units here but 6 bytes in GBK, code page 936, so the
    // numbers BuildIso wrote are wrong once the record is encoded.
    std::u16string iso =
        BuildIso(kLabel, {{u"001", u"x"}, {u"200", u"\u4e2d\u6587\u5b57"}, {u"300", u"y"}});
    std::string gbk = platform::codepage::Encode(iso, 936);
    ASSERT_TRUE(CMarcFile::FixByteLengths(gbk));
    // Pads the byte count with zeros to five digits: 73 becomes 00073.
    EXPECT_EQ(gbk.substr(0, 5),
              std::to_string(gbk.size()).insert(0, 5 - std::to_string(gbk.size()).size(), '0'));
    // The directory is three entries of 12. Field 200 now has length 7, 6 bytes and a terminator,
    // so 300 moves from start 6 to 9.
    EXPECT_EQ(gbk.substr(24, 36), "001000200000200000700002300000200009");
    // In units the 200 field counted 4: each later start grows by 3 bytes.
    EXPECT_EQ(std::string(iso.begin() + 24, iso.begin() + 60),
              "001000200000200000400002300000200006");
}

// A record is refused when it has no full label, no directory terminator, or a field whose length
// needs more than four digits, here 10001. Data that ends before a field's terminator is no reason
// to refuse.
TEST(FixByteLengthsTest, RefusesWhatItCannotFrame) {
    struct Case {
        std::string bytes;
        bool ok;
    } cases[] = {
        {"short", false},
        {"00000nam  2200000   4500001000200000", false},  // no terminator
        {"00000nam  2200000   4500001000200000\x1e"
         "x\x1e\x1d",
         true},
        {"00000nam  2200000   4500001000200000\x1e" + std::string(10000, 'x') + "\x1e\x1d", false},
        {"00000nam  2200000   4500001000200000\x1e"
         "x",
         true},  // missing field: stop
    };
    for (const auto& c : cases) {
        // The lengths are corrected in place, so each case works on a copy and keeps the original
        // for comparison.
        std::string bytes = c.bytes;
        EXPECT_EQ(CMarcFile::FixByteLengths(bytes), c.ok) << c.bytes.substr(0, 40);
        if (!c.ok) {
            // A refused record must not be left half rewritten, even if the trouble shows only
            // after the directory has been read.
            EXPECT_EQ(bytes, c.bytes);  // left as it was
        }
    }
}

}  // namespace
}  // namespace ravelt
