/*
 * Runs a TCP server on loopback that plays scripts to its clients, and supplies the temp folders
 * and replies used with it. The constructor binds a port and starts one thread, which plays each
 * script to its end before it accepts the next connection. The destructor wakes the thread through
 * a pipe, joins it and closes what is still open. Requests are shared under a mutex and the
 * connection count is atomic, so a test can read both while the server runs.
 */
#include "connectors/kelvane/tests/scripted_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace kelvane::test {
namespace {

bool WaitReadable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    }
    return s;
}

}  // namespace

ScriptedServer::ScriptedServer(std::vector<Script> scripts) : scripts_(std::move(scripts)) {
    std::error_code error;
    uint16_t port = 0;
    listenFd_ = platform::net::BindLoopback(0, 16, port, error);
    if (!listenFd_.valid() || ::pipe2(stopPipe_, O_CLOEXEC) != 0)
        throw std::runtime_error("scripted server cannot listen");
    port_ = port;
    // Comes last, since Run uses the listening socket and the pipe at once.
    thread_ = std::thread([this] { Run(); });
}

ScriptedServer::~ScriptedServer() {
    char b = 1;
    (void)!::write(stopPipe_[1], &b, 1);
    // Run looks at the pipe only between connections, so this waits for a script in progress to
    // end.
    thread_.join();
    for (int fd : open_)
        ::close(fd);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

std::vector<std::string> ScriptedServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Fails on a close, an error or five seconds without data. A client has to await the reply before
// its next request, because everything received up to then is stored as one request.
bool ScriptedServer::ReadRequest(int fd) {
    std::string data;
    char buf[4096];
    for (;;) {
        size_t end = data.find("\r\n\r\n");
        if (end != std::string::npos) {
            std::string head = Lower(data.substr(0, end));
            size_t cl = head.find("content-length:");
            // With the blank line at offset 100 and a stated length of 6, the request is whole at
            // 100 + 4 + 6 = 110 bytes. Without a length it ends with the header.
            size_t want = end + 4;
            if (cl != std::string::npos)
                want += std::strtoul(head.c_str() + cl + 15, nullptr, 10);
            if (data.size() >= want)
                break;
        }
        if (!WaitReadable(fd, 5000))
            return false;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        data.append(buf, static_cast<size_t>(n));
    }
    std::lock_guard lock(mutex_);
    requests_.push_back(data);
    return true;
}

void ScriptedServer::Run() {
    for (;;) {
        pollfd p[2] = {{listenFd_.get(), POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0)
            continue;
        if (p[1].revents)
            return;
        int fd = ::accept4(listenFd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Counted before the range check, so connections without a script are included.
        size_t index = static_cast<size_t>(accepted_.fetch_add(1));
        if (index >= scripts_.size()) {
            ::close(fd);
            continue;
        }
        bool open = true;
        for (const Step& step : scripts_[index]) {
            if (!open)
                break;
            switch (step.kind) {
                case Step::kRead:
                    if (!ReadRequest(fd))
                        open = false;
                    break;
                case Step::kSend:
                    ::send(fd, step.data.data(), step.data.size(), MSG_NOSIGNAL);
                    break;
                case Step::kSendBytewise:
                    for (char c : step.data) {
                        ::send(fd, &c, 1, MSG_NOSIGNAL);
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                    }
                    break;
                case Step::kClose:
                    ::close(fd);
                    open = false;
                    // Keeps the closed descriptor out of open_, or the destructor would close that
                    // number again.
                    fd = -1;
                    break;
                case Step::kPause:
                    std::this_thread::sleep_for(std::chrono::milliseconds(step.ms));
                    break;
            }
        }
        if (fd >= 0)
            open_.push_back(fd);
    }
}

TempDir::TempDir() {
    // mkdtemp replaces the X characters in place, so the string then holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvane-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string Reply(std::string_view body, std::string_view extraHeaders) {
    return "HTTP/1.1 200 OK\r\n" + std::string(extraHeaders) +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

}  // namespace kelvane::test
