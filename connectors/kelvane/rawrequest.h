// One raw HTTP request on behalf of web-page script: the tagged request is
// checked, sent in UTF-8, and the whole reply comes back as UTF-16 text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/kelvane/destination.h"
#include "connectors/kelvane/httpclient.h"

namespace kelvane {

inline constexpr size_t kRawLimit = 200000;  ///< bytes of a request or reply, NUL included

struct RawRequestSettings {
    std::vector<AllowEntry> allow;
    std::filesystem::path dumpDir;  ///< private folder of the dump file; empty: no dump
    ClientTimeouts timeouts;
};

/// \brief Runs the tagged request. Returns -1 with "fail" when host, action or
/// query is missing; otherwise 0, with the reply text or "fail" in `result`.
int PerformRequest(std::u16string& result, std::u16string_view tagged,
                   const RawRequestSettings& settings);

/// \brief Writes `text` as UTF-16LE (no byte-order mark, no terminator) into
/// "Fennwick.map" inside `dir`. The folder is created with mode 0700 when
/// missing and must be a real folder of this user that no one else can write;
/// the file is never reached through a link. False when nothing was written.
bool WriteDump(const std::filesystem::path& dir, std::u16string_view text);

}  // namespace kelvane
