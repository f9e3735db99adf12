/*
 * Checks PathScanner against TModifier on the same records. Columns built from a template file
 * give both sides the same list of paths, and for each random record the scanner either declines
 * or must give exactly the values XmlToValues gives. Half the records are written in the regular
 * form and must not be declined; the other half are damaged first, where declining is allowed but
 * a differing value is not. A last test covers paths the scanner cannot take, for which it
 * declines from the start.
 */
#include "client/core/pathscan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "client/core/modifier.h"
#include "client/core/tests/testutil.h"
#include "marc/recordtext.h"

namespace core {
namespace {

// A header column, a control field, shared and repeated leaves, a second
// occurrence of a field and of a subfield, a field named twice.
const std::u16string kTemplate =
    u"<marc><header>label</header><field name=\"001\">id</field>"
    u"<field name=\"010\" indicator=\"\x11\x11\"><sf name=\"a\">isbn</sf><sf "
    u"name=\"d\">price</sf></field>"
    u"<field name=\"200\" indicator=\"1\x11\"><sf name=\"a\">title</sf><sf "
    u"name=\"a\">title2</sf><sf name=\"f\">author\x1f"
    u"author2</sf></field>"
    u"<field name=\"606\"><sf name=\"a\">subject</sf></field>"
    u"<field name=\"606\"><sf name=\"a\">subject2</sf></field>"
    u"<field name=\"701\"><sf name=\"a\">author</sf></field>"
    u"<field name=\"960\"><sf name=\"v\">iStatus</sf><sf name=\"n\">iBookCount</sf></field></marc>";

class Random {
public:
    // The state wraps modulo 2 to the 64, and only its upper 31 bits are used, as the low bits of
    // such a generator repeat after short periods. Results run from 0 to n - 1, so n must not be
    // 0. Without a library distribution, every platform tests the same records.
    uint32_t Next(uint32_t n) {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state_ >> 33) % n;
    }

private:
    uint64_t state_ = 42;
};

// A record text as the reader writes it, from a random choice of fields.
std::u16string PlainRecord(Random& r) {
    static const char16_t* const kTexts[] = {u"",
                                             u"x",
                                             u"a\x11b\x12\x13\x14",
                                             u"数据库",
                                             u"\x1f"
                                             u"sub",
                                             u"it\x16s > 2",
                                             u"  "};
    std::u16string out =
        u"<marc><header>00000nam0\x11"
        u"2200000\x11\x11\x11"
        u"450\x11</header>";
    static const char16_t* const kTags[] = {u"001", u"005", u"010", u"200", u"606", u"701", u"960"};
    const uint32_t fields = r.Next(9);
    for (uint32_t f = 0; f < fields; ++f) {
        const std::u16string tag = kTags[r.Next(7)];
        // Tags that start with 00 carry their text directly and have neither indicator nor
        // subfields.
        if (tag[0] == u'0' && tag[1] == u'0') {
            out += u"<field name=\"" + tag + u"\">" + kTexts[r.Next(7)] + u"</field>";
            continue;
        }
        out += u"<field name=\"" + tag + u"\"";
        if (r.Next(2))
            out += u" indicator=\"1\x11\"";
        out += u">";
        const uint32_t subfields = r.Next(4);
        for (uint32_t s = 0; s < subfields; ++s) {
            // The a stands twice, so about a third of the subfields are a and repeats are common.
            static const char16_t kCodes[] = u"aadfvn";
            out += u"<sf name=\"";
            out += kCodes[r.Next(6)];
            out += u"\">";
            out += kTexts[r.Next(7)];
            out += u"</sf>";
        }
        out += u"</field>";
    }
    out += u"</marc>";
    if (r.Next(2))
        out += u"\r\n";
    return out;
}

// The first element `from` at or after `at` renamed `to`, start and end tag.
void Retag(std::u16string& text, size_t at, std::u16string_view from, std::u16string_view to) {
    // The trailing space limits the match to start tags with attributes and keeps longer names
    // out.
    const std::u16string start = u"<" + std::u16string(from) + u" ";
    const std::u16string end = u"</" + std::u16string(from) + u">";
    const size_t s = text.find(start, at);
    if (s == std::u16string::npos)
        return;
    const size_t e = text.find(end, s);
    if (e == std::u16string::npos)
        return;
    // The end tag is replaced first because it lies behind the start tag; the other way round,
    // names of different length would shift e.
    text.replace(e, end.size(), u"</" + std::u16string(to) + u">");
    text.replace(s, start.size(), u"<" + std::u16string(to) + u" ");
}

// The record with a few pieces of markup put in, taken out or doubled.
std::u16string Damaged(std::u16string text, Random& r) {
    static const char16_t* const kPieces[] = {u"<",
                                              u">",
                                              u"/",
                                              u"\"",
                                              u"=",
                                              u" ",
                                              u"</sf>",
                                              u"</field>",
                                              u"</marc>",
                                              u"<sf name=\"a\">",
                                              u"{1}",
                                              u"x",
                                              u"<field name=\"010\">",
                                              u"<marc>",
                                              u" name=\"a\"",
                                              u"<header>",
                                              u"</header>"};
    // One to three edits, some of which may change nothing, for instance when Retag finds no
    // element. A record that went through here can therefore still be well formed.
    const uint32_t edits = 1 + r.Next(3);
    // The check for empty text also keeps Next from being called with 0.
    for (uint32_t e = 0; e < edits && !text.empty(); ++e) {
        const size_t at = r.Next(static_cast<uint32_t>(text.size()));
        switch (r.Next(7)) {
            case 0:
                text.insert(at, kPieces[r.Next(17)]);
                break;
            case 1:
                text.erase(at, 1 + r.Next(6));
                break;
            case 2:
                text.insert(at, text.substr(at, r.Next(20)));
                break;
            case 3:
                Retag(text, at, u"sf", u"field");
                break;
            case 4:
                Retag(text, at, u"field", u"marc");
                break;
            case 5:
                // A name that makes another element's path.
                if (const size_t n = text.find(u"name=\"", at); n != std::u16string::npos) {
                    // For a field right under the root, the name 606{2}/a gives the path
                    // //Root/606{2}/a{1}, the same as that of subfield a in the second 606. The 6
                    // is the length of name=" in front of the value.
                    const size_t q = text.find(u'"', n + 6);
                    if (q != std::u16string::npos)
                        text.replace(n + 6, q - n - 6, r.Next(2) ? u"606{2}/a" : u"010{1}/d");
                }
                break;
            // A plain search for name=" would already match at the end of the indicator's value
            // and read the wrong text as the name.
            default:
                // Attributes in another order, one value holding what
                // looks like the start of the other.
                if (const size_t f = text.find(u"<field name=\"", at); f != std::u16string::npos)
                    text.replace(f, 13, u"<field indicator=\"xname=\" name=\"");
                break;
        }
    }
    return text;
}

// What the store keeps of a value found by the scanner.
std::u16string Plain(std::u16string_view raw) {
    std::u16string v = recordtext::DecodeSpecial(raw);
    // Separators inside a value become spaces, so the ones Joined adds after each value, the last
    // included, mark only where a column ends.
    std::replace(v.begin(), v.end(), kFieldSeparator, u' ');
    return v;
}

std::u16string Joined(const std::vector<std::u16string_view>& values) {
    std::u16string out;
    for (const auto& v : values) {
        out += Plain(v);
        out += kFieldSeparator;
    }
    return out;
}

TEST(PathScannerTest, ReadsWhatTheElementTreeReadsOrDeclines) {
    testing::TempDir dir;
    testing::WriteTemplate(dir.path() / "cnmarc.xml", kTemplate);
    TModifier tree;
    tree.LoadTemplate(dir.path() / "cnmarc.xml");
    tree.BuildColumnsFromTemplate();
    std::vector<TIndex> indexes;
    for (int i = 0; i < tree.IndexCount(); ++i)
        indexes.push_back(tree.GetIndex(i));
    PathScanner scanner(indexes);
    ASSERT_TRUE(scanner.Usable());

    Random r;
    // The views own no text, so they are compared within the same pass, while the scanned string
    // still exists.
    std::vector<std::u16string_view> values;
    int plainRead = 0, damagedRead = 0, declined = 0;
    for (int i = 0; i < 20000; ++i) {
        const bool damage = i % 2 == 1;
        const std::u16string text = damage ? Damaged(PlainRecord(r), r) : PlainRecord(r);
        if (!scanner.Scan(text, values)) {
            ++declined;
            EXPECT_TRUE(damage) << testing::Utf8(text);
            continue;
        }
        (damage ? damagedRead : plainRead) += 1;
        ASSERT_EQ(Joined(values), tree.XmlToValues(text)) << testing::Utf8(text);
    }
    // Both kinds of input were really compared, and damage was mostly declined.
    EXPECT_EQ(plainRead, 10000);
    EXPECT_GT(damagedRead, 100);
    EXPECT_GT(declined, 5000);
}

TEST(PathScannerTest, PathsItCannotFindLeaveEveryRecordToTheTree) {
    // In turn: the root itself, a path three levels deep, another root name, a number with a
    // leading zero and a missing number. With such a path as its only column the scanner is
    // unusable, and Scan declines even well-formed text.
    for (const char16_t* path : {u"//Root", u"//Root/200{1}/a{1}/x{1}", u"//Other/200{1}",
                                 u"//Root/200{01}", u"//Root/200"}) {
        PathScanner scanner(std::vector<TIndex>{{u"title", path}});
        EXPECT_FALSE(scanner.Usable()) << testing::Utf8(path);
        std::vector<std::u16string_view> values;
        EXPECT_FALSE(scanner.Scan(u"<marc></marc>", values));
    }
}

}  // namespace
}  // namespace core
