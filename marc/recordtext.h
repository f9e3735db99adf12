// The special-character codes of record text, shared by the record core and
// the MARC record toolkit.
//
// Inside record values six characters are carried as control codes so that
// no value ever needs an XML entity:
//   space -> U+0011, & -> U+0012, < -> U+0013, > -> U+0014, " -> U+0015, ' -> U+0016
// In the record label only the space is coded; tags are never coded.
#pragma once

#include <string>
#include <string_view>

namespace recordtext {

inline constexpr char16_t kSpace = 0x11;
inline constexpr char16_t kAmp = 0x12;
inline constexpr char16_t kLess = 0x13;
inline constexpr char16_t kGreater = 0x14;
inline constexpr char16_t kQuote = 0x15;
inline constexpr char16_t kApostrophe = 0x16;

/// \brief The code that carries `c`, or `c` itself when it is not special.
char16_t CodeOf(char16_t c);

/// \brief The plain character that the code `c` carries, or `c` itself.
char16_t PlainOf(char16_t c);

/// \brief Toolkit form: replaces the six characters by their codes.
std::u16string EncodeSpecial(std::u16string_view text);

/// \brief Record-core form: CR and LF first become blanks, then the six
/// characters are replaced by their codes.
std::u16string EncodeValue(std::u16string_view text);

/// \brief Restores the six characters from their codes.
std::u16string DecodeSpecial(std::u16string_view text);

/// \brief Label form: only spaces are coded.
std::u16string EncodeLabel(std::u16string_view label);

/// \brief A field is a control field when its tag begins with "00" or "-0".
bool IsControlTag(std::u16string_view tag);

}  // namespace recordtext
