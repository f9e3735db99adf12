/*
 * Cuts a leniently written address into host, port and path from left to right and never reports
 * failure: a bad port shows only as 0.
 */
#include "connectors/kelvane/httpurl.h"

namespace kelvane {

void CHttpUrl::Parse(std::u16string_view url) {
    if (size_t slashes = url.find(u"//"); slashes != std::u16string_view::npos) {
        url.remove_prefix(slashes + 2);
    }
    std::u16string_view hostPart = url;
    path = u"/";
    if (size_t slash = url.find(u'/'); slash != std::u16string_view::npos) {
        hostPart = url.substr(0, slash);
        path = std::u16string(url.substr(slash));
    }
    port = 80;
    if (size_t colon = hostPart.find(u':'); colon != std::u16string_view::npos) {
        std::u16string_view digits = hostPart.substr(colon + 1);
        hostPart = hostPart.substr(0, colon);
        long value = 0;
        bool ok = !digits.empty() && digits.size() <= 5;
        for (char16_t c : digits) {
            if (c < u'0' || c > u'9') {
                ok = false;
                break;
            }
            value = value * 10 + (c - u'0');
        }
        // Without a colon the port stays 80, but a bad port text gives 0: "host:" and "host:70000"
        // do, and so does "host:000080", which has six digits.
        port = (ok && value >= 1 && value <= 65535) ? static_cast<int>(value) : 0;
    }
    host = std::u16string(hostPart);
}

}  // namespace kelvane
