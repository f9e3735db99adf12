// CCvtCode: the MARC-8 code tables compiled into the library: "Codes" (EACC,
// three bytes per character) and "Latin" (the extended-Latin bytes).
#pragma once

#include <string>
#include <string_view>

#include "marc/export.h"

namespace ravelt {

namespace tables {
struct Table;
}

class RAVELT_API CCvtCode {
public:
    /// "Codes" or "Latin", any letter case; any other name gives no table.
    /// ("Pinyin" is recognised but has no table yet.)
    explicit CCvtCode(const char16_t* name);
    virtual ~CCvtCode();

    /// One unit to bytes: 1..254 as one byte, a table character as its three
    /// EACC bytes, else the system code page bytes. Returns the count (out
    /// holds at least 3 bytes); 0 without a table.
    long Unicode2Eacc(const char16_t* ch, unsigned char* out);
    /// EACC text (one unit per byte, NUL-ended) to characters, groups of three;
    /// unknown groups write nothing. `out` holds (length + 2) / 3 + 1 units.
    long Eacc2Unicode(const char16_t* eacc, char16_t* out);
    std::u16string Eacc2Unicode(std::u16string_view eacc) const;
    /// 1 for a byte of the extended-Latin table.
    int IsExtLatin(const char* byte);

    int alwaysFirst = 0;

private:
    const tables::Table* table_ = nullptr;
};

}  // namespace ravelt
