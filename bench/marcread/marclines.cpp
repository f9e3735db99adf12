// Our side of the reading benchmark as a whole process: reads a file of MARC
// records front to back with the toolkit's reader (record text, as the
// workstation reads them), keeping its place in the file itself so that no
// record costs a seek, and writes every record to standard output as UTF-8
// lines: the label, one line per field (tag, a blank, the field's data as it
// stands in the record with each subfield delimiter shown as "‡"), and an
// empty line after the record.
//
// Usage: marcread_lines <file> [code page; 0 or none: the reader finds it]
// Exit status 0, or 1 when the file cannot be read or written.
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/common/marclines.h"
#include "marc/marcfile.h"
#include "platform/codepage.h"
#include "platform/fd.h"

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
    long long position = 0;  // the file is read front to back
    long r;
    while ((r = reader.ReadFromIso2709(text.data(), static_cast<long>(text.size()), input.get(),
                                       position)) != -1) {
        if (r == 0)
            continue;
        lines.clear();
        if (!bench::marclines::AppendRecordLines(
                std::u16string_view(text.data(), static_cast<size_t>(r)), lines)) {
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
