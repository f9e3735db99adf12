// kelvane-host: a small service host for the duplicate-check service.
//
//   kelvane-host [--port N]
//
// Listens on 127.0.0.1 (port 0, the default, picks a free one), prints
// "listening on 127.0.0.1:<port>" once ready, and feeds the bytes of each
// connection into ServMain: a complete request is answered on the same
// connection, which then waits for the next request; a refused request closes
// the connection. Config gives the most connections kept at once and the
// seconds after which an idle connection is closed.
//
// One thread polls and accepts; the calls into ServMain run on a small pool of
// workers, so a check that waits on a slow OPAC holds up only its own
// connection. A connection whose call is running is not polled until the call
// returns. A request must arrive whole within kRequestSeconds of its first
// byte (of the connection, for the first request). When every place is taken,
// the connection that has waited longest without a whole request makes room
// for the newcomer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connectors/kelvane/kelvane.h"
#include "platform/net/socket.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWorkers = 8;
constexpr auto kRequestSeconds = std::chrono::seconds(10);
constexpr int kSendTimeoutSeconds = 10;

struct Connection {
    platform::net::Fd fd;
    std::unique_ptr<ServConn> conn = std::make_unique<ServConn>();
    std::vector<char> request = std::vector<char>(SERVCONN_REQUEST_SIZE + 1);
    Clock::time_point lastActive = Clock::now();
    /// The first byte of the request being received (for a new connection,
    /// its accept); max() while idle between requests.
    Clock::time_point requestStarted = Clock::now();
    bool busy = false;  ///< a worker holds it

    /// Since when it has been waiting for a whole request.
    Clock::time_point WaitingSince() const {
        return requestStarted != Clock::time_point::max() ? requestStarted : lastActive;
    }

    explicit Connection(int f) : fd(f) {
        std::memset(conn.get(), 0, sizeof(ServConn));
        conn->Request = request.data();
        timeval tv{kSendTimeoutSeconds, 0};
        ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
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

// What a worker made of one chunk of bytes.
enum class Outcome { kMore, kReplied, kClose };

struct Job {
    Connection* connection;
    std::string bytes;
};

struct Done {
    Connection* connection;
    Outcome outcome;
};

// Runs ServMain for received bytes and sends the reply, off the polling thread.
class WorkerPool {
public:
    WorkerPool(int workers, int wakeFd) : wakeFd_(wakeFd) {
        for (int i = 0; i < workers; ++i)
            threads_.emplace_back([this] { Run(); });
    }
    ~WorkerPool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }

    void Submit(Job job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        ready_.notify_one();
    }

    std::vector<Done> TakeDone() {
        std::lock_guard lock(mutex_);
        std::vector<Done> out(done_.begin(), done_.end());
        done_.clear();
        return out;
    }

private:
    void Run() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                if (stopping_)
                    return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            Outcome outcome = Serve(*job.connection, job.bytes);
            {
                std::lock_guard lock(mutex_);
                done_.push_back({job.connection, outcome});
            }
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
        }
    }

    static Outcome Serve(Connection& c, const std::string& bytes) {
        switch (ServMain(c.conn.get(), bytes.data(), static_cast<int>(bytes.size()))) {
            case SERVMAIN_MORE:
                return Outcome::kMore;
            case SERVMAIN_REPLY:
                if (!SendAll(c.fd.get(), c.conn->Response, std::strlen(c.conn->Response)))
                    return Outcome::kClose;
                c.conn->RequestLength = 0;  // the next request starts afresh
                return Outcome::kReplied;
            default:
                return Outcome::kClose;
        }
    }

    int wakeFd_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;
    std::deque<Done> done_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The connection that has waited longest for a whole request and is not being
// served; connections.end() when every one is busy.
std::list<Connection>::iterator OldestWaiting(std::list<Connection>& connections) {
    auto oldest = connections.end();
    for (auto it = connections.begin(); it != connections.end(); ++it) {
        if (it->busy)
            continue;
        if (oldest == connections.end() || it->WaitingSince() < oldest->WaitingSince())
            oldest = it;
    }
    return oldest;
}

int RunHost(int port) {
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
    const platform::net::Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid()) {
        std::cerr << "kelvane-host: eventfd: " << std::strerror(errno) << "\n";
        return 1;
    }
    const int listener = listening.get();
    std::cout << "listening on 127.0.0.1:" << bound << std::endl;

    std::list<Connection> connections;
    WorkerPool pool(kWorkers, wake.get());
    for (;;) {
        std::vector<pollfd> fds{{listener, POLLIN, 0}, {wake.get(), POLLIN, 0}};
        std::vector<Connection*> polled;
        for (Connection& c : connections) {
            if (c.busy)
                continue;
            fds.push_back({c.fd.get(), POLLIN, 0});
            polled.push_back(&c);
        }
        int rc = ::poll(fds.data(), fds.size(), 1000);
        if (rc < 0 && errno != EINTR)
            break;

        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] ssize_t n = ::read(wake.get(), &count, sizeof count);
        }
        for (const Done& d : pool.TakeDone()) {
            Connection& c = *d.connection;
            c.busy = false;
            c.lastActive = Clock::now();
            if (d.outcome == Outcome::kReplied)
                c.requestStarted = Clock::time_point::max();
            if (d.outcome == Outcome::kClose)
                c.fd.Reset();
        }

        const Clock::time_point now = Clock::now();
        for (size_t i = 0; i < polled.size(); ++i) {
            Connection& c = *polled[i];
            if (!c.fd.valid() || fds[i + 2].revents == 0)
                continue;
            char buf[4096];
            ssize_t n = ::recv(c.fd.get(), buf, sizeof buf, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0) {
                c.fd.Reset();
                continue;
            }
            if (c.requestStarted == Clock::time_point::max())
                c.requestStarted = now;
            c.lastActive = now;
            c.busy = true;
            pool.Submit({&c, std::string(buf, static_cast<size_t>(n))});
        }

        for (auto it = connections.begin(); it != connections.end();) {
            bool keep = it->fd.valid();
            if (keep && !it->busy) {
                if (now - it->lastActive > std::chrono::seconds(idleSeconds))
                    keep = false;
                // A request (or the first one of a connection) that does not
                // arrive whole in time.
                if (it->requestStarted != Clock::time_point::max() &&
                    now - it->requestStarted > kRequestSeconds) {
                    keep = false;
                }
            }
            // A connection a worker still holds is erased once it is handed back.
            it = (keep || it->busy) ? std::next(it) : connections.erase(it);
        }

        if (fds[0].revents & POLLIN) {
            int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                if (static_cast<int>(connections.size()) >= maxConnections) {
                    auto oldest = OldestWaiting(connections);
                    if (oldest != connections.end())
                        connections.erase(oldest);
                }
                if (static_cast<int>(connections.size()) >= maxConnections) {
                    ::close(fd);
                } else {
                    connections.emplace_back(fd);
                }
            }
        }
    }
    return 0;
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
        return RunHost(port);
    } catch (const std::exception& e) {
        std::cerr << "kelvane-host: " << e.what() << "\n";
        return 1;
    }
}
