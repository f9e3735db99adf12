/*
 * Pins the mapping between plain record text and its coded form, where a blank and five special
 * characters become the codes 0x11 to 0x16, and the rule that tells control tags from the rest.
 */
#include "marc/recordtext.h"

#include <gtest/gtest.h>

TEST(RecordText, SpecialCodesBothWays) {
    const std::u16string plain = u"a b&c<d>e\"f'g";
    // The literal is split after each code because a hex escape takes in every hex digit that
    // follows: \x11b would be one character.
    const std::u16string coded =
        u"a\x11"
        u"b\x12"
        u"c\x13"
        u"d\x14"
        u"e\x15"
        u"f\x16"
        u"g";
    EXPECT_EQ(recordtext::EncodeSpecial(plain), coded);
    EXPECT_EQ(recordtext::DecodeSpecial(coded), plain);
}

TEST(RecordText, CoreEncoderBlanksLineBreaksToolkitKeepsThem) {
    EXPECT_EQ(recordtext::EncodeValue(u"a\r\nb"),
              u"a\x11\x11"
              u"b");
    EXPECT_EQ(recordtext::EncodeSpecial(u"a\r\nb"), u"a\r\nb");
}

TEST(RecordText, LabelCodesOnlySpaces) {
    EXPECT_EQ(recordtext::EncodeLabel(u"01234nam  2200&<1   450 "),
              u"01234nam\x11\x11"
              u"2200&<1\x11\x11\x11"
              u"450\x11");
}

TEST(RecordText, ControlTagRule) {
    struct Case {
        std::u16string tag;
        bool control;
    } cases[] = {{u"001", true},  {u"005", true}, {u"-01", true}, {u"010", false},
                 {u"245", false}, {u"0", false},  {u"", false},   {u"-10", false}};
    for (const auto& c : cases)
        EXPECT_EQ(recordtext::IsControlTag(c.tag), c.control);
}
