// Our side of the reading benchmark as a whole process: reads a file of MARC
// records with the toolkit's reader (record text, as the workstation reads
// them) and writes every record to standard output as UTF-8 lines: the label,
// one line per field (tag, a blank, the field's data as it stands in the
// record with each subfield delimiter shown as "‡"), and an empty line after
// the record.
//
// Usage: marcread_lines <file> [code page; 0 or none: the reader finds it]
// Exit status 0, or 1 when the file cannot be read or written.
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "marc/marcfile.h"
#include "marc/recordtext.h"
#include "platform/codepage.h"
#include "platform/fd.h"

namespace {

constexpr auto npos = std::u16string_view::npos;

// Appends coded text from record text with the special characters restored
// and a subfield delimiter left in a control field's data shown as "‡".
void AppendPlain(std::u16string& out, std::u16string_view coded) {
    for (char16_t c : coded)
        out += c == 0x1F ? u'‡' : recordtext::PlainOf(c);
}

// The text between `open` found from `pos` on and the next `close`; pos moves
// past `close`. False when either is missing.
bool Between(std::u16string_view text, size_t& pos, std::u16string_view open,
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

// One record's record text as lines; false when the text is not as the
// reader writes it.
bool AppendLines(std::u16string_view text, std::u16string& out) {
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: marcread_lines <file> [code page]\n");
        return 1;
    }
    platform::Fd input(::open(argv[1], O_RDONLY | O_CLOEXEC));
    if (input.get() < 0) {
        std::perror(argv[1]);
        return 1;
    }
    ravelt::CMarcFile reader;
    if (const long codePage = argc > 2 ? std::atol(argv[2]) : 0; codePage != 0)
        reader.SetAttribute(codePage, 0);
    std::vector<char16_t> text(ravelt::CMarcFile::kReadUnits);
    std::u16string lines;
    long records = 0, skipped = 0;
    long r;
    while ((r = reader.ReadFromIso2709(text.data(), static_cast<long>(text.size()), input.get())) !=
           -1) {
        if (r == 0)
            continue;
        lines.clear();
        if (!AppendLines(std::u16string_view(text.data(), static_cast<size_t>(r)), lines)) {
            ++skipped;
            continue;
        }
        const std::string utf8 = platform::codepage::ToUtf8(lines);
        if (std::fwrite(utf8.data(), 1, utf8.size(), stdout) != utf8.size()) {
            std::perror("write");
            return 1;
        }
        ++records;
    }
    if (std::fflush(stdout) != 0) {
        std::perror("write");
        return 1;
    }
    std::fprintf(stderr, "%ld records written, %ld not readable as record text\n", records,
                 skipped);
    return skipped == 0 ? 0 : 1;
}
