/*
 * Keeps at most one open connection for the process in a slot guarded by a mutex; Take moves it
 * out, so two requests cannot share it.
 */
#include "connectors/kelvane/keepalive.h"

#include <mutex>

namespace kelvane::keepalive {
namespace {

std::mutex& Lock() {
    static std::mutex m;
    return m;
}

// Use the slot only with Lock() held.
std::optional<Connection>& Slot() {
    static std::optional<Connection> slot;
    return slot;
}

}  // namespace

std::optional<Connection> Take(const std::string& host, int port) {
    std::lock_guard lock(Lock());
    auto& slot = Slot();
    if (!slot || slot->host != host || slot->port != port)
        return std::nullopt;
    std::optional<Connection> out = std::move(slot);
    // A moved-from optional still counts as engaged, so without the reset the slot would keep an
    // emptied Connection.
    slot.reset();
    return out;
}

void Put(Connection connection) {
    std::lock_guard lock(Lock());
    Slot() = std::move(connection);
}

void Clear() {
    std::lock_guard lock(Lock());
    Slot().reset();
}

bool Holds(const std::string& host, int port) {
    std::lock_guard lock(Lock());
    const auto& slot = Slot();
    return slot && slot->host == host && slot->port == port;
}

}  // namespace kelvane::keepalive
