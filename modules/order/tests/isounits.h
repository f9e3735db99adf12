// ISO 2709 records built and damaged as units: a byte each in GBK and UTF-8
// files, a UTF-16 unit each in UTF-16 files, the record's lengths and starts
// counted in those units as a careful writer counts them.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/codepage.h"

namespace qorp::testing {

enum class Charset { kGbk, kUtf8, kUtf16 };

inline const char* Name(Charset c) {
    return c == Charset::kGbk ? "GBK" : c == Charset::kUtf8 ? "UTF-8" : "UTF-16";
}

using UnitFields = std::vector<std::pair<std::string, std::string>>;  // tag, UTF-8 content

/// \brief The fields the import's test template reads, each holding the
/// record's id: 001 the id, 010 $a "7-<id>" with $d the price in CNY, 200 $a
/// "书名 <id>" and `titleMore`.
inline UnitFields BookFields(const std::string& id, const std::string& price,
                             const std::string& titleMore = "") {
    return {{"001", id},
            {"010",
             "  \x1F"
             "a7-" +
                 id +
                 "\x1F"
                 "dCNY" +
                 price},
            {"200",
             "1 \x1F"
             "a书名 " +
                 id + titleMore}};
}

constexpr char16_t kUnitFieldEnd = 0x1E;
constexpr char16_t kUnitRecordEnd = 0x1D;

// Text in the file's units.
inline std::u16string ToUnits(const std::string& utf8, Charset c) {
    if (c == Charset::kUtf16)
        return platform::codepage::FromUtf8(utf8);
    const std::string bytes =
        c == Charset::kGbk ? platform::codepage::ToGbk(platform::codepage::FromUtf8(utf8)) : utf8;
    std::u16string units;
    for (const char b : bytes)
        units += static_cast<char16_t>(static_cast<unsigned char>(b));
    return units;
}

// ASCII digits and letters as units.
inline std::u16string Ascii(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

/// \brief One record whose lengths, starts, base address and record length
/// its writer counted with `length` (of a field's UTF-8 content, its
/// terminator left out), an ASCII unit counting `ascii`.
inline std::u16string CountedRecord(const UnitFields& fields, Charset c,
                                    const std::function<size_t(const std::string&)>& length,
                                    const std::string& label = "nam0 22", size_t ascii = 1) {
    std::u16string directory;
    std::u16string data;
    size_t countedData = 0;
    for (const auto& [tag, content] : fields) {
        const size_t counted = length(content) + ascii;
        char entry[16];
        std::snprintf(entry, sizeof entry, "%.3s%04zu%05zu", tag.c_str(), counted, countedData);
        directory += Ascii(entry);
        data += ToUnits(content, c) + kUnitFieldEnd;
        countedData += counted;
    }
    directory += kUnitFieldEnd;
    const size_t base = ascii * (24 + directory.size());
    char leader[32];
    std::snprintf(leader, sizeof leader, "%05zu%s%05zu   450 ", base + countedData + ascii,
                  label.c_str(), base);
    return Ascii(leader) + directory + data + kUnitRecordEnd;
}

/// \brief One record, its label's length and base address and its directory
/// counted in units.
/// With `counted`, the lengths and starts count the fields in that character
/// set instead, as in files converted without recounting them.
inline std::u16string UnitRecord(const UnitFields& fields, Charset c,
                                 const std::string& label = "nam0 22",
                                 std::optional<Charset> counted = std::nullopt) {
    return CountedRecord(
        fields, c,
        [&](const std::string& content) { return ToUnits(content, counted.value_or(c)).size(); },
        label);
}

/// \brief The characters of UTF-8 text, as writers that count characters count them.
inline size_t Characters(const std::string& utf8) {
    size_t n = 0;
    for (const char b : utf8)
        n += (static_cast<unsigned char>(b) & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

/// \brief The units as the file's bytes.
inline std::string FileBytes(const std::u16string& units, Charset c, bool bom = false) {
    if (c == Charset::kUtf16)
        return platform::codepage::EncodeUtf16Le(units, bom);
    std::string bytes;
    for (const char16_t u : units)
        bytes += static_cast<char>(u);
    return bytes;
}

// ---- Damage, as files come damaged ----

/// \brief The record up to and including the terminator of its `n`-th field.
inline std::u16string CutAfterFields(const std::u16string& record, size_t n) {
    size_t at = record.find(kUnitFieldEnd);  // the directory's end
    for (size_t k = 0; k < n; ++k)
        at = record.find(kUnitFieldEnd, at + 1);
    return record.substr(0, at + 1);
}

/// \brief The number `digits` wide at `at`, changed by `by`.
inline std::u16string ChangeNumber(std::u16string record, size_t at, size_t digits, int by) {
    const int value = std::stoi(std::string(record.begin() + at, record.begin() + at + digits));
    char text[16];
    std::snprintf(text, sizeof text, "%0*d", static_cast<int>(digits), value + by);
    return record.replace(at, digits, Ascii(std::string(text).substr(0, digits)));
}

/// \brief The record without the directory entry `i`; with `renumber` its
/// record length and base address say so, as a writer that lost the entry
/// would have counted them.
inline std::u16string LoseEntry(std::u16string record, size_t i, bool renumber) {
    record.erase(24 + 12 * i, 12);
    if (renumber) {
        record = ChangeNumber(record, 0, 5, -12);
        record = ChangeNumber(record, 12, 5, -12);
    }
    return record;
}

}  // namespace qorp::testing
