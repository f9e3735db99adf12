#include "platform/codepage.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <memory>

namespace cp = platform::codepage;

TEST(Codepage, GbkRoundTripAndSystemPage) {
    const std::string gbk = "\xD6\xD0\xCE\xC4 ABC";  // 中文 ABC
    EXPECT_EQ(cp::Decode(gbk, cp::kSystem), u"中文 ABC");
    EXPECT_EQ(cp::Decode(gbk, 936), u"中文 ABC");
    EXPECT_EQ(cp::Encode(u"中文 ABC", 0), gbk);
    EXPECT_EQ(cp::ToGbk(u"未查重"), cp::Encode(u"未查重", 936));
}

TEST(Codepage, InvalidInputNeverAborts) {
    // A lone lead byte and a stray continuation byte decode to U+FFFD.
    EXPECT_NE(cp::Decode("A\xD6", 936).find(u'\uFFFD'), std::u16string::npos);
    EXPECT_EQ(cp::Decode("A\x80Z", 65001), u"A\uFFFDZ");
    // A character GBK cannot hold encodes as "?".
    EXPECT_EQ(cp::Encode(u"a\U0001F600b", 936), "a?b");
    EXPECT_EQ(cp::Encode(u"\u4E2D", 1252), "?");
    EXPECT_THROW(cp::Decode("x", 12345678), std::invalid_argument);
    EXPECT_FALSE(cp::IsKnown(12345678));
}

TEST(Codepage, TableOfPages) {
    struct Case {
        int page;
        std::string bytes;
        std::u16string text;
    } cases[] = {
        {1252, "caf\xE9 \x80", u"café €"},
        {28591, "caf\xE9", u"café"},
        {65001, "caf\xC3\xA9", u"café"},
        {950, "\xA4\xA4", u"中"},
        {54936, "\x90\x30\x81\x30", u"\U00010000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cp::Decode(c.bytes, c.page), c.text) << c.page;
        EXPECT_EQ(cp::Encode(c.text, c.page), c.bytes) << c.page;
    }
}

TEST(Codepage, StrictUtf8) {
    struct Case {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"\xE4\xB8\xAD", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xC0\xAF", false},          // overlong
        {"\xE0\x80\xAF", false},      // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\xE4\xB8", false},          // truncated
        {"\xD6\xD0", false},          // GBK
    };
    for (const auto& c : cases)
        EXPECT_EQ(cp::IsValidUtf8(c.bytes), c.valid) << c.bytes;
}

TEST(Codepage, Utf16Le) {
    const std::string withBom(
        "\xFF\xFE"
        "A\0-N",
        6);
    EXPECT_TRUE(cp::HasUtf16LeBom(withBom));
    EXPECT_EQ(cp::DecodeUtf16Le(withBom), u"A\u4E2D");
    EXPECT_EQ(cp::EncodeUtf16Le(u"A\u4E2D", true), withBom);
    EXPECT_EQ(cp::EncodeUtf16Le(u"A", false), std::string("A\0", 2));
    EXPECT_EQ(cp::DecodeUtf16Le(std::string("A\0B", 3)), u"A");  // odd last byte ignored
}

TEST(Codepage, CaseHelpers) {
    EXPECT_TRUE(cp::EqualsNoCase(u"ZServer", u"zserver"));
    EXPECT_FALSE(cp::EqualsNoCase(u"User", u"LoginUser"));
    EXPECT_EQ(cp::AsciiLower(std::string("AbC")), "abc");
}

// Decoding into a reused string copies long runs of bytes below 0x80 that
// stand between characters itself; every mix of such bytes with lead, trail and invalid
// bytes must give what one whole conversion gives.
// Encoding writes runs of ASCII past the converter where the code page
// writes them as they are: the bytes are those of the converter given the
// whole text at once, as the layer's rules set it up ("?" for what the page
// lacks), after any text the same thread encoded before.
TEST(Codepage, EncodeMatchesWholeConversion) {
    const std::u16string pieces[] = {
        u"A",
        u"\x1F",
        u"\x7F",
        u"\x80",
        u"中",
        u"\u00E9",
        std::u16string(1, char16_t{0xD83D}),  // a lead surrogate alone
        std::u16string(1, char16_t{0xDE00}),  // a trail surrogate alone
        u"\U0001F600",
        std::u16string(15, u'a'),
        std::u16string(16, u'b')};
    const std::pair<int, const char*> pages[] = {
        {936, "windows-936-2000"}, {54936, "GB18030"},         {65001, "UTF-8"},
        {1252, "windows-1252"},    {932, "ibm-943_P15A-2003"}, {50220, "ISO-2022-JP"},
    };
    for (const auto& [page, icuName] : pages) {
        SCOPED_TRACE(page);
        UErrorCode status = U_ZERO_ERROR;
        const std::unique_ptr<UConverter, void (*)(UConverter*)> whole(ucnv_open(icuName, &status),
                                                                       ucnv_close);
        ASSERT_TRUE(U_SUCCESS(status));
        ucnv_setFromUCallBack(whole.get(), UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr,
                              nullptr, &status);
        ucnv_setSubstChars(whole.get(), "?", 1, &status);
        const auto wholly = [&](const std::u16string& text) {
            std::string out(text.size() * 8 + 16, '\0');
            char* dst = out.data();
            const UChar* src = reinterpret_cast<const UChar*>(text.data());
            UErrorCode st = U_ZERO_ERROR;
            ucnv_resetFromUnicode(whole.get());
            ucnv_fromUnicode(whole.get(), &dst, out.data() + out.size(), &src, src + text.size(),
                             nullptr, true, &st);
            EXPECT_TRUE(U_SUCCESS(st));
            out.resize(static_cast<size_t>(dst - out.data()));
            return out;
        };
        for (const auto& a : pieces) {
            for (const auto& b : pieces) {
                for (const auto& c : pieces) {
                    const std::u16string text = a + b + c + u"xy" + a;
                    // The thread's converter, left holding half a character.
                    cp::Encode(std::u16string(1, char16_t{0xD83D}), page);
                    ASSERT_EQ(cp::Encode(text, page), wholly(text)) << cp::ToUtf8(text);
                }
            }
        }
    }
}

// Converted texts are often held, many at once (the records an order serves):
// each keeps little more room than its text needs, whatever room it was
// converted in.
TEST(Codepage, AConvertedTextKeepsLittleMoreRoomThanItsText) {
    std::u16string text;
    for (int i = 0; i < 40; ++i)
        text += u"record text 第" + cp::FromUtf8(std::to_string(i)) + u"卷 ";
    const auto fits = [](const auto& converted) {
        return converted.capacity() - converted.size() <= converted.size() / 8 + 32;
    };
    for (int page : {936, 65001, 54936, 50220}) {
        SCOPED_TRACE(page);
        const std::string bytes = cp::Encode(text, page);
        EXPECT_TRUE(fits(bytes)) << bytes.size() << " in " << bytes.capacity();
        const std::u16string back = cp::Decode(bytes, page);
        EXPECT_EQ(back, text);
        EXPECT_TRUE(fits(back)) << back.size() << " in " << back.capacity();
    }
    EXPECT_TRUE(fits(cp::ToGbk(text)));
    EXPECT_TRUE(fits(cp::FromGbk(cp::ToGbk(text))));
}

TEST(Codepage, DecodeIntoMatchesWholeConversion) {
    const std::string pieces[] = {"A",
                                  " ",
                                  "0",
                                  "\x1F",
                                  "\x7F",
                                  "\x80",
                                  "\x81",
                                  "\xA1",
                                  "\xD6",
                                  "\xFE",
                                  "\xFF",
                                  "@",
                                  "\x30",
                                  "\x39",
                                  "\x84",
                                  std::string(15, 'a'),
                                  std::string(16, 'b')};
    std::u16string into;
    for (int page : {936, 54936, 950, 932, 949, 1252, 65001, 866, 50220}) {
        SCOPED_TRACE(page);
        for (const auto& a : pieces) {
            for (const auto& b : pieces) {
                for (const auto& c : pieces) {
                    for (const auto& d : pieces) {
                        const std::string bytes = a + b + c + d;
                        cp::DecodeInto(bytes, page, into);
                        ASSERT_EQ(into, cp::Decode(bytes, page)) << bytes;
                        // The same converter, read on from an earlier text.
                        cp::DecodeInto("\xD6", page, into);
                        cp::DecodeInto("xy" + bytes + "\xD6\xD0", page, into);
                        ASSERT_EQ(into, cp::Decode("xy" + bytes + "\xD6\xD0", page)) << bytes;
                    }
                }
            }
        }
    }
    cp::DecodeInto("", 936, into);
    EXPECT_TRUE(into.empty());
    cp::DecodeInto("\xD6\xD0\xCE\xC4 ABC", 936, into);
    EXPECT_EQ(into, u"中文 ABC");
}
