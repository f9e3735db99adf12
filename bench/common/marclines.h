// MARC records as text lines, the form in which the benchmarks compare what
// each side read or served, record by record and field by field, not only how
// many records there were. Two forms are read:
//   - ours, written from record text: the label, then one line per field
//     (tag, a blank, the field's data as it stands in the record with each
//     subfield delimiter shown as "‡"), and an empty line after the record;
//   - YAZ's line format (yaz-marcdump -o line, zoomsh's "show"): the label,
//     then "245 10 $a text $c text" or "001 data", an empty line after the
//     record.
#pragma once

#include <algorithm>
#include <cctype>
#include <functional>
#include <istream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/common/benchutil.h"
#include "marc/recordtext.h"

namespace bench::marclines {

namespace detail {

constexpr auto npos = std::u16string_view::npos;

// Appends coded text from record text with the special characters restored
// and a subfield delimiter left in a control field's data shown as "‡".
inline void AppendPlain(std::u16string& out, std::u16string_view coded) {
    for (char16_t c : coded)
        out += c == 0x1F ? u'‡' : recordtext::PlainOf(c);
}

// The text between `open` found from `pos` on and the next `close`; pos moves
// past `close`. False when either is missing.
inline bool Between(std::u16string_view text, size_t& pos, std::u16string_view open,
                    std::u16string_view close, std::u16string_view& inside) {
    const size_t a = text.find(open, pos);
    if (a == npos)
        return false;
    const size_t b = text.find(close, a + open.size());
    if (b == npos)
        return false;
    inside = text.substr(a + open.size(), b - a - open.size());
    pos = b + close.size();
    return true;
}

}  // namespace detail

/// \brief Appends one record's record text as our lines; false when the text
/// is not record text.
inline bool AppendRecordLines(std::u16string_view text, std::u16string& out) {
    using detail::AppendPlain;
    using detail::Between;
    using detail::npos;
    size_t pos = 0;
    std::u16string_view label;
    if (!Between(text, pos, u"<header>", u"</header>", label))
        return false;
    AppendPlain(out, label);
    out += u'\n';
    constexpr std::u16string_view kFieldOpen = u"<field name=\"";
    constexpr std::u16string_view kFieldClose = u"</field>";
    for (size_t at = text.find(kFieldOpen, pos); at != npos; at = text.find(kFieldOpen, pos)) {
        pos = at + kFieldOpen.size();
        const size_t tagEnd = text.find(u'"', pos);
        const size_t close = text.find(kFieldClose, pos);
        if (tagEnd == npos || close == npos)
            return false;
        AppendPlain(out, text.substr(pos, tagEnd - pos));
        out += u' ';
        std::u16string_view head = text.substr(tagEnd + 1, close - tagEnd - 1);
        const size_t headEnd = head.find(u'>');
        if (headEnd == npos)
            return false;
        // The indicator attribute, when there is one.
        size_t h = 0;
        std::u16string_view indicator;
        if (Between(head.substr(0, headEnd + 1), h, u"indicator=\"", u"\"", indicator))
            AppendPlain(out, indicator);
        std::u16string_view content = head.substr(headEnd + 1);
        if (content.substr(0, 4) != u"<sf ") {
            AppendPlain(out, content);  // a control field
        } else {
            size_t s = 0;
            std::u16string_view code;
            while (Between(content, s, u"<sf name=\"", u"\">", code)) {
                const size_t end = content.find(u"</sf>", s);
                if (end == npos)
                    return false;
                out += u'‡';
                AppendPlain(out, code);
                AppendPlain(out, content.substr(s, end - s));
                s = end;
            }
        }
        out += u'\n';
        pos = close + kFieldClose.size();
    }
    out += u'\n';
    return true;
}

/// \brief The records zoomsh's "show" printed, in YAZ's line format: the
/// lines of each record after its "<n> database=..." line, up to the empty
/// line that ends it, each record followed by one empty line. Hit counts and
/// everything else zoomsh printed are left out.
inline std::string ZoomshRecords(const std::string& shown) {
    std::string out;
    std::istringstream in(shown);
    std::string line;
    bool inRecord = false;
    while (std::getline(in, line)) {
        if (inRecord) {
            out += line;
            out += '\n';
            inRecord = !line.empty();
        } else if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])) &&
                   line.find(" database=") != std::string::npos) {
            inRecord = true;
        }
    }
    if (inRecord)
        out += '\n';
    return out;
}

/// A field as two outputs are compared: its tag and its data, indicators and
/// subfields as they stand in the record, with 0x1F before each subfield code.
using Field = std::pair<std::string, std::string>;

struct Record {
    std::string label;
    std::vector<Field> fields;
};

inline constexpr char kDelimiter = '\x1F';

/// \brief A field line of YAZ's line format: "245 10 $a text $c text", or the
/// tag and the data as they stand ("001 text"). Which of the two a line is
/// goes by its form, not by its tag: YAZ writes a field of a 00x tag that
/// holds subfields as subfields. Control characters are taken as blanks, as
/// our reader takes them.
inline Field FromYazLine(std::string line) {
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    }
    Field f{line.substr(0, 3), line.size() > 4 ? line.substr(4) : ""};
    const std::string rest = f.second;
    const auto subfieldAt = [&](size_t q) {
        return q + 3 < rest.size() && rest.compare(q, 2, " $") == 0 && rest[q + 3] == ' ';
    };
    if (!subfieldAt(2))
        return f;
    // Two indicators, then " $" code " " text for each subfield.
    f.second = rest.substr(0, 2);
    size_t p = 2;
    while (p < rest.size()) {
        size_t next = rest.find(" $", p + 4);
        while (next != std::string::npos && !subfieldAt(next))
            next = rest.find(" $", next + 1);
        const size_t end = next == std::string::npos ? rest.size() : next;
        f.second += kDelimiter;
        f.second += rest[p + 2];
        f.second += rest.substr(p + 4, end - p - 4);
        p = end;
    }
    return f;
}

/// \brief A field line of ours: "245 10‡atext‡ctext".
inline Field FromOurLine(std::string line) {
    Field f{line.substr(0, 3), line.size() > 4 ? line.substr(4) : ""};
    static const std::string kShown = "‡";
    for (size_t p = f.second.find(kShown); p != std::string::npos; p = f.second.find(kShown, p + 1))
        f.second.replace(p, kShown.size(), 1, kDelimiter);
    return f;
}

/// \brief YAZ writes a 0 for each of the label's lengths that holds no digit
/// (indicator and subfield code length, the entry map), and a line in
/// parentheses before the record to say so; ours keeps the label as it is.
inline std::string RepairedLabel(std::string label) {
    for (size_t i : {10, 11, 20, 21, 22}) {
        if (i < label.size() && !std::isdigit(static_cast<unsigned char>(label[i])))
            label[i] = '0';
    }
    return label;
}

inline bool IsYazNote(const std::string& line) {
    return !line.empty() && line.front() == '(' && line.back() == ')';
}

/// \brief The next record of a line output: the label line, field lines, an
/// empty line. False at the end.
inline bool NextRecord(std::istream& in, Field (*parse)(std::string), Record& r) {
    r.fields.clear();
    do {
        if (!std::getline(in, r.label))
            return false;
    } while (IsYazNote(r.label));
    r.label = RepairedLabel(r.label);
    std::string line;
    while (std::getline(in, line) && !line.empty()) {
        if (!IsYazNote(line))
            r.fields.push_back(parse(line));
    }
    return true;
}

inline std::string Shown(const Field& f) {
    std::string data = f.second;
    std::replace(data.begin(), data.end(), kDelimiter, '$');
    return f.first + " [" + data + "]";
}

/// \brief One side's records, read from its line output.
struct Side {
    std::string name;
    std::istream& lines;
    Field (*parse)(std::string);
    /// For record n (from 0): which of the fields this side listed stands
    /// k-th in the order compared; empty (or no function): as listed. A
    /// reader by the directory lists fields in the directory's order, ours
    /// in the order of their data.
    std::function<std::vector<size_t>(long)> order = {};
};

/// \brief The order of a record's fields as their data stand: the index of
/// each directory entry, by its starting position (equal starts in directory
/// order). `record` is the record's bytes; a directory it cannot read gives
/// an empty list.
inline std::vector<size_t> DataOrder(std::string_view record) {
    const size_t end = record.find('\x1E');
    if (record.size() < 24 || end == std::string_view::npos || end < 24)
        return {};
    std::vector<std::pair<std::string_view, size_t>> starts;
    for (size_t at = 24, k = 0; at + 12 <= end; at += 12, ++k)
        starts.emplace_back(record.substr(at + 7, 5), k);
    std::stable_sort(starts.begin(), starts.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<size_t> order;
    for (const auto& s : starts)
        order.push_back(s.second);
    return order;
}

/// \brief The fields of `r` in the order `order` gives (as they are when it
/// does not name each of them once).
inline void Arrange(Record& r, const std::vector<size_t>& order) {
    if (order.size() != r.fields.size())
        return;
    std::vector<bool> taken(order.size());
    std::vector<Field> arranged;
    for (size_t k : order) {
        if (k >= taken.size() || taken[k])
            return;
        taken[k] = true;
        arranged.push_back(r.fields[k]);
    }
    r.fields = std::move(arranged);
}

/// \brief Checks two line outputs against each other, record by record and
/// field by field in order (label, tag, indicators, every subfield's code and
/// text), each side's fields in the order its `order` gives; throws at the
/// first difference, or unless both hold `wanted` records.
inline void CheckSame(const Side& ours, const Side& peer, long wanted) {
    Record x, y;
    long n = 0;
    const auto at = [&] { return "record " + std::to_string(n + 1) + ": "; };
    while (true) {
        const bool moreOurs = NextRecord(ours.lines, ours.parse, x);
        const bool morePeer = NextRecord(peer.lines, peer.parse, y);
        if (!moreOurs || !morePeer) {
            Check(moreOurs == morePeer && n == wanted,
                  "records: " + ours.name + " " + std::to_string(n + (moreOurs ? 1 : 0)) +
                      (moreOurs ? " or more" : "") + ", " + peer.name + " " +
                      std::to_string(n + (morePeer ? 1 : 0)) + (morePeer ? " or more" : "") +
                      ", wanted " + std::to_string(wanted));
            return;
        }
        if (ours.order)
            Arrange(x, ours.order(n));
        if (peer.order)
            Arrange(y, peer.order(n));
        Check(x.label == y.label, at() + "label " + ours.name + " [" + x.label + "], " + peer.name +
                                      " [" + y.label + "]");
        for (size_t i = 0; i < std::max(x.fields.size(), y.fields.size()); ++i) {
            const std::string mine = i < x.fields.size() ? Shown(x.fields[i]) : "(none)";
            const std::string theirs = i < y.fields.size() ? Shown(y.fields[i]) : "(none)";
            Check(mine == theirs, at() + "field " + std::to_string(i + 1) + " " + ours.name + " " +
                                      mine + ", " + peer.name + " " + theirs);
        }
        ++n;
    }
}

}  // namespace bench::marclines
