/*
 * Turns address, cookie, referer and status values into request bytes, a save name, a redirect
 * decision and a reason worded for the user. The functions keep no state of their own and open no
 * connection, so a result follows from the arguments alone, except where FileNameFromUrl falls
 * back to random letters.
 */
#include "client/workbench/download/downloadrules.h"

#include "client/core/bom.h"
#include "platform/codepage.h"
#include "platform/fsutil.h"
#include "platform/http/header.h"
#include "platform/http/request.h"

namespace workbench::download {

std::string BuildRequest(const platform::http::Url& url, std::string_view cookie,
                         std::string_view referer) {
    // A browser leaves out a Referer or Cookie line it has nothing for.
    const auto blank = [](std::string_view value) {
        // The sanitized value is tested, so a cookie of nothing but CR and LF counts as blank too.
        // Testing the raw text would let an empty header line through.
        return platform::http::SanitizeHeaderValue(value).find_first_not_of(" \t") ==
               std::string::npos;
    };
    platform::http::Request r;
    r.method = "GET";
    r.target = url.target;
    // The order of these pushes is the order on the wire: Referer second, Cookie last.
    r.headers.push_back({"Accept", std::string(platform::http::kBrowserAccept)});
    if (!blank(referer))
        r.headers.push_back({"Referer", std::string(referer)});
    r.headers.push_back({"Accept-Language", "zh-cn"});
    r.headers.push_back({"Accept-Encoding", "deflate"});
    r.headers.push_back({"User-Agent", std::string(platform::http::kBrowserUserAgent)});
    r.headers.push_back({"Host", url.hostText});
    r.headers.push_back({"Connection", "close"});
    if (!blank(cookie))
        r.headers.push_back({"Cookie", std::string(cookie)});
    return platform::http::Serialize(r);
}

bool IsUsableFileName(std::u16string_view name) {
    return platform::fsutil::IsSafeName(platform::codepage::ToUtf8(name));
}

std::u16string FileNameFromUrl(const platform::http::Url& url) {
    // The text after the last "/" of the whole address, query included, up to
    // the first "?" after it: download scripts name the file in their query
    // ("get.asp?file=/files/b.iso" saves as "b.iso").
    std::string_view target = url.target;
    // With no "/" in the target, rfind gives npos, and npos + 1 wraps to 0, so the whole target is
    // taken.
    std::string_view last = target.substr(target.rfind('/') + 1);
    last = last.substr(0, last.find('?'));
    std::u16string name = core::SafeFileName(platform::codepage::FromGbk(last));
    // An address ending in "/" or "/.." gets its random name here.
    if (name.empty() || !IsUsableFileName(name))
        name = u"~" + core::RandomLetters(7) + u".tmp";
    return name;
}

std::string_view RefererFor(const platform::http::Url& target, std::string_view referer) {
    constexpr std::string_view kHttps = "https:";
    const bool secureReferer =
        referer.size() >= kHttps.size() &&
        platform::http::EqualsNoCase(referer.substr(0, kHttps.size()), kHttps);
    if (secureReferer && target.scheme != "https")
        return {};
    // A view into the caller's text, valid only as long as that text is.
    return referer;
}

std::string StatusReason(int status) {
    const std::string code = "（HTTP " + std::to_string(status) + "）";
    switch (status) {
        case 401:
        case 403:
        case 407:
            return "服务器拒绝访问" + code;
        case 404:
        case 410:
            return "服务器上没有这个文件" + code;
        default:
            break;
    }
    if (status >= 500 && status <= 599)
        return "服务器出错" + code;
    // Statuses outside the groups above end here, 304 and 418 among them.
    return "服务器的回复不是文件" + code;
}

bool IsRedirect(int status) {
    // 304 is left out, so it ends a download as a failed status.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace workbench::download
