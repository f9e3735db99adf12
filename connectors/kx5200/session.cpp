/*
 * Keeps the set of known servers and hands out ones that are ready for requests. The configured
 * addresses are turned into server objects up front without connecting; GetServer connects and
 * opens a session on first use, and adds an object for a name it does not know. It does not
 * consult IsListedServer, so restricting names to the listed ones is up to the caller.
 */
#include "connectors/kx5200/session.h"

#include <new>

#include "connectors/kx5200/recordlist.h"
#include "platform/codepage.h"
#include "platform/profile.h"

namespace kx5200 {

namespace cp = platform::codepage;

std::vector<std::string> LoadServerAddresses(const std::filesystem::path& iniFile) {
    std::vector<std::string> addresses;
    for (int n = 1;; ++n) {
        const std::u16string key = cp::Widen("entry" + std::to_string(n));
        std::u16string value = platform::profile::GetString(iniFile, u"Server Address", key, u"");
        if (value.empty())
            break;
        // The cut counts UTF-16 units before conversion, so the GBK text can be longer than 254
        // bytes.
        if (value.size() > 254)
            value.resize(254);
        addresses.push_back(cp::ToGbk(value));
    }
    return addresses;
}

bool IsListedServer(std::span<const std::string> addresses, std::string_view name) {
    // An address that begins with a blank has an empty host part, which an empty name would
    // otherwise match.
    if (name.empty())
        return false;
    for (const std::string& address : addresses) {
        if (cp::EqualsNoCase(address, name) || cp::EqualsNoCase(HostPart(address), name)) {
            return true;
        }
    }
    return false;
}

CKx5200Session::CKx5200Session(std::vector<std::string> addresses, uint32_t tag, Timeouts timeouts)
    : configured_(std::move(addresses)), tag_(tag), timeouts_(timeouts) {
    // Reads the member, because the parameter has been moved from.
    for (const std::string& address : configured_) {
        servers_.push_back(std::make_unique<CKx5200Server>(address, timeouts_));
    }
}

CKx5200Server* CKx5200Session::GetServer(std::string_view name) {
    CKx5200Server* server = nullptr;
    for (const auto& candidate : servers_) {
        if (cp::EqualsNoCase(candidate->Address(), name)) {
            server = candidate.get();
            break;
        }
    }
    if (!server) {
        // The new server stays in the list even if the connect below fails, so a later call can
        // try it again. Holding it by unique_ptr keeps pointers given out earlier valid when the
        // vector grows.
        servers_.push_back(std::make_unique<CKx5200Server>(std::string(name), timeouts_));
        server = servers_.back().get();
    }
    if (!server->Connected()) {
        int error = 0;
        // The server's own address, so that a listed "host extra words"
        // entry connects to its host part.
        if (server->Connect(std::string(server->Address()), kDefaultPort, error) != 0) {
            lastError_ = KX_ERR_CONNECT;
            return nullptr;
        }
    }
    if (!server->HasSession() && server->OpenSession(tag_) != 0)
        return nullptr;
    return server;
}

std::vector<uint8_t> CKx5200Session::ListServers(size_t limit) {
    try {
        // Uses the configured entries, so servers added by GetServer do not show up.
        return ServerList(configured_, limit);
    } catch (const std::bad_alloc&) {
        lastError_ = KX_ERR_NOMEMORY;
        return {};
    }
}

}  // namespace kx5200
