/*
 * Builds the byte strings of one order upload, picks the cookies out of a reply header and reads
 * the supplier's settings; nothing here opens a connection. BuildPostBody and BuildUploadRequest
 * must get the same boundary, because the header announces it and the body is divided by it. The
 * body has to be complete before the request is built, as Content-Length is counted from it.
 * ReadSupplier starts from the defaults and replaces the host, timeout and CA file just where the
 * settings give a usable value.
 */
#include "modules/order/uploadrequest.h"

#include "modules/order/fieldedit.h"
#include "platform/codepage.h"
#include "platform/http/header.h"
#include "platform/http/request.h"
#include "platform/profile.h"

namespace qorp {

std::string MakeBoundary() {
    return std::string(27, '-') + RandomDigits(11);
}

std::string BuildPostBody(std::string_view boundary, const std::vector<std::string>& isbns) {
    const std::string b(boundary);
    std::string body = "\r\n";
    // Two hyphens go before the boundary at each part, so the 27 of MakeBoundary show as 29 in the
    // body. The last line of the body adds two more at its end, which closes the form.
    body += "--" + b + "\r\n";
    body += "Content-Disposition: form-data; name=\"submitForm\"\r\n";
    body += "\r\n";
    body += "1\r\n";
    body += "--" + b + "\r\n";
    body +=
        "Content-Disposition: form-data; name=\"importFile\"; "
        "filename=\"F:\\Testing\\bio.txt\"\r\n";
    body += "Content-Type: text/plain\r\n";
    body += "\r\n";
    for (const std::string& isbn : isbns)
        body += platform::http::SanitizeHeaderValue(isbn) + "\r\n";
    // The CR LF in front of a boundary belongs to the boundary, not to the file. This extra one
    // therefore keeps the line end of the last ISBN; with an empty list the file is empty.
    body += "\r\n";
    body += "--" + b + "\r\n";
    body += "Content-Disposition: form-data; name=\"btnForm\"\r\n";
    body += "\r\n";
    body += "\xC9\xCF\x20\xD4\xD8\r\n";  // "上 载" in GBK
    body += "--" + b + "--\r\n";
    return body;
}

std::string BuildUploadRequest(const platform::http::Url& url, std::string_view cookie,
                               std::string_view referer, std::string_view boundary,
                               std::string_view body) {
    platform::http::Request r;
    r.method = "POST";
    r.target = url.target;
    // Applies to the header lines alone. The body keeps its CR LF pairs, so body.size() stays the
    // right Content-Length.
    r.lineEnd = "\n";
    r.headers = {
        {"Accept", std::string(platform::http::kBrowserAccept)},
        {"Referer", std::string(referer)},
        {"Accept-Language", "zh-cn"},
        {"Content-Type", "multipart/form-data; boundary=" + std::string(boundary)},
        {"Accept-Encoding", "deflate"},
        {"User-Agent", std::string(platform::http::kBrowserUserAgent)},
        {"Host", url.hostText},
        {"Content-Length", std::to_string(body.size())},
        {"Connection", "close"},
        {"Cache-Control", "no-cache"},
        {"Cookie", std::string(cookie)},
    };
    r.body = std::string(body);
    return platform::http::Serialize(r);
}

std::string CookieText(const std::vector<std::string>& headerLines) {
    std::string out;
    for (const std::string& line : headerLines) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        if (!platform::http::EqualsNoCase(std::string_view(line).substr(0, colon), "Set-Cookie")) {
            continue;
        }
        // A line that ends at its colon gives an empty value, as substr may start at the very end.
        // "set-cookie: a=1" becomes " a=1" and CR LF.
        out += platform::http::SanitizeHeaderValue(std::string_view(line).substr(colon + 1));
        out += "\r\n";
    }
    return out;
}

Supplier ReadSupplier(const std::filesystem::path& iniFile) {
    Supplier s;
    namespace profile = platform::profile;
    const std::u16string host = profile::GetString(iniFile, u"Supplier", u"Host", u"");
    // Read before the port, whose default depends on it. It stays in force even when the host
    // below is refused and the default host is kept.
    s.secure = profile::GetInt(iniFile, u"Supplier", u"Secure", 0) == 1;
    const int defaultPort = s.secure ? 443 : 80;
    const int port = profile::GetInt(iniFile, u"Supplier", u"Port", defaultPort);
    std::string hostText = platform::codepage::ToUtf8(host);
    if (!hostText.empty()) {
        // With Secure=1, port 8443 is appended, while 443 or 70000 leaves the host bare and so
        // means 443.
        if (port != defaultPort && port > 0 && port <= 65535)
            hostText += ":" + std::to_string(port);
        // Only a host that makes a valid address is taken.
        auto url = platform::http::SplitUrl(s.Scheme() + hostText + "/", nullptr, true);
        // The host must come back unchanged with nothing but "/" behind it, so a Host entry that
        // also holds a path is refused, together with its port.
        if (url && url->hostText == hostText && url->target == "/")
            s.hostText = hostText;
    }
    const int timeout = profile::GetInt(iniFile, u"Supplier", u"Timeout", 60);
    // The upper limit of one day, 86,400,000 ms, also keeps the product within an int.
    if (timeout > 0 && timeout <= 24 * 3600)
        s.timeoutMs = timeout * 1000;
    const std::u16string ca = profile::GetString(iniFile, u"Supplier", u"CaFile", u"");
    if (!ca.empty()) {
        std::filesystem::path caFile(platform::codepage::ToUtf8(ca));
        s.caFile = caFile.is_absolute() ? caFile : iniFile.parent_path() / caFile;
    }
    return s;
}

}  // namespace qorp
