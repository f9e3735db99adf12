// The downloader's pure rules: the request bytes and the name a download is
// saved under. Kept apart from the socket code so they can be checked as tables.
#pragma once

#include <string>
#include <string_view>

#include "platform/http/url.h"

namespace workbench::download {

/// \brief The GET request for an address, byte for byte as supplier sites
/// have always seen it from this client. Cookie and referer are 8-bit text;
/// CR, LF and NUL are removed from them. As a browser does, the Referer and
/// Cookie lines are left out when there is no referer or cookie (nothing but
/// blanks).
std::string BuildRequest(const platform::http::Url& url, std::string_view cookie,
                         std::string_view referer);

/// \brief The file name taken from an address: the text after its last "/"
/// (also one inside the query) up to the first "?" after that "/", with unsafe
/// characters made "_"; when that leaves nothing usable,
/// "~", seven random capital letters and ".tmp".
std::u16string FileNameFromUrl(const platform::http::Url& url);

/// \brief True when a caller-given name can be used as one file name in the
/// save folder.
bool IsUsableFileName(std::u16string_view name);

/// \brief The referer a request to `target` carries: none when the referer is
/// an https address and the request goes over plain http, as browsers do on
/// such a downgrade; otherwise the referer as given.
std::string_view RefererFor(const platform::http::Url& target, std::string_view referer);

/// \brief True for the statuses that send the client to another address.
bool IsRedirect(int status);

/// \brief Why a reply with `status` brought no file, in words for the user,
/// the status kept in brackets ("服务器上没有这个文件（HTTP 404）").
std::string StatusReason(int status);

}  // namespace workbench::download
