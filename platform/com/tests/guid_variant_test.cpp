/*
 * Checks the text form of GUIDs in both directions and the conversions a Variant offers to integer
 * and text. Failed conversions are expected as an empty optional, not as a default value.
 */
#include <gtest/gtest.h>

#include "platform/com/dispatch.h"
#include "platform/com/guid.h"
#include "platform/com/variant.h"

namespace com = platform::com;

TEST(Guid, ParsesAndFormatsTheRegistryForm) {
    // The lower-case start must come back in capitals. The last two groups fill data4 in written
    // order, so 895C gives 0x89 first and the closing D6 is byte 7.
    constexpr com::Guid g = com::GuidOf("{c5c862d4-1A6F-11D9-895C-0050BAC1BFD6}");
    EXPECT_EQ(g.data1, 0xC5C862D4u);
    EXPECT_EQ(g.data2, 0x1A6Fu);
    EXPECT_EQ(g.data3, 0x11D9u);
    EXPECT_EQ(g.data4[0], 0x89);
    EXPECT_EQ(g.data4[7], 0xD6);
    EXPECT_EQ(com::FormatGuid(g), "{C5C862D4-1A6F-11D9-895C-0050BAC1BFD6}");
    EXPECT_EQ(com::ParseGuid(std::u16string_view(u"C5C862D4-1A6F-11D9-895C-0050BAC1BFD6")), g);
}

TEST(Guid, RejectsMalformedText) {
    for (std::string_view bad :
         {"", "{C5C862D4-1A6F-11D9-895C-0050BAC1BFD6", "{C5C862D4-1A6F-11D9-895C-0050BAC1BFDG}",
          "{C5C862D41-A6F-11D9-895C-0050BAC1BFD6}", "C5C862D4-1A6F-11D9-895C-0050BAC1BFD",
          "(C5C862D4-1A6F-11D9-895C-0050BAC1BFD6)"}) {
        EXPECT_FALSE(com::ParseGuid(bad).has_value()) << bad;
    }
    EXPECT_FALSE(com::ParseGuid(std::u16string_view(u"{Ç5C862D4-1A6F-11D9-895C-0050BAC1BFD6}")));
}

TEST(Variant, ConvertsForLateBoundArguments) {
    struct Case {
        com::Variant v;
        std::optional<int32_t> asInt;
        std::optional<std::u16string> asText;
    };
    // Halves round to the even neighbour: 2.5 gives 2 and 3.5 gives 4. True is -1, as in
    // automation. An empty variant counts as 0 but empty text has no number, and 1e12 and
    // 99999999999 exceed 32 bits. Spaces are skipped for the number and kept in the text.
    const Case cases[] = {
        {com::Variant(), 0, u""},
        {com::Variant(int32_t{-42}), -42, u"-42"},
        {com::Variant(2.5), 2, u"2.5"},
        {com::Variant(3.5), 4, u"3.5"},
        {com::Variant(1e12), std::nullopt, u"1e+12"},
        {com::Variant(true), -1, u"True"},
        {com::Variant(u" 17 "), 17, u" 17 "},
        {com::Variant(u"+5"), 5, u"+5"},
        {com::Variant(u"12abc"), std::nullopt, u"12abc"},
        {com::Variant(u""), std::nullopt, u""},
        {com::Variant(u"99999999999"), std::nullopt, u"99999999999"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.v.ToInt(), c.asInt);
        EXPECT_EQ(c.v.ToString(), c.asText);
    }
    com::Variant object{com::ComPtr<com::IDispatch>()};
    EXPECT_EQ(object.type(), com::Variant::Type::Dispatch);
    EXPECT_FALSE(object.ToInt().has_value());
    EXPECT_FALSE(object.ToString().has_value());
}
