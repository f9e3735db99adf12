// How a fetched ISO 2709 record becomes UTF-16 text before it is turned into
// record text: control bytes blanked, a character-set decision (UTF-8, MARC 21
// with Latin fields, or the system code page), and EACC runs converted.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zoom {

/// \brief The bytes YAZ's MARC writer gives for an ISO 2709 record after
/// reading it (ZOOM's "raw" form of a MARC record), for records that read
/// plainly: record length and base address match, the label says 2-byte
/// indicators and subfield codes and a "450" entry map, the fields fill the
/// data exactly once, each ends with its only 0x1E, the record with its only
/// 0x1D; no NUL byte; control fields hold no 0x1F; data fields start with two
/// printable indicators and every 0x1F starts a subfield with a printable
/// code. The rewriting then only puts the fields in directory order. None for
/// any other record: only YAZ can tell what it makes of it.
std::optional<std::string> RewrittenIso2709(std::string_view record);

/// \brief Blanks control bytes: 0x00..0x1F in the 24-byte label, 0x00..0x1A
/// after it (ESC and the separators 0x1D, 0x1E, 0x1F stay).
std::string BlankControls(std::string_view raw);

/// \brief True for a MARC 21 record whose 008 field (entry length "0041")
/// gives a language other than "chi" (any case). Every index is checked
/// against the record's size.
bool IsNonChineseMarc21(std::string_view record);

/// \brief Tells whether a byte is an extended-Latin (ANSEL) byte.
using ExtLatinTest = std::function<bool(unsigned char)>;
/// \brief Converts the units of one EACC run (one unit per byte) to characters.
using EaccConverter = std::function<std::u16string(std::u16string_view)>;

/// \brief Field-by-field decoding of a MARC 21 record: label and directory in
/// the system code page, then each field up to its 0x1E: 880 fields in the
/// system code page, fields with an extended-Latin byte in ISO 8859-1, others
/// in the system code page; U+001D is appended.
std::u16string DecodeFieldByField(std::string_view record, const ExtLatinTest& isExtLatin);

/// \brief The decoding rule chain: valid UTF-8 with a multi-byte sequence as
/// UTF-8; a non-Chinese MARC 21 record field by field; else the system code
/// page. `record` must already be blanked.
std::u16string DecodeRecordBytes(std::string_view record, const ExtLatinTest& isExtLatin);

/// \brief Replaces EACC runs: the style is the first found of ESC "$1" ...
/// ESC "(B" and ESC "$$1" ... ESC "((B"; only that style is recognised. A
/// start sequence without an end sequence ends the text there.
std::u16string ConvertEaccRuns(std::u16string_view text, const EaccConverter& convert);

}  // namespace zoom
