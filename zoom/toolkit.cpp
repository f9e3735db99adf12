// The record toolkit's classes behind the few calls the gateway makes.
#include <array>

#include "marc/cvtcode.h"
#include "marc/marc.h"
#include "marc/marcfile.h"
#include "zoom/module.h"

namespace zoom::toolkit {

std::u16string IsoToRecordText(std::u16string_view iso) {
    return ravelt::CMarcFile::Iso2Jinei(iso);
}

std::u16string RecordTextToIso(std::u16string_view recordText) {
    ravelt::CMarc record;
    record.SetContent(recordText);
    if (record.IsNull())
        return {};
    return ravelt::CMarcFile::Jinei2Iso(record);
}

bool FixByteLengths(std::span<char> record) {
    return ravelt::CMarcFile::FixByteLengths(record);
}

bool IsExtLatin(unsigned char byte) {
    // Asked for every byte of a record: the table is read once.
    static const std::array<bool, 256> table = [] {
        std::array<bool, 256> t{};
        ravelt::CCvtCode latin(u"Latin");
        for (size_t b = 0; b < t.size(); ++b) {
            const char c = static_cast<char>(b);
            t[b] = latin.IsExtLatin(&c) != 0;
        }
        return t;
    }();
    return table[byte];
}

std::u16string EaccToUnicode(std::u16string_view run) {
    ravelt::CCvtCode codes(u"Codes");
    return codes.Eacc2Unicode(run);
}

}  // namespace zoom::toolkit
