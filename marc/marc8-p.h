// MARC-8 in record text: EACC runs between escape sequences, and the
// extended-Latin bytes with their combining marks.
#pragma once

#include <string>
#include <string_view>

namespace ravelt::marc8 {

/// Converts the EACC runs of decoded record text (one unit per byte outside
/// the runs). The style is the one whose start sequence comes first in the
/// search (ESC "$1" before ESC "$$1"); only its sequences are recognised. A
/// run without an end sequence ends at the next field or record terminator.
/// `style` receives 3 or 4 when a run was found; the text comes back
/// unchanged (and `style` untouched) when there is none.
std::u16string ConvertEaccRuns(std::u16string_view text, long* style);

/// ISO 2709 text to MARC-8 bytes: EACC runs with the given style (3 short,
/// anything else long), extended-Latin letters and marks (marks before their
/// base letter), other characters as references "&#xHHHH;".
std::string Encode(std::u16string_view text, long style);

/// MARC-8 bytes to one unit per character outside EACC runs (runs stay as
/// their bytes for ConvertEaccRuns): extended-Latin bytes become their
/// characters, marks follow their base letter, composed where Unicode can.
std::u16string Decode(std::string_view bytes);

}  // namespace ravelt::marc8
