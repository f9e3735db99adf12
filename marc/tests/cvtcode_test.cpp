// The code converter: single characters to and from EACC, extended-Latin bytes.
#include "marc/cvtcode.h"

#include <gtest/gtest.h>

#include <vector>

namespace ravelt {
namespace {

// The call returns the number of bytes written, and the vector keeps just those; the buffer is
// larger than the longest expected result.
std::vector<unsigned char> ToEacc(CCvtCode& cvt, char16_t c) {
    unsigned char out[4] = {};
    long n = cvt.Unicode2Eacc(&c, out);
    return std::vector<unsigned char>(out, out + n);
}

TEST(CvtCodeTest, UnicodeToEacc) {
    CCvtCode codes(u"codes");  // the name's case does not matter
    using Bytes = std::vector<unsigned char>;
    // Expected lengths differ: three bytes for U+4E00, one for A and U+00E9, two for U+4E02.
    struct Case {
        char16_t c;
        Bytes bytes;
    } cases[] = {
        {u'\u4e00', {0x21, 0x30, 0x21}},
        {u'\u4e01', {0x21, 0x30, 0x22}},
        {u'\u4e16', {0x21, 0x30, 0x2D}},
        {u'\u3000', {0x21, 0x23, 0x21}},
        {u'\u9ee2', {0x70, 0x77, 0x71}},
        {u'\u6f22', {0x21, 0x48, 0x57}},
        {u'A', {0x41}},
        {u'\u00e9', {0xE9}},
        {u'\u4e02', {0x81, 0x40}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToEacc(codes, c.c), c.bytes) << std::hex << int(c.c);
}

TEST(CvtCodeTest, EaccToUnicode) {
    CCvtCode codes(u"Codes");
    // Each EACC byte travels as one UTF-16 unit, so "!0!" is 21 30 21, the code of U+4E00 above.
    // \x77 is the letter w, so that case is the single group o, w, >.
    struct Case {
        std::u16string eacc;
        std::u16string text;
    } cases[] = {
        {u"!0!!0\"", u"\u4e00\u4e01"},
        {u"~~~!0\"", u"\u4e01"},  // an unknown group is skipped
        {u"oww>", u""},           // a short last group has no code
        {u"o\x77>", u"\ucb4c"},
        {u"!*!", u"\ue8d0"},
        {u"", u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(codes.Eacc2Unicode(c.eacc), c.text);
        // Room for one character per full group and the closing NUL: 6 units need 3 places. The #
        // filling would show a NUL that was not written.
        std::vector<char16_t> out(c.eacc.size() / 3 + 1, u'#');
        EXPECT_EQ(codes.Eacc2Unicode(c.eacc.c_str(), out.data()), static_cast<long>(c.text.size()));
        EXPECT_EQ(std::u16string(out.data()), c.text);
    }
}

TEST(CvtCodeTest, ExtendedLatinBytes) {
    CCvtCode latin(u"LATIN");
    struct Case {
        unsigned char byte;
        int ext;
    } cases[] = {{0x87, 0}, {0x88, 1}, {0x8D, 1}, {0xA1, 1}, {0xAF, 0}, {0xC6, 1},
                 {0xC9, 0}, {0xE0, 1}, {0xFB, 1}, {0xFC, 0}, {0xFE, 1}, {0x41, 0}};
    // Pairs such as 0x87 and 0x88, or 0xFB and 0xFC, sit on both sides of an edge between plain
    // and extended bytes.
    for (const auto& c : cases) {
        const char b = static_cast<char>(c.byte);
        EXPECT_EQ(latin.IsExtLatin(&b), c.ext) << std::hex << int(c.byte);
    }
}

TEST(CvtCodeTest, UnknownNameHasNoTable) {
    // "Codes2" shows that a name which merely begins like a table's does not match.
    for (const char16_t* name : {u"Other", u"", u"Codes2"}) {
        CCvtCode none(name);
        const char16_t c = u'A';
        unsigned char out[3];
        // The # must be overwritten: even with no table the output becomes an empty, terminated
        // string.
        char16_t text[4] = {u'#'};
        const char b = static_cast<char>(0xA1);
        EXPECT_EQ(none.Unicode2Eacc(&c, out), 0);
        EXPECT_EQ(none.Eacc2Unicode(u"!0!", text), 0);
        EXPECT_EQ(text[0], 0);
        EXPECT_EQ(none.IsExtLatin(&b), 0);
    }
}

}  // namespace
}  // namespace ravelt
