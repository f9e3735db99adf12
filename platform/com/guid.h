// 128-bit class and interface identifiers in their registry text form
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::com {

/// \brief A GUID with the usual field split; standard layout, so it crosses
/// the C exports of a module unchanged.
struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};

    friend constexpr bool operator==(const Guid& a, const Guid& b) {
        if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3)
            return false;
        for (int i = 0; i < 8; ++i) {
            if (a.data4[i] != b.data4[i])
                return false;
        }
        return true;
    }
};

namespace detail {
constexpr int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
}  // namespace detail

/// \brief Parses "{8-4-4-4-12}" (braces optional, hex digits in any case).
constexpr std::optional<Guid> ParseGuid(std::string_view text) {
    if (text.size() == 38) {
        if (text.front() != '{' || text.back() != '}')
            return std::nullopt;
        text = text.substr(1, 36);
    }
    if (text.size() != 36)
        return std::nullopt;
    uint8_t bytes[16] = {};
    int n = 0;
    for (size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        const int hi = detail::HexValue(text[i]);
        const int lo = detail::HexValue(text[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes[n++] = static_cast<uint8_t>(hi * 16 + lo);
        i += 2;
    }
    Guid g;
    g.data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
              bytes[3];
    g.data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    g.data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i)
        g.data4[i] = bytes[8 + i];
    return g;
}

/// \brief A GUID from a literal checked at compile time.
consteval Guid GuidOf(std::string_view text) {
    const auto g = ParseGuid(text);
    if (!g)
        throw "malformed GUID literal";
    return *g;
}

/// \brief The registry form: upper-case hex digits inside braces.
std::string FormatGuid(const Guid& g);
std::u16string FormatGuidU16(const Guid& g);
std::optional<Guid> ParseGuid(std::u16string_view text);

}  // namespace platform::com
