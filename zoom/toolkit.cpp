// The record toolkit's classes behind the few calls the gateway makes.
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
    ravelt::CCvtCode latin(u"Latin");
    const char c = static_cast<char>(byte);
    return latin.IsExtLatin(&c) != 0;
}

std::u16string EaccToUnicode(std::u16string_view run) {
    ravelt::CCvtCode codes(u"Codes");
    return codes.Eacc2Unicode(run);
}

}  // namespace zoom::toolkit
