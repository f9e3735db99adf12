/*
 * Takes tagged text apart into a TaggedRequest and builds the HTTP request text from one. Parsing
 * is lenient: it gives up only when a required tag is missing and records an unusable port as 0.
 * The builder pastes the fields in as they are, so RequestProblem has to accept a request before
 * its text is sent.
 */
#include "connectors/kelvane/taggedrequest.h"

#include "connectors/kelvane/destination.h"
#include "platform/codepage.h"

namespace kelvane {

namespace cp = platform::codepage;

std::optional<std::u16string> TagValue(std::u16string_view text, std::u16string_view name) {
    std::u16string open = u"<" + std::u16string(name) + u">";
    std::u16string close = u"</" + std::u16string(name) + u">";
    size_t o = text.find(open);
    // Both tags are searched from the start of the text, in exact letter case. In
    // "</host><host>a</host>" c is 0 and start is 13, so the value is empty although a full pair
    // follows.
    size_t c = text.find(close);
    if (o == std::u16string_view::npos || c == std::u16string_view::npos)
        return std::nullopt;
    size_t start = o + open.size();
    if (c < start)
        return std::u16string();
    return std::u16string(text.substr(start, c - start));
}

std::optional<TaggedRequest> ParseTaggedRequest(std::u16string_view text) {
    TaggedRequest r;
    std::optional<std::u16string> host = TagValue(text, u"host");
    std::optional<std::u16string> action = TagValue(text, u"action");
    std::optional<std::u16string> query = TagValue(text, u"query");
    if (!host || !action || !query)
        return std::nullopt;
    r.host = *host;
    r.query = *query;
    if (std::optional<std::u16string> port = TagValue(text, u"port")) {
        size_t i = 0;
        while (i < port->size() && ((*port)[i] == u' ' || (*port)[i] == u'\t'))
            ++i;
        long value = 0;
        size_t digits = 0;
        while (i < port->size() && (*port)[i] >= u'0' && (*port)[i] <= u'9') {
            // Growth stops once the value passes 65535, so a long run of digits cannot overflow;
            // "70000" stays 70000 and becomes port 0 below.
            if (value <= 65535)
                value = value * 10 + ((*port)[i] - u'0');
            ++i;
            ++digits;
        }
        r.port = (digits > 0 && value >= 1 && value <= 65535) ? static_cast<int>(value) : 0;
    }
    if (std::optional<std::u16string> alive = TagValue(text, u"alive")) {
        r.alive = cp::EqualsNoCase(*alive, u"true");
    }
    // The builder writes its own "/" in front, so "//a/b" is kept as "a/b" and sent as "/a/b".
    size_t slashes = action->find_first_not_of(u'/');
    r.action = slashes == std::u16string::npos ? std::u16string() : action->substr(slashes);
    if (std::optional<std::u16string> method = TagValue(text, u"method")) {
        // An empty method tag therefore replaces the default POST with an empty method, which the
        // builder sends as GET.
        r.method.clear();
        for (char16_t c : *method) {
            r.method.push_back(c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c);
        }
    }
    if (std::optional<std::u16string> debug = TagValue(text, u"debug")) {
        r.debug = cp::EqualsNoCase(*debug, u"yes");
    }
    return r;
}

std::u16string BuildTaggedRequest(const TaggedRequest& r) {
    std::u16string port = cp::Widen(std::to_string(r.port));
    std::u16string out;
    bool post = r.method == u"POST";
    if (post) {
        out = u"POST /" + r.action + u" HTTP/1.1\r\n";
    } else if (!r.query.empty()) {
        out = u"GET /" + r.action + u"?" + r.query + u" HTTP/1.1\r\n";
    } else {
        out = u"GET /" + r.action + u" HTTP/1.1\r\n";
    }
    out += u"Host: " + r.host + u":" + port + u"\r\n";
    out += cp::Widen(kFixedHeaders);
    out += cp::Widen(r.alive ? kKeepAliveLines : kNoKeepAliveLines);
    if (post && !r.query.empty()) {
        // The length counts UTF-8 bytes because the text is converted before sending: one
        // character such as U+4E2D counts 3.
        out += u"Content-Length: " + cp::Widen(std::to_string(cp::ToUtf8(r.query).size())) +
               u"\r\n\r\n" + r.query;
    } else {
        out += u"\r\n";
    }
    return out;
}

std::string_view RequestProblem(const TaggedRequest& r) {
    if (!IsCleanToken(r.host))
        return "host";
    if (r.port < 1 || r.port > 65535)
        return "port";
    if (!r.action.empty() && !IsCleanToken(r.action))
        return "action";
    if (!r.method.empty() && !IsCleanToken(r.method))
        return "method";
    // The query of a GET stands in the request line, where a line break would start a new header
    // line. In a POST it is the body, behind the blank line, and may contain breaks.
    if (r.method != u"POST" && r.query.find_first_of(u"\r\n") != std::u16string::npos) {
        return "query";
    }
    return {};
}

}  // namespace kelvane
