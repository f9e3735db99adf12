#include "client/core/textlist.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace core::textlist {
namespace {

// FindText answers as the standard search does, wherever the match stands
// against the blocks it looks at: at a block's last place (its second unit
// in the next block), in the tail, behind near-misses, from any start.
TEST(FindTextTest, AnswersAsTheStandardSearchAtEveryPlace) {
    const std::u16string_view patterns[] = {u"<field name=\"", u"<f", u"</sf>", u"ab", u"a",
                                            u"\u4E2D\u6587",   u"<<"};
    for (const std::u16string_view pattern : patterns) {
        for (size_t length = 0; length <= 40; ++length) {
            for (size_t at = 0; at + pattern.size() <= length; ++at) {
                // Near-misses before the match: the first unit alone, the first
                // two units without the rest.
                std::u16string text(length, u'x');
                for (size_t i = 0; i < at; i += 3)
                    text[i] = pattern[0];
                if (at >= pattern.size() + 1 && pattern.size() > 2)
                    text.replace(0, 2, pattern.substr(0, 2));
                text.replace(at, pattern.size(), pattern);
                for (size_t from = 0; from <= length + 1; ++from) {
                    const std::u16string_view view(text);
                    ASSERT_EQ(FindText(view, pattern, from), view.find(pattern, from))
                        << "length " << length << " at " << at << " from " << from;
                }
            }
            const std::u16string none(length, pattern[0]);
            if (pattern.size() > 1 && pattern[1] != pattern[0]) {
                EXPECT_EQ(FindText(none, pattern), std::u16string_view::npos);
            }
        }
    }
    EXPECT_EQ(FindText(u"abc", u"", 2), 2u);
    EXPECT_EQ(FindText(u"abc", u"", 4), std::u16string_view::npos);
}

}  // namespace
}  // namespace core::textlist
