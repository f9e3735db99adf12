// kelvane-host: a small service host for the duplicate-check service.
//
//   kelvane-host [--port N]
//
// Listens on 127.0.0.1 (port 0, the default, picks a free one), prints
// "listening on 127.0.0.1:<port>" once ready, and feeds the bytes of each
// connection into ServMain: a complete request is answered on the same
// connection, which then waits for the next request; a refused request closes
// the connection. Config gives the most connections served at once and the
// seconds after which an idle connection is closed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "connectors/kelvane/kelvane.h"
#include "platform/net/socket.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Connection {
    int fd = -1;
    std::unique_ptr<ServConn> conn = std::make_unique<ServConn>();
    std::vector<char> request = std::vector<char>(SERVCONN_REQUEST_SIZE + 1);
    Clock::time_point lastActive = Clock::now();

    explicit Connection(int f) : fd(f) {
        std::memset(conn.get(), 0, sizeof(ServConn));
        conn->Request = request.data();
    }
    ~Connection() {
        if (fd >= 0)
            ::close(fd);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
};

bool SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Feeds received bytes into the service; false when the connection ends.
bool Serve(Connection& c) {
    char buf[4096];
    ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    if (n <= 0)
        return false;
    c.lastActive = Clock::now();
    switch (ServMain(c.conn.get(), buf, static_cast<int>(n))) {
        case SERVMAIN_MORE:
            return true;
        case SERVMAIN_REPLY:
            if (!SendAll(c.fd, c.conn->Response, std::strlen(c.conn->Response)))
                return false;
            c.conn->RequestLength = 0;  // the next request starts afresh
            return true;
        default:
            return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        int port = 0;
        for (int i = 1; i < argc; ++i) {
            std::string arg = argv[i];
            if (arg == "--port" && i + 1 < argc) {
                port = std::atoi(argv[++i]);
            } else {
                std::cerr << "usage: kelvane-host [--port N]\n";
                return 2;
            }
        }
        int maxConnections = 0;
        int idleSeconds = 0;
        Config(nullptr, &maxConnections, &idleSeconds);
        ::signal(SIGPIPE, SIG_IGN);

        std::error_code error;
        uint16_t bound = 0;
        const platform::net::Fd listening =
            platform::net::BindLoopback(static_cast<uint16_t>(port), 64, bound, error);
        if (!listening.valid()) {
            std::cerr << "kelvane-host: " << error.message() << "\n";
            return 1;
        }
        const int listener = listening.get();
        std::cout << "listening on 127.0.0.1:" << bound << std::endl;

        std::list<Connection> connections;
        for (;;) {
            std::vector<pollfd> fds{{listener, POLLIN, 0}};
            for (Connection& c : connections)
                fds.push_back({c.fd, POLLIN, 0});
            int rc = ::poll(fds.data(), fds.size(), 1000);
            if (rc < 0 && errno != EINTR)
                break;
            size_t i = 1;
            for (auto it = connections.begin(); it != connections.end(); ++i) {
                bool keep = true;
                if (fds[i].revents != 0)
                    keep = Serve(*it);
                if (Clock::now() - it->lastActive > std::chrono::seconds(idleSeconds))
                    keep = false;
                it = keep ? std::next(it) : connections.erase(it);
            }
            if (fds[0].revents & POLLIN) {
                int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    if (static_cast<int>(connections.size()) >= maxConnections) {
                        ::close(fd);
                    } else {
                        connections.emplace_back(fd);
                    }
                }
            }
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "kelvane-host: " << e.what() << "\n";
        return 1;
    }
}
