/*
 * Formats GUIDs as registry text and lets UTF-16 input use the header's narrow parser.
 */
#include "platform/com/guid.h"

#include <cstdio>

namespace platform::com {

std::string FormatGuid(const Guid& g) {
    // The text takes 38 characters plus the terminator, 39 in all.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.data1), g.data2, g.data3, g.data4[0], g.data4[1],
                  g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return buf;
}

std::u16string FormatGuidU16(const Guid& g) {
    const std::string s = FormatGuid(g);
    return std::u16string(s.begin(), s.end());
}

std::optional<Guid> ParseGuid(std::u16string_view text) {
    std::string narrow;
    narrow.reserve(text.size());
    for (char16_t c : text) {
        // Must come before the narrowing cast: U+0141 would otherwise be cut to 0x41 and pass as
        // the hex digit "A".
        if (c > 0x7F)
            return std::nullopt;
        narrow.push_back(static_cast<char>(c));
    }
    return ParseGuid(std::string_view(narrow));
}

}  // namespace platform::com
