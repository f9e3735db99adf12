#include "platform/lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SplitLines, AnyLineEndAndNoEmptyLineAfterTheLast) {
    struct Case {
        std::string text;
        std::vector<std::string_view> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\nb\nc", {"a", "b", "c"}},
        {"a\r\n\r\nb\r\n", {"a", "", "b"}},
        {"\n\n", {"", ""}},
        {"a\rb\r", {"a\rb"}},  // a CR only ends a line before LF
        {"x\r", {"x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::SplitLines(c.text), c.lines);
    }
}

}  // namespace
