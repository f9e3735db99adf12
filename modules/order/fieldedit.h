// Setting one subfield in a record held as record text, by searching the text
// for fixed element patterns (no element tree): a missing field or subfield is
// inserted at its sorted place first. The order import stamps every record
// with these routines, and the upload takes its boundary digits from here.
//
// The routines expect well-formed record text. A field or subfield whose end
// tag is missing is left alone: the text comes back unchanged rather than
// damaged further.
#pragma once

#include <string>
#include <string_view>

namespace qorp {

/// \brief The value with blank & < > " ' replaced by the codes U+0011..U+0016.
/// CR and LF stay as they are.
std::u16string EncodeSpecialChars(std::u16string_view value);

/// \brief The record with subfield `path` ("960$v") set to the encoded value;
/// field and subfield are added when missing.
std::u16string SetMarcValue(std::u16string_view record, std::u16string_view path,
                            std::u16string_view value);

/// \brief SetMarcValue written into `out` (whose storage is reused), in one
/// pass over the record.
void SetMarcValueInto(std::u16string& out, std::u16string_view record, std::u16string_view path,
                      std::u16string_view value);

/// \brief The record with an empty field `tag` inserted after the last field
/// whose tag is lower or equal (right after the header when there is none).
std::u16string AddMarcField(std::u16string_view record, std::u16string_view tag);

/// \brief One field element with its first subfield `code` set to the encoded
/// value; the subfield is added when missing.
std::u16string SetFieldSubfield(std::u16string_view field, std::u16string_view code,
                                std::u16string_view value);

/// \brief One field element with an empty subfield `code` inserted at its sorted place.
std::u16string AddMarcSubfield(std::u16string_view field, std::u16string_view code);

/// \brief The default indicators of a new field with this tag.
std::u16string DefaultIndicators(std::u16string_view tag);

/// \brief `count` random decimal digits.
std::string RandomDigits(int count);

}  // namespace qorp
