// Text conversion by Windows code-page number, over ICU.
//
// The system code page is the constant 936 (GBK); 65001 is UTF-8; other
// numbers go through an explicit table with a "windows-N" / "cpN" fallback.
// Conversion never fails: invalid input decodes to U+FFFD and characters that
// a code page cannot hold encode as "?".
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace platform::codepage {

inline constexpr int kSystem = 0;  // the system code page (CP_ACP)
inline constexpr int kGbk = 936;
inline constexpr int kUtf8 = 65001;
inline constexpr int kUtf16Le = 1200;

/// \brief The code page that `codePage` stands for: 0 becomes 936.
int Resolve(int codePage);

/// \brief True when the code page number is one we can convert.
bool IsKnown(int codePage);

/// \brief Decodes 8-bit text of the given code page (0 = system) to UTF-16.
std::u16string Decode(std::string_view bytes, int codePage);

/// \brief Decode into `out`, whose storage is reused: for callers that decode
/// one piece after another.
void DecodeInto(std::string_view bytes, int codePage, std::u16string& out);

/// \brief Encodes UTF-16 text into the given code page (0 = system).
std::string Encode(std::u16string_view text, int codePage);

/// \brief Shorthands for the system code page (GBK) and UTF-8.
std::u16string FromGbk(std::string_view bytes);
std::string ToGbk(std::u16string_view text);
std::u16string FromUtf8(std::string_view bytes);
std::string ToUtf8(std::u16string_view text);

/// \brief Strict UTF-8 validity: no overlongs, no surrogates, nothing past U+10FFFF.
bool IsValidUtf8(std::string_view bytes);

/// \brief Reads UTF-16LE bytes; a leading FF FE is dropped. An odd last byte is ignored.
std::u16string DecodeUtf16Le(std::string_view bytes);

/// \brief Writes UTF-16LE bytes, with the byte-order mark FF FE when asked.
std::string EncodeUtf16Le(std::u16string_view text, bool withBom);

/// \brief True when the bytes begin with the UTF-16LE byte-order mark FF FE.
bool HasUtf16LeBom(std::string_view bytes);

/// \brief ASCII-only case folding helpers for names and keys.
char16_t AsciiLower(char16_t c);
std::u16string AsciiLower(std::u16string_view text);
std::string AsciiLower(std::string_view text);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
bool EqualsNoCase(std::string_view a, std::string_view b);

/// \brief Plain ASCII/Latin-1 widening, for literals and tests.
std::u16string Widen(std::string_view latin1);

}  // namespace platform::codepage
