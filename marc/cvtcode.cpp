/*
 * Converts single UTF-16 units to code bytes and code text back to characters, using one table
 * that is looked up by name when the object is made. The way to bytes tries the one-byte range
 * first, then the table, then the system code page. The way back walks the text in groups of three
 * and collects what the table knows. Without a table these calls give zero or an empty string.
 */
#include "marc/cvtcode.h"

#include "marc/elements-p.h"
#include "marc/tables/tables-p.h"
#include "platform/codepage.h"

namespace ravelt {

CCvtCode::CCvtCode(const char16_t* name)
    : table_(tables::Find(detail::View(name))),
      pinyin_(platform::codepage::AsciiLower(std::u16string(detail::View(name))) == u"pinyin") {}
CCvtCode::~CCvtCode() = default;

long CCvtCode::Unicode2Eacc(const char16_t* ch, unsigned char* out) {
    if (!table_ || !ch || !out)
        return 0;
    const char16_t c = *ch;
    if (c >= 1 && c <= 254) {
        out[0] = static_cast<unsigned char>(c);
        return 1;
    }
    if (auto it = table_->fromUnicode.find(c); it != table_->fromUnicode.end()) {
        // The table packs three bytes into one number, first byte highest: 0x213A5F goes out as
        // 0x21, 0x3A, 0x5F.
        out[0] = static_cast<unsigned char>(it->second >> 16);
        out[1] = static_cast<unsigned char>(it->second >> 8);
        out[2] = static_cast<unsigned char>(it->second);
        return 3;
    }
    std::string bytes =
        platform::codepage::Encode(std::u16string_view(ch, 1), platform::codepage::kSystem);
    if (bytes.size() > 2)
        bytes.resize(2);
    for (size_t i = 0; i < bytes.size(); ++i)
        out[i] = static_cast<unsigned char>(bytes[i]);
    return static_cast<long>(bytes.size());
}

std::u16string CCvtCode::Eacc2Unicode(std::u16string_view eacc) const {
    std::u16string out;
    if (!table_)
        return out;
    // Whole groups of three only; a short last group has no code.
    for (size_t i = 0; i + 3 <= eacc.size(); i += 3) {
        uint32_t code = 0;
        bool ascii = true;
        for (size_t k = 0; k < 3; ++k) {
            ascii = ascii && eacc[i + k] >= 0x21 && eacc[i + k] <= 0x7E;
            code = (code << 8) | (eacc[i + k] & 0xFF);
        }
        // One unit outside 0x21..0x7E drops its whole group, and reading goes on at the next group
        // of three.
        if (!ascii)
            continue;
        if (auto it = table_->toUnicode.find(code); it != table_->toUnicode.end())
            out += it->second;
    }
    return out;
}

long CCvtCode::Eacc2Unicode(const char16_t* eacc, char16_t* out) {
    if (!out)
        return 0;
    std::u16string text = Eacc2Unicode(detail::View(eacc));
    std::copy(text.begin(), text.end(), out);
    out[text.size()] = 0;
    return static_cast<long>(text.size());
}

int CCvtCode::IsExtLatin(const char* byte) {
    if (!table_ || !byte)
        return 0;
    // Plain char may be signed; without the cast a byte such as 0xE1 could be negative and fail
    // the range test.
    const auto b = static_cast<unsigned char>(*byte);
    if (b < 0x88)
        return 0;
    return table_->toUnicode.count(b) ? 1 : 0;
}

}  // namespace ravelt
