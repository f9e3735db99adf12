// The duplicate check and the HTTP service around it.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "connectors/kelvane/httpclient.h"
#include "connectors/kelvane/plugins.h"
#include "connectors/kelvane/provision.h"
#include "connectors/kelvane/servconn.h"

namespace kelvane {

inline constexpr size_t kPluginRequestSize = 100000;
inline constexpr size_t kPluginReplyLimit = 100000;
inline constexpr size_t kResultSize = 128;

/// Everything a check needs from outside: settings, the plug-in table.
struct CheckContext {
    std::filesystem::path folder;  ///< plug-in folder, also holds Kelvane.ini
    std::filesystem::path ini;
    ProvisionSettings provision;
    PluginTable* plugins = nullptr;
    ClientTimeouts timeouts;
};

class CCheckRequest {
public:
    explicit CCheckRequest(std::u16string query) : query_(std::move(query)) {}

    /// \brief Runs the check. On success the plug-in's result word (GBK, at most
    /// 127 bytes) is in result() and the answer is 0; otherwise -1.
    int Check(const CheckContext& context);

    const std::string& result() const { return result_; }

    enum class Completeness { kIncomplete, kComplete, kRefused };

    /// \brief Whether the bytes so far are a whole request: a GET whose request
    /// line holds a "?", or a POST whose body has arrived (Content-Length,
    /// looked up in any letter case inside the header block).
    static Completeness IsRequestComplete(std::string_view bytes);

    /// \brief The check query of a complete request, from GBK: for a GET the
    /// text after the "?" of the request line up to the next blank; for a POST
    /// the body. nullopt when a GET's request line has no such text.
    static std::optional<std::u16string> ExtractQuery(std::string_view bytes);

    /// \brief The service's reply: status 200, a Date in RFC 1123 form for
    /// `now`, the Server line, Content-Length and the body.
    static std::string BuildResponse(std::string_view body, std::time_t now);

private:
    std::u16string query_;
    std::string result_;
};

/// \brief The body of ServMain, with the check and the clock passed in.
int ServeRequest(ServConn* conn, const char* data, int length,
                 const std::function<std::string(std::u16string_view query)>& check,
                 const std::function<std::time_t()>& clock);

}  // namespace kelvane
