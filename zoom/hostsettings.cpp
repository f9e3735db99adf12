/*
 * Works out how to reach one host from the ini file and the target text. The part of the target
 * before the colon selects the section, and the remaining keys are looked up there, apart from the
 * proxy's address and login, which come from the shared Proxy section. Numbers kept as text go
 * through LeadingNumber, which tolerates trailing characters.
 */
#include "zoom/hostsettings.h"

#include <charconv>

#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/profile.h"

namespace zoom {
namespace cp = platform::codepage;
namespace profile = platform::profile;

namespace {

// The leading decimal number of a text, as atoi reads it; 0 when there is none.
long LeadingNumber(std::u16string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    long value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i] - u'0');
        // Stopping here keeps long digit strings from overflowing: the value is at most 167772159,
        // still far beyond any port.
        if (value > 0xFFFFFF)
            break;
    }
    return negative ? -value : value;
}

uint16_t PortOf(std::u16string_view text) {
    const long v = LeadingNumber(text);
    // Anything outside 1 to 65535 becomes 0, so 70000 does not wrap to 4464.
    return (v > 0 && v <= 65535) ? static_cast<uint16_t>(v) : 0;
}

}  // namespace

std::filesystem::path MarvoIniPath() {
    return platform::paths::SystemDir() / "marvo.ini";
}

HostSettings ReadHostSettings(const std::filesystem::path& ini, std::u16string_view target) {
    HostSettings s;
    const size_t colon = target.find(u':');
    s.section = std::u16string(target.substr(0, colon));
    if (colon != std::u16string_view::npos) {
        // A port in the target wins over the ini file, which is then not asked: "host:7090" gives
        // 7090, and "host:abc" gives 0.
        s.port = static_cast<int>(LeadingNumber(target.substr(colon + 1)));
    } else {
        s.port = profile::GetInt(ini, s.section, u"port", 210);
    }

    const std::u16string proxy = profile::GetString(ini, s.section, u"proxy", u"false");
    const std::u16string proxyHost = profile::GetString(ini, u"Proxy", u"hostname", u"");
    // Both conditions are needed: the host's own proxy key must be something other than false, and
    // the shared section must name a proxy host.
    if (!cp::EqualsNoCase(proxy, u"false") && !proxyHost.empty()) {
        ProxySettings p;
        p.host = cp::ToGbk(proxyHost);
        p.port = PortOf(profile::GetString(ini, u"Proxy", u"port", u"1080"));
        p.user = cp::ToGbk(profile::GetString(ini, u"Proxy", u"user", u""));
        if (!p.user.empty())
            p.password = cp::ToGbk(profile::GetString(ini, u"Proxy", u"pass", u""));
        s.proxy = std::move(p);
    }

    s.preferredSyntax = cp::ToGbk(profile::GetString(ini, s.section, u"Syntax", u""));
    s.utf8Queries =
        cp::EqualsNoCase(profile::GetString(ini, s.section, u"Charset", u"GBK"), u"UTF8");
    // Text such as "30s" counts as 30; zero, negative or missing values leave the timeout unset.
    if (const long timeout = LeadingNumber(profile::GetString(ini, s.section, u"Timeout", u""));
        timeout > 0)
        s.timeoutSeconds = static_cast<int>(timeout);
    const std::u16string ip = profile::GetString(ini, s.section, u"IP", u"");
    // Only the address to connect to is replaced; section keeps the name under which the settings
    // were found.
    s.host = ip.empty() ? s.section : ip;
    return s;
}

}  // namespace zoom
