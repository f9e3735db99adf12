/*
 * Checks that values named by short specs such as 200$a are read correctly from record text.
 * ParseFieldSpec splits a spec, GetFieldValue and GetMarcValue look up one value, and TMarcReader
 * answers a whole list of specs in one call. Tables pin down the single lookups; GetMarcValue then
 * serves as the reference the reader must match on whole, cut and randomly joined records.
 */
#include "client/core/mrcfield.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace core {
namespace {

// The literal is broken after \x11 wherever a digit or a letter A to F follows, because a hex
// escape takes in every hex digit behind it: \x11123 would be one escape, not a code and three
// digits.
const std::u16string kRecord =
    u"<marc><header>00000nam0\x11"
    u"2200000\x11\x11\x11"
    u"450\x11</header>"
    u"<field name=\"001\">ABC\x11"
    u"123</field>"
    u"<field name=\"0100\"><sf name=\"a\">wrong</sf></field>"
    u"<field name=\"010\" indicator=\"\x11\x11\"><sf name=\"a\">978-7-111-12345-6</sf>"
    u"<sf name=\"d\">CNY25.00</sf><sf name=\"c\"></sf></field>"
    u"<field name=\"200\" indicator=\"1\x11\"><sf name=\"a\">Tom\x11\x12\x11"
    u"Jerry</sf></field>"
    u"<field name=\"701\"><sf name=\"a\">First</sf></field>"
    u"<field name=\"701\"><sf name=\"a\">Second</sf></field></marc>";

TEST(MrcFieldTest, ParseFieldSpec) {
    // A one-character subfield code is split off with $, # or nothing before it. With two
    // characters after the $, as in 200$ab, the whole spec stays in the field part.
    struct Case {
        std::u16string spec, field, sub;
    } cases[] = {
        {u"200$a", u"200", u"a"}, {u"200a", u"200", u"a"}, {u"200#a", u"200", u"a"},
        {u"001", u"001", u""},    {u"", u"", u""},         {u"200$ab", u"200$ab", u""},
    };
    for (const auto& c : cases) {
        const TMarcField f = ParseFieldSpec(c.spec);
        EXPECT_EQ(f.Field, c.field);
        EXPECT_EQ(f.SubField, c.sub);
    }
}

TEST(MrcFieldTest, GetMarcValueTable) {
    struct Case {
        std::u16string spec, value;
    } cases[] = {
        {std::u16string(CnmarcPaths::Price), u"CNY25.00"},
        {u"010d", u"CNY25.00"},
        {u"010$a", u"978-7-111-12345-6"},  // "0100" before it does not match
        {u"010$b", u""},
        {std::u16string(CnmarcPaths::Title), u"Tom & Jerry"},  // codes restored
        {u"001",
         u"ABC\x11"
         u"123"},  // a whole field comes as stored
        {u"200",
         u"<sf name=\"a\">Tom\x11\x12\x11"
         u"Jerry</sf>"},
        {u"701$a", u"First"},  // only the first repeat
        {u"999$a", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetMarcValue(kRecord, c.spec), c.value);
}

TEST(MrcFieldTest, GetFieldValueReportsPresence) {
    struct Case {
        std::u16string tag, code;
        bool found;
        std::u16string value;
    } cases[] = {
        {u"010", u"c", true, u""},  // present but empty
        {u"010", u"b", false, u""},
        {u"999", u"", false, u""},
        {u"701", u"", true, u"<sf name=\"a\">First</sf>"},
    };
    for (const auto& c : cases) {
        // Starting from a non-empty value shows that a failed search clears it too.
        std::u16string value = u"stale";
        EXPECT_EQ(GetFieldValue(kRecord, c.tag, c.code, value), c.found)
            << std::string(c.tag.begin(), c.tag.end());
        EXPECT_EQ(value, c.value);
    }
    // Truncated records give what can be found, never more.
    std::u16string value;
    EXPECT_TRUE(GetFieldValue(u"<field name=\"200\"><sf name=\"a\">cut", u"200", u"", value));
    EXPECT_EQ(value, u"");
    // An unclosed field counts as found but empty, so the subfield search has nothing to look
    // through. In the next case the field is closed and only the subfield is cut, so the subfield
    // counts as found and empty.
    EXPECT_FALSE(GetFieldValue(u"<field name=\"200\"><sf name=\"a\">cut", u"200", u"a", value));
    EXPECT_TRUE(
        GetFieldValue(u"<field name=\"200\"><sf name=\"a\">cut</field>", u"200", u"a", value));
    EXPECT_EQ(value, u"");
}

// The reader finds every field in one walk; each value must still be what
// GetMarcValue's own search finds, on whole records and on damaged ones.
TEST(MrcFieldTest, ReaderReadsWhatGetMarcValueReads) {
    const std::vector<std::u16string> specs = {
        u"200$a", u"001",    u"010$a", u"010$d", u"010$c", u"701$a", u"0100",    u"010",  u"999$a",
        u"",      u"2\"0$a", u"20\"",  u"200$a", u"100",   u"01$a",  u"%Order%", u"x$\"",
    };
    std::vector<std::u16string> records = {
        kRecord,
        u"",
        u"<marc><field name=\"200\"><sf name=\"a\">no end",
        u"<marc><field name=\"200",
        u"<marc><field name=\"200\" <field name=\"010\"><sf name=\"a\">x</sf></field>",
        u"<field name=\"\"></field><field name=\"2\"0\"><sf name=\"a\">q</sf></field>",
        u"<field name=\"100\">a</field><field name=\"100\">b</field><field name=\"01\">"
        u"<sf name=\"a\">\x13\U00020000\x14</sf></field>",
        u"<field name=\"<field name=\"001\">inner</field>",
    };
    // Records cut at every length, and random joins of the pieces of records.
    for (size_t n = 0; n < kRecord.size(); n += 7)
        records.push_back(kRecord.substr(0, n));
    const std::vector<std::u16string> pieces = {
        u"<field name=\"",
        u"200",
        u"010",
        u"\"",
        u">",
        u"<sf name=\"a\">",
        u"</sf>",
        u"</field>",
        u"x\x12y",
        u" indicator=\"1\x11\"",
        u"001",
        u"<",
        u"\U0001F600",
    };
    // The standard fixes the output of mt19937, so this seed and a plain modulo give the same 400
    // records on every platform.
    std::mt19937 rng(11);
    for (int k = 0; k < 400; ++k) {
        std::u16string r;
        for (int i = 0; i < 20; ++i)
            r += pieces[rng() % pieces.size()];
        records.push_back(std::move(r));
    }
    // One reader and one vector serve all records, so anything left over from the record before
    // would show up as a wrong value.
    TMarcReader reader(specs);
    std::vector<std::u16string> values = {u"stale"};
    for (size_t r = 0; r < records.size(); ++r) {
        reader.Read(records[r], values);
        ASSERT_EQ(values.size(), specs.size());
        for (size_t k = 0; k < specs.size(); ++k) {
            ASSERT_EQ(values[k], GetMarcValue(records[r], specs[k]))
                << "record " << r << ", spec " << k;
        }
    }
}

TEST(MrcFieldTest, DecodeAndOwnSearchRoutines) {
    EXPECT_EQ(DecodeSpecialChars(u"\x11\x12\x13\x14\x15\x16"), u" &<>\"'");
    // Positions count from 1: the search starts at the c in position 3, so it misses the b at 2
    // and finds the one at 4.
    EXPECT_EQ(MrcPosEx(u"b", u"abcb", 3), 4);
    EXPECT_EQ(MrcReplaceAll(u"a.b.c", u".", u"--"), u"a--b--c");
}

}  // namespace
}  // namespace core
