// The MARC-8 code tables compiled into the library, indexed once on first use.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace ravelt::tables {

struct Table {
    enum class Kind { Codes, Latin } kind;
    /// EACC code (three bytes, big-endian) or Latin byte to its character.
    std::unordered_map<uint32_t, char16_t> toUnicode;
    /// A character to the first row that names it.
    std::unordered_map<char16_t, uint32_t> fromUnicode;
};

/// The table named "Codes" or "Latin" (ASCII letter case ignored), or null.
const Table* Find(std::u16string_view name);
const Table& Codes();
const Table& Latin();

/// The table texts as they are stored: "213021 4E00" lines ended by CR LF.
std::string_view CodesText();
std::string_view LatinText();

}  // namespace ravelt::tables
