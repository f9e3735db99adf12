// The order upload's wire texts: the multipart body, the request bytes as the
// supplier's import form has always received them, and the cookie text taken
// from the reply header. Also the supplier's addresses, read from Bin/Qorp.ini.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/url.h"

namespace qorp {

/// \brief 27 hyphens and 11 random digits.
std::string MakeBoundary();

/// \brief The multipart body (lines ended by CR LF) carrying the ISBN list
/// as the text file of the import form; 8-bit text.
std::string BuildPostBody(std::string_view boundary, const std::vector<std::string>& isbns);

/// \brief The POST request: header lines ended by LF alone, then the body as
/// it is. CR, LF and NUL are removed from cookie and referer.
std::string BuildUploadRequest(const platform::http::Url& url, std::string_view cookie,
                               std::string_view referer, std::string_view boundary,
                               std::string_view body);

/// \brief The values of the Set-Cookie lines of a reply header (any letter
/// case of the name), each with its leading blank and followed by CR LF.
/// `headerLines` are the lines after the status line.
std::string CookieText(const std::vector<std::string>& headerLines);

/// The supplier's web host and the two addresses on it.
struct Supplier {
    std::string hostText = "books.supplier.example";  ///< host, with ":port" when not the default
    bool secure = false;                              ///< https instead of http
    std::filesystem::path caFile;  ///< extra trusted authorities (PEM) for https, if any
    int timeoutMs = 60000;         ///< the longest an upload may take

    std::string Scheme() const { return secure ? "https://" : "http://"; }
    std::string UploadUrl() const { return Scheme() + hostText + "/expert/tempimport.php"; }
    std::string OrderPageUrl() const { return Scheme() + hostText + "/expert/mytemp.php"; }
};

/// \brief The supplier from section [Supplier] of the settings file: Host,
/// Port (default 80, or 443 with Secure), Secure (1: https, whose certificate
/// is checked against the system's authorities and those of CaFile) and
/// CaFile (a PEM file of the supplier's own authorities, relative to the
/// settings file's folder) and Timeout (the seconds an upload may take, from
/// its start to the supplier's whole reply; default 60); the defaults for
/// what is missing or unusable.
Supplier ReadSupplier(const std::filesystem::path& iniFile);

}  // namespace qorp
