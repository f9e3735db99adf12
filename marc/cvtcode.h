// CCvtCode: the code tables compiled into the library: "Codes" (EACC, three
// bytes per character), "Latin" (the extended-Latin bytes) and "Pinyin".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "marc/export.h"

namespace ravelt {

namespace tables {
struct Table;
}

class RAVELT_API CCvtCode {
public:
    /// "Codes", "Latin" or "Pinyin", any letter case; any other name gives
    /// no table.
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

    /// Pinyin of a Chinese text (object made with "Pinyin"). caseMode 0
    /// capitalises the first syllable, 1 every syllable, other values none;
    /// syllables are separated by U+0011. A character with several readings
    /// takes the one pinyin.ini (beside the host program) gives, else asks
    /// the user (see marc/pinyin.h). Writes at most `outUnits` units with the
    /// NUL and returns the length; 0 without the table or when the result
    /// does not fit (out then holds an empty text); -1 when the user chose
    /// Stop (out is then not to be read).
    long Gbk2Pinyin(long caseMode, const char16_t* text, const char16_t* subfieldId, char16_t* out,
                    size_t outUnits);
    /// The same as a string; nullopt on Stop, empty without the table.
    std::optional<std::u16string> Gbk2Pinyin(long caseMode, std::u16string_view text,
                                             std::u16string_view subfieldId);

    int alwaysFirst = 0;

private:
    const tables::Table* table_ = nullptr;
    bool pinyin_ = false;
};

}  // namespace ravelt
