/*
 * Answers duplicate-check requests that arrive as raw HTTP. ServeRequest gathers the bytes in the
 * connection's buffer, asks IsRequestComplete after each piece whether to wait, refuse or go on,
 * hands the text from ExtractQuery to the check callback and wraps the outcome with BuildResponse.
 * Check works on such a query: it finds the plug-in and address for provider and custid, has the
 * plug-in write a request, sends it and has the plug-in turn the reply into the result text.
 */
#include "connectors/kelvane/checkrequest.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "connectors/kelvane/httpurl.h"
#include "connectors/kelvane/pluginentry.h"
#include "connectors/kelvane/querystring.h"
#include "platform/codepage.h"
#include "platform/http/header.h"
#include "platform/profile.h"

namespace kelvane {
namespace {

namespace cp = platform::codepage;

std::string Cut(std::string text, size_t maxBytes) {
    if (text.size() > maxBytes)
        text.resize(maxBytes);
    return text;
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           platform::http::EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// Absent and bad are kept apart because a POST without the header is complete at its blank line,
// while one with an unusable length is refused.
enum class LengthField { kAbsent, kBad, kValue };

// Content-Length of a request's header block (the status line excluded).
LengthField ContentLength(std::string_view head, uint64_t& value) {
    // The first line break ends the request line, so the scan starts behind it. From here on pos
    // stands on the break before the line to be read.
    size_t pos = head.find("\r\n");
    LengthField found = LengthField::kAbsent;
    while (pos != std::string_view::npos && pos + 2 <= head.size()) {
        size_t start = pos + 2;
        size_t end = head.find("\r\n", start);
        std::string_view line =
            head.substr(start, end == std::string_view::npos ? end : end - start);
        // Moved on before the tests, so that the continue below goes to the next line; npos after
        // the last line ends the loop.
        pos = end;
        size_t colon = line.find(':');
        if (colon == std::string_view::npos ||
            !platform::http::EqualsNoCase(line.substr(0, colon), "Content-Length")) {
            continue;
        }
        std::string_view v = line.substr(colon + 1);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
            v.remove_prefix(1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
            v.remove_suffix(1);
        // At most nine digits keep the number at 999999999 or below, so the sum below cannot
        // overflow. Leading zeros count as digits too.
        if (v.empty() || v.size() > 9)
            return LengthField::kBad;
        uint64_t n = 0;
        for (char c : v) {
            if (c < '0' || c > '9')
                return LengthField::kBad;
            n = n * 10 + static_cast<uint64_t>(c - '0');
        }
        // A repeated header is accepted only with the same number: 5 and 5 give 5, while 5 and 6
        // are bad.
        if (found == LengthField::kValue && n != value)
            return LengthField::kBad;
        value = n;
        found = LengthField::kValue;
    }
    return found;
}

}  // namespace

// Returns 0 with the result text set, or -1 with it empty, since it is cleared first and filled
// only at the very end.
int CCheckRequest::Check(const CheckContext& context) {
    result_.clear();
    CQueryString query(query_);
    std::u16string provider;
    std::u16string custid;
    query.GetValue(u"provider", provider, true);
    query.GetValue(u"custid", custid, true);
    if (!IsQueryName(provider) || !IsQueryName(custid) || context.plugins == nullptr)
        return -1;

    // The provider is the section and custid the key; the value holds both the plug-in's name and
    // the library's address. Without an entry, provisioning supplies the two.
    std::u16string entry = platform::profile::GetString(context.ini, provider, custid, u"");
    if (entry.size() > 255)
        entry.resize(255);
    std::u16string name;
    std::u16string url;
    if (entry.empty()) {
        std::optional<Provisioned> p = ProvisionPlugin(context.provision, provider, custid);
        if (!p)
            return -1;
        name = p->name;
        url = p->url;
    } else {
        PluginEntry e = SplitEntry(entry);
        name = e.name;
        url = e.url;
        // A name that cannot be a plug-in file names no file there: like a
        // missing file, it is provisioned (which brings a checked name).
        std::error_code ec;
        if (!IsPluginName(name) ||
            !std::filesystem::exists(context.folder / PluginFileName(name), ec)) {
            std::optional<Provisioned> p = ProvisionPlugin(context.provision, provider, custid);
            if (!p)
                return -1;
            name = p->name;  // the address stays the one of the entry
        }
    }

    PluginTable::Plugin* plugin = context.plugins->Load(
        cp::ToUtf8(name), context.folder / PluginFileName(name), context.provision.keys);
    if (plugin == nullptr)
        return -1;
    // Both functions are required before anything is sent, as a reply that cannot be parsed would
    // be of no use.
    CreateRequestFn* const createRequest = plugin->createRequest;
    ParseMessageFn* const parseMessage = plugin->parseMessage;
    if (createRequest == nullptr || parseMessage == nullptr)
        return -1;

    CHttpUrl opac(url);
    if (opac.host.empty() || opac.port == 0)
        return -1;
    std::string host = cp::ToUtf8(opac.host);
    std::string path = Cut(cp::ToGbk(opac.path), 255);
    std::string hostPort = Cut(cp::ToGbk(opac.host) + ":" + std::to_string(opac.port), 255);
    std::string gbkQuery = Cut(cp::ToGbk(query_), 2047);

    std::string buffer(kPluginRequestSize, '\0');
    long expected = 0;
    {
        // Held only for the plug-in's call and taken again for parsing, so a slow server does not
        // keep other checks from using the same plug-in.
        std::lock_guard calls(plugin->calls);
        expected = createRequest(buffer.data(), path.c_str(), hostPort.c_str(), gbkQuery.c_str());
    }
    buffer.back() = '\0';  // whatever the plug-in wrote, the text ends inside the buffer
    // Drops the zero padding, so that only the text the plug-in wrote is sent.
    buffer.resize(std::strlen(buffer.c_str()));
    if (expected < -1)
        expected = -1;

    CHttpClient client(host, opac.port);
    client.SetTimeouts(context.timeouts);
    if (!client.SendRequest(buffer, true))
        return -1;
    std::string reply;
    if (client.ReceiveReply(reply, expected, kPluginReplyLimit) < 0)
        return -1;

    char result[kResultSize] = {};
    {
        std::lock_guard calls(plugin->calls);
        parseMessage(result, reply.c_str());
    }
    // The copy below stops at this byte at the latest, even if the plug-in filled the array
    // without ending the text.
    result[kResultSize - 1] = '\0';
    result_ = result;
    return 0;
}

// Nothing is judged before the blank line has arrived, so even an unsupported method is waited for
// until its headers end. A GET must carry a question mark in its request line; a POST is measured
// by its Content-Length.
CCheckRequest::Completeness CCheckRequest::IsRequestComplete(std::string_view bytes) {
    size_t blank = bytes.find("\r\n\r\n");
    if (bytes.size() < 5 || blank == std::string_view::npos)
        return Completeness::kIncomplete;
    bool get = StartsNoCase(bytes, "GET ");
    bool post = StartsNoCase(bytes, "POST ");
    if (!get && !post)
        return Completeness::kRefused;
    if (get) {
        std::string_view line = bytes.substr(0, bytes.find("\r\n"));
        return line.find('?') != std::string_view::npos ? Completeness::kComplete
                                                        : Completeness::kRefused;
    }
    uint64_t length = 0;
    // The two extra bytes keep the line break that ends the last header within the block.
    switch (ContentLength(bytes.substr(0, blank + 2), length)) {
        case LengthField::kAbsent:
            return Completeness::kComplete;
        case LengthField::kBad:
            return Completeness::kRefused;
        case LengthField::kValue:
            // Refused at once, since a body of this length could never be gathered in the request
            // buffer.
            if (length > SERVCONN_REQUEST_SIZE)
                return Completeness::kRefused;
            // With the blank line found at 60 and a length of 10, the request is complete from 74
            // bytes on.
            return bytes.size() >= blank + 4 + length ? Completeness::kComplete
                                                      : Completeness::kIncomplete;
    }
    return Completeness::kRefused;
}

std::optional<std::u16string> CCheckRequest::ExtractQuery(std::string_view bytes) {
    size_t blank = bytes.find("\r\n\r\n");
    if (StartsNoCase(bytes, "GET ")) {
        std::string_view line = bytes.substr(0, bytes.find("\r\n"));
        size_t q = line.find('?', 5);
        if (q == std::string_view::npos)
            return std::nullopt;
        // The query ends at the space before the HTTP version. In "GET /a?x=1 HTTP/1.1" q is 6 and
        // sp is 10, which gives the three characters "x=1".
        size_t sp = line.find(' ', q + 1);
        if (sp == std::string_view::npos)
            return std::nullopt;
        return cp::FromGbk(line.substr(q + 1, sp - q - 1));
    }
    if (blank == std::string_view::npos)
        return std::nullopt;
    std::string_view body = bytes.substr(blank + 4);
    uint64_t length = 0;
    // Bytes beyond the declared length do not belong to the query. Without a usable length the
    // whole rest is taken.
    if (ContentLength(bytes.substr(0, blank + 2), length) == LengthField::kValue &&
        length < body.size()) {
        body = body.substr(0, static_cast<size_t>(length));
    }
    return cp::FromGbk(body);
}

std::string CCheckRequest::BuildResponse(std::string_view body, std::time_t now) {
    // Fixed English names, as HTTP dates require them whatever the locale.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm t{};
    char date[64] = {};
    if (gmtime_r(&now, &t) != nullptr) {
        std::snprintf(date, sizeof date, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[t.tm_wday],
                      t.tm_mday, kMonths[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min,
                      t.tm_sec);
    }
    return "HTTP/1.1 200 OK\r\nDate: " + std::string(date) +
           "\r\nServer: Tovrane CheckDup 0.1\r\nConnection: Keep-Alive\r\n"
           "Content-Type: text/html\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// Called for each piece received. It returns SERVMAIN_MORE until the request is whole, so the
// connection must keep Request and RequestLength unchanged between calls.
int ServeRequest(ServConn* conn, const char* data, int length,
                 const std::function<std::string(std::u16string_view query)>& check,
                 const std::function<std::time_t()>& clock) {
    if (conn == nullptr || data == nullptr || length <= 0)
        return SERVMAIN_REFUSED;
    conn->CallMark = 0;
    // Added in 64 bits so that the sum cannot overflow. A total of exactly SERVCONN_REQUEST_SIZE
    // passes, and the terminator then lands at that index, so Request must have room for one byte
    // more.
    if (conn->Request == nullptr || conn->RequestLength < 0 ||
        static_cast<int64_t>(conn->RequestLength) + length > SERVCONN_REQUEST_SIZE) {
        return SERVMAIN_REFUSED;
    }
    std::memcpy(conn->Request + conn->RequestLength, data, static_cast<size_t>(length));
    conn->RequestLength += length;
    conn->Request[conn->RequestLength] = '\0';

    std::string_view bytes(conn->Request, static_cast<size_t>(conn->RequestLength));
    switch (CCheckRequest::IsRequestComplete(bytes)) {
        case CCheckRequest::Completeness::kIncomplete:
            return SERVMAIN_MORE;
        case CCheckRequest::Completeness::kRefused:
            return SERVMAIN_REFUSED;
        case CCheckRequest::Completeness::kComplete:
            break;
    }
    std::optional<std::u16string> query = CCheckRequest::ExtractQuery(bytes);
    // A request whose query cannot be extracted still gets a normal 200 reply, with "fail" as its
    // body, and the check is not run.
    std::string body = query ? check(*query) : std::string("fail");
    std::string reply = CCheckRequest::BuildResponse(body, clock());
    size_t n = std::min(reply.size(), sizeof conn->Response - 1);
    std::memcpy(conn->Response, reply.data(), n);
    conn->Response[n] = '\0';
    conn->ReplyState = -1;
    conn->ReplyOffset = 0;
    conn->IdleTicks = 0;
    conn->SentBytes = 0;
    return SERVMAIN_REPLY;
}

}  // namespace kelvane
