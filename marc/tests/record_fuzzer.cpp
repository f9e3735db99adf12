// Fuzzes the way of outside bytes through the toolkit: decoding in a character
// set, ISO 2709 to record text, the record object, and back to encoded bytes.
#include <cstddef>
#include <cstdint>
#include <string>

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
    return 0;
}
