// A loopback TCP server for tests that plays one script per accepted
// connection: read a request, send bytes (whole or a byte at a time), close.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/socket.h"

namespace kelvane::test {

struct Step {
    enum Kind { kRead, kSend, kSendBytewise, kClose, kPause } kind;
    std::string data;  ///< bytes to send
    int ms = 0;        ///< pause length
};

inline Step Read() {
    return {Step::kRead, {}, 0};
}
inline Step Send(std::string bytes) {
    return {Step::kSend, std::move(bytes), 0};
}
inline Step SendBytewise(std::string bytes) {
    return {Step::kSendBytewise, std::move(bytes), 0};
}
inline Step Close() {
    return {Step::kClose, {}, 0};
}
inline Step Pause(int ms) {
    return {Step::kPause, {}, ms};
}

using Script = std::vector<Step>;

class ScriptedServer {
public:
    /// \brief Listens on 127.0.0.1 at a free port; the n-th accepted connection
    /// plays scripts[n]; connections beyond the scripts are closed at once.
    explicit ScriptedServer(std::vector<Script> scripts);
    ~ScriptedServer();

    int port() const { return port_; }
    /// \brief Every request read so far, in order.
    std::vector<std::string> Requests() const;
    int Connections() const { return accepted_.load(); }

private:
    void Run();
    bool ReadRequest(int fd);

    std::vector<Script> scripts_;
    platform::net::Fd listenFd_;
    int stopPipe_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<int> accepted_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<int> open_;
    std::thread thread_;
};

/// \brief A fresh folder under the system temp folder, removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

/// \brief A reply with a Content-Length header for `body`.
std::string Reply(std::string_view body, std::string_view extraHeaders = {});

}  // namespace kelvane::test
