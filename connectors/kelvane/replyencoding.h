// Deciding whether a raw reply is UTF-8 or in the system code page (GBK).
#pragma once

#include <string>
#include <string_view>

namespace kelvane {

/// \brief True when the reply is UTF-8: its Content-Type header (name in any
/// letter case, inside the header block) names charset UTF-8, or else a scan of
/// the bytes finds multi-byte UTF-8 sequences before any byte that cannot be
/// UTF-8 (the scan stops after 12 sequences). Plain ASCII counts as not UTF-8.
bool IsUtf8Reply(std::string_view reply);

/// \brief The reply as UTF-16, from UTF-8 or from GBK as IsUtf8Reply decides.
std::u16string DecodeReply(std::string_view reply);

}  // namespace kelvane
