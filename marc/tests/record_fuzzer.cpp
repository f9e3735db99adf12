// Fuzzes the way of outside bytes through the toolkit: decoding in a character
// set, ISO 2709 to record text, the record object, and back to encoded bytes;
// and the file reader over the same bytes, forwards (by the file's offset and
// at a place the caller keeps) and backwards.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "marc/marcfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    static const long kCodePages[] = {-1, -2, 0, 65001, 28591};
    const long codePage = kCodePages[data[0] % 5];
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    std::u16string jinei = ravelt::CMarcFile::BytesToJinei(bytes, codePage);
    ravelt::CMarc record;
    record.SetContent(jinei);
    // Record text from outside (a server, a caller) goes the same way.
    ravelt::CMarc raw;
    raw.SetContent(ravelt::CMarcFile::DecodeRecord(bytes, 65001));
    for (ravelt::CMarc* m : {&record, &raw}) {
        std::u16string iso = ravelt::CMarcFile::Jinei2Iso(*m);
        std::string encoded = ravelt::CMarcFile::EncodeRecord(iso, codePage, 3);
        if (!encoded.empty())
            ravelt::CMarcFile::FixByteLengths(encoded);
    }
    std::string copy(bytes);
    ravelt::CMarcFile::FixByteLengths(copy);

    // The bytes as a file: every read ends or moves on, and reading backwards
    // from wherever forward reading stopped stays inside the file.
    const int fd = memfd_create("record", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
        lseek(fd, 0, SEEK_SET);
        ravelt::CMarcFile reader;
        if (data[0] & 0x80)
            reader.SetAttribute(codePage, 0);
        std::vector<char16_t> out(4096);
        const auto size = static_cast<long>(out.size());
        std::vector<off_t> ends;
        // What a read gave: whether it gave a record, and the record's text.
        const auto given = [&out](long r) {
            return std::u16string(1, static_cast<char16_t>(r > 0)) +
                   std::u16string(out.data(), static_cast<size_t>(r));
        };
        std::vector<std::u16string> texts;
        for (size_t i = 0; i <= bytes.size(); ++i) {
            const off_t before = lseek(fd, 0, SEEK_CUR);
            const long r = reader.ReadFromIso2709(out.data(), size, fd);
            if (r == -1)
                break;
            const off_t after = lseek(fd, 0, SEEK_CUR);
            if (after <= before || after > static_cast<off_t>(bytes.size()))
                __builtin_trap();
            ends.push_back(after);
            texts.push_back(given(r));
        }
        // The same walk at a place the caller keeps reads the same, ends at
        // the same places, finds the same form, and leaves the file alone.
        ravelt::CMarcFile kept;
        if (data[0] & 0x80)
            kept.SetAttribute(codePage, 0);
        const off_t offset = lseek(fd, 0, SEEK_CUR);
        long long at = 0;
        for (size_t k = 0; k < ends.size(); ++k) {
            const long r = kept.ReadFromIso2709(out.data(), size, fd, at);
            if (r == -1 || at != ends[k] || texts[k] != given(r))
                __builtin_trap();
        }
        long cp[2], crlf[2], extra[2];
        reader.GetAttributeEx(cp[0], crlf[0], extra[0]);
        kept.GetAttributeEx(cp[1], crlf[1], extra[1]);
        if (kept.ReadFromIso2709(out.data(), size, fd, at) != -1 || cp[0] != cp[1] ||
            extra[0] != extra[1] || lseek(fd, 0, SEEK_CUR) != offset)
            __builtin_trap();
        for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
            lseek(fd, *it, SEEK_SET);
            reader.ReadPrevRecord(out.data(), static_cast<long>(out.size()), fd);
            if (lseek(fd, 0, SEEK_CUR) > static_cast<off_t>(bytes.size()))
                __builtin_trap();
        }
        // Reading backwards from the end until -1: every read moves back.
        lseek(fd, 0, SEEK_END);
        for (size_t i = 0; i <= bytes.size(); ++i) {
            const off_t before = lseek(fd, 0, SEEK_CUR);
            if (reader.ReadPrevRecord(out.data(), static_cast<long>(out.size()), fd) == -1)
                break;
            if (lseek(fd, 0, SEEK_CUR) >= before)
                __builtin_trap();
        }
    }
    close(fd);
    return 0;
}
