/*
 * Builds and reads record lists in host byte order, working on byte buffers without any I/O.
 * PrefixRecords copies a server's list under new names, three builders make the lists answered
 * locally, and ParseHits walks a list back into record numbers and a token. SetToken then puts
 * such a token into the text of the next search. Lengths are compared with the bytes left before
 * they are used, in the form "length > total - pos", because adding first could pass the end
 * unnoticed.
 */
#include "connectors/kx5200/recordlist.h"

#include <algorithm>
#include <limits>

#include "connectors/kx5200/words.h"

namespace kx5200 {
namespace {

void AppendHost32(std::vector<uint8_t>& out, uint32_t v) {
    const size_t at = out.size();
    out.resize(at + 4);
    words::WriteHost32(out, at, v);
}

// Like atol: blanks, a sign, digits; saturates at the 32-bit range.
int32_t ParseDecimal(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Holding the value at 2147483648 keeps a long run of digits from overflowing the 64-bit
        // product. That value is one above the largest int32_t, so it negates exactly to the
        // smallest one, while the clamp brings the positive case down to 2147483647.
        if (value > std::numeric_limits<int32_t>::max()) {
            value = int64_t{std::numeric_limits<int32_t>::max()} + 1;
        }
    }
    if (negative)
        value = -value;
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

}  // namespace

PrefixResult PrefixRecords(std::vector<uint8_t>& out, size_t limit, std::span<const uint8_t> list,
                           std::string_view serverName) {
    PrefixResult result;
    out.clear();
    if (limit < 4 || list.size() < 4)
        return result;
    // The smaller of the announced and the actual size bounds the walk, so the total word cannot
    // lead reads past the span.
    const size_t total = std::min<size_t>(words::ReadHost32(list, 0), list.size());
    // Reserves the total word; the real total replaces it once the copied pairs are known.
    AppendHost32(out, 4);

    size_t pos = 4;
    int pairs = 0;
    bool complete = true;
    while (pos < total) {
        if (pairs == kMaxPairs) {
            complete = false;
            break;
        }
        if (total - pos < 4)
            break;
        const size_t nameLength = words::ReadHost32(list, pos);
        if (nameLength < 4 || nameLength > total - pos)
            break;
        const size_t dataPos = pos + nameLength;
        if (total - dataPos < 12) {
            complete = false;
            break;
        }
        const size_t dataLength = words::ReadHost32(list, dataPos);
        if (dataLength < 12 || dataLength > total - dataPos) {
            complete = false;
            break;
        }
        // The new entry is the old one plus the server name and a "/". With server "srv" and text
        // "ab" the old length is 4 + 3 = 7 and the new one 3 + 7 + 1 = 11.
        const size_t newName = serverName.size() + nameLength + 1;
        // Output never grows past the limit, which is at least 4 here, so the subtraction cannot
        // wrap. Both entries are measured before either is written, which keeps a name from being
        // left without its data.
        if (newName + dataLength > limit - out.size()) {
            complete = false;
            break;
        }
        AppendHost32(out, static_cast<uint32_t>(newName));
        out.insert(out.end(), serverName.begin(), serverName.end());
        out.push_back('/');
        out.insert(out.end(), list.begin() + pos + 4, list.begin() + dataPos);
        // The data entry is copied unchanged: its offset counts from its own start, so a longer
        // name in front does not disturb it.
        out.insert(out.end(), list.begin() + dataPos, list.begin() + dataPos + dataLength);
        pos = dataPos + dataLength;
        ++pairs;
    }
    words::WriteHost32(out, 0, static_cast<uint32_t>(out.size()));
    result.total = static_cast<int>(out.size());
    result.complete = complete;
    return result;
}

std::vector<uint8_t> LocalLoginList() {
    std::vector<uint8_t> out;
    // 21 is the total word (4), an empty name entry (4 + 1) and a data entry of three words (12)
    // that has no data.
    AppendHost32(out, 21);
    AppendHost32(out, 5);
    out.push_back(0);
    AppendHost32(out, 12);
    AppendHost32(out, 8);
    AppendHost32(out, 24);
    return out;
}

std::vector<uint8_t> EchoServerList(std::string_view serverName) {
    std::vector<uint8_t> out;
    // The total covers two length words, the text and its NUL; for "ab" the words are 11 and 7.
    AppendHost32(out, static_cast<uint32_t>(serverName.size() + 9));
    AppendHost32(out, static_cast<uint32_t>(serverName.size() + 5));
    out.insert(out.end(), serverName.begin(), serverName.end());
    out.push_back(0);
    return out;
}

std::vector<uint8_t> ServerList(std::span<const std::string> names, size_t limit) {
    constexpr size_t kBare = 21;
    if (limit < kBare)
        return {};
    std::vector<uint8_t> packed;
    for (const std::string& name : names) {
        if (name.empty())
            continue;
        packed.insert(packed.end(), name.begin(), name.end());
        packed.push_back(0);
    }
    // The names go in together or not at all, so the list never ends in a cut name. The check on
    // the limit above keeps this subtraction from wrapping.
    if (packed.size() > limit - kBare)
        packed.clear();

    std::vector<uint8_t> out;
    AppendHost32(out, static_cast<uint32_t>(kBare + packed.size()));
    AppendHost32(out, 5);
    out.push_back(0);
    AppendHost32(out, static_cast<uint32_t>(12 + packed.size()));
    AppendHost32(out, 8);
    AppendHost32(out, kFlagServerList);
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

HitsStatus ParseHits(std::vector<int32_t>& hits, std::span<const uint8_t> list,
                     std::string& token) {
    token.clear();
    if (list.size() < 4)
        return HitsStatus::Ok;
    const size_t total = words::ReadHost32(list, 0);
    // A total below 5 leaves no byte after the total word, so the list is empty rather than
    // malformed.
    if (total < 5)
        return HitsStatus::Ok;
    if (total > list.size())
        return HitsStatus::Malformed;

    size_t pos = 4;
    while (pos < total) {
        // The name entry is skipped.
        if (total - pos < 4)
            return HitsStatus::Malformed;
        const size_t nameLength = words::ReadHost32(list, pos);
        if (nameLength < 4 || nameLength > total - pos)
            return HitsStatus::Malformed;
        pos += nameLength;
        // A list may end after a name entry, as the one from EchoServerList does.
        if (pos >= total)
            break;

        if (total - pos < 12)
            return HitsStatus::Malformed;
        const size_t entryLength = words::ReadHost32(list, pos);
        const size_t dataOffset = words::ReadHost32(list, pos + 4);
        const uint32_t flags = words::ReadHost32(list, pos + 8);
        if (entryLength < 12 || entryLength > total - pos)
            return HitsStatus::Malformed;
        // Keeps the view's length from wrapping below zero. An entry of 12 bytes with offset 8
        // passes and has empty data.
        if (dataOffset > entryLength - 4)
            return HitsStatus::Malformed;
        const std::string_view data(
            reinterpret_cast<const char*>(list.data()) + pos + 4 + dataOffset,
            entryLength - 4 - dataOffset);
        pos += entryLength;

        // A token entry adds no numbers, and when several are present the last one stays in the
        // token.
        if (flags & kFlagToken) {
            const size_t nul = data.find('\0');
            if (nul == std::string_view::npos || nul > kMaxToken)
                return HitsStatus::Malformed;
            token.assign(data.substr(0, nul));
            continue;
        }
        // Each number must end in a NUL. Numbers read before a malformed spot are already in the
        // caller's vector, so that vector is usable only after Ok.
        size_t at = 0;
        while (at < data.size()) {
            const size_t nul = data.find('\0', at);
            if (nul == std::string_view::npos)
                return HitsStatus::Malformed;
            hits.push_back(ParseDecimal(data.substr(at, nul - at)));
            at = nul + 1;
        }
    }
    return HitsStatus::Ok;
}

std::string SetToken(std::string_view searchText, std::string_view token) {
    // The leftmost "||" decides the cut: "d/x||T1" with token T2 becomes "d/x||T2", but "ab|||T1"
    // is cut to "ab". A text whose term ends in "|" therefore has to be passed without an earlier
    // token.
    std::string text(searchText.substr(0, searchText.find("||")));
    text += "||";
    text += token;
    return text;
}

}  // namespace kx5200
