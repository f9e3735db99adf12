// The gateway module: its object count and the glue to the record toolkit.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/com/dispatch.h"

namespace zoom {

/// \brief Live objects and server locks of libzoom, for DllCanUnloadNow.
platform::com::ModuleLock& ZoomModule();

/// \brief The record toolkit's conversions that the gateway uses.
namespace toolkit {
/// ISO 2709 text (one unit per character) to record text; empty when refused.
std::u16string IsoToRecordText(std::u16string_view iso);
/// Record text to ISO 2709 text (lengths in units); empty when refused.
std::u16string RecordTextToIso(std::u16string_view recordText);
/// Recounts label and directory in bytes after encoding; false when refused.
bool FixByteLengths(std::span<char> record);
/// An extended-Latin byte of the MARC-8 tables.
bool IsExtLatin(unsigned char byte);
/// One EACC run (one unit per byte) to characters.
std::u16string EaccToUnicode(std::u16string_view run);
}  // namespace toolkit

}  // namespace zoom
