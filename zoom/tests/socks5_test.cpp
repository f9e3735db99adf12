/*
 * Runs Socks5Connect against a scripted SOCKS5 proxy on the loopback and checks the status, the
 * returned descriptor and the bytes the client sent. A test hands ScriptedProxy a list of steps;
 * its thread takes one connection, plays the steps in order and gathers what arrives. The test
 * must close its own socket before it asks for Received, which joins that thread and so makes the
 * bytes readable without a lock. A second test covers proxies that cannot be reached and a host
 * name that is too long.
 */
#include "zoom/socks5.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <variant>

#include "peers.h"
#include "platform/net/socket.h"

using namespace zoom;
using namespace std::chrono_literals;

namespace {

using Bytes = std::string;

struct Expect {
    size_t count;
};
struct Reply {
    Bytes bytes;
    bool oneByteAtATime = false;
};
struct Hangup {};
// Keeps the connection open without answering, unlike Hangup, so that the client's own time-out
// has to end the exchange.
struct Silence {};
using Step = std::variant<Expect, Reply, Hangup, Silence>;

// The proxy's own waits for its client: generous, as they end as soon as the
// client sends or closes.
constexpr int kWaitMs = 30000;

// A proxy that follows a script on its first connection and records what it
// was sent.
class ScriptedProxy {
public:
    // Port 0 lets the system choose a free port, which BindLoopback writes to port_. The thread
    // starts last, when the members it uses are set; a client may connect before accept is
    // reached, since the listening socket queues it.
    explicit ScriptedProxy(std::vector<Step> script) : script_(std::move(script)) {
        std::error_code error;
        listener_ = platform::net::BindLoopback(0, 1, port_, error);
        thread_ = std::thread([this] { Run(); });
    }
    // If no client ever came, the shutdown wakes the poll in Run, and the join need not sit out
    // kWaitMs.
    ~ScriptedProxy() {
        ::shutdown(listener_.get(), SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
    }
    uint16_t port() const { return port_; }
    // Everything received, once the exchange is over.
    Bytes Received() {
        if (thread_.joinable())
            thread_.join();
        return received_;
    }

private:
    void Run() {
        pollfd p{listener_.get(), POLLIN, 0};
        if (::poll(&p, 1, kWaitMs) != 1)
            return;
        const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        for (const Step& step : script_) {
            if (auto* e = std::get_if<Expect>(&step)) {
                size_t got = 0;
                // A time-out or a close leaves just this inner loop: the script goes on, and the
                // missing bytes show when the test compares.
                while (got < e->count) {
                    pollfd q{fd, POLLIN, 0};
                    if (::poll(&q, 1, kWaitMs) != 1)
                        break;
                    char c[512];
                    // Takes no more than the step still wants, so bytes the client sent early stay
                    // in the socket for the next Expect.
                    const ssize_t n = ::recv(fd, c, std::min(sizeof c, e->count - got), 0);
                    if (n <= 0)
                        break;
                    received_.append(c, static_cast<size_t>(n));
                    got += static_cast<size_t>(n);
                }
            } else if (auto* r = std::get_if<Reply>(&step)) {
                if (r->oneByteAtATime) {
                    for (char c : r->bytes) {
                        ::send(fd, &c, 1, MSG_NOSIGNAL);
                        // The pause makes it likely that the client sees the reply in pieces and
                        // has to put them together.
                        std::this_thread::sleep_for(5ms);
                    }
                } else {
                    ::send(fd, r->bytes.data(), r->bytes.size(), MSG_NOSIGNAL);
                }
            } else if (std::holds_alternative<Hangup>(step)) {
                ::close(fd);  // at once, while the client still waits for more
                return;
            } else if (std::holds_alternative<Silence>(step)) {
                break;  // say nothing more until the client gives up
            }
        }
        // Drain until the client closes; it always does, on success (the test
        // closes the socket) as on failure.
        char c[64];
        // What is read here is dropped: received_ holds just what the Expect steps took.
        pollfd q{fd, POLLIN, 0};
        while (::poll(&q, 1, kWaitMs) == 1 && ::recv(fd, c, sizeof c, 0) > 0) {
        }
        ::close(fd);
    }

    std::vector<Step> script_;
    platform::net::Fd listener_;
    uint16_t port_ = 0;
    std::thread thread_;
    Bytes received_;
};

// Takes int so that values above 127, such as 0xFF, can stand in the braces without a narrowing
// error; the result may hold zero bytes.
Bytes B(std::initializer_list<int> bytes) {
    Bytes out;
    for (int b : bytes)
        out.push_back(static_cast<char>(b));
    return out;
}

// Version 5 and two methods on offer, 00 (none) and 02 (user and password). Every case expects
// both, with or without a user.
const Bytes kGreeting = B({5, 2, 0, 2});
// Its 14 characters are the length byte in kConnect, which comes to 5 + 14 + 2 = 21 bytes. It must
// stay defined above kConnect, as these constants are initialised in order.
const Bytes kTarget = "target.example";
// CONNECT, address type 03, the host name, port 210.
const Bytes kConnect = B({5, 1, 0, 3, 14}) + kTarget + B({0, 210});
// Sub-negotiation version 1, then each text after its length: 1 + 1 + 5 + 1 + 7 = 15 bytes.
const Bytes kAuth = B({1, 5}) + "alice" + B({7}) + "secret!";
const Bytes kOkV4 = B({5, 0, 0, 1, 127, 0, 0, 1, 0x1F, 0x90});

}  // namespace

TEST(Socks5, ExchangeTable) {
    struct Case {
        const char* name;
        std::string user;
        std::vector<Step> script;
        Socks5Status status;
        Bytes sent;  // what the proxy must have received
    };
    // The length of a CONNECT reply depends on its address type: 4 + 4 + 2 = 10 bytes for IPv4, 4
    // + 1 + 3 + 2 = 10 for the name abc, 4 + 16 + 2 = 22 for type 04. Type 9 gives no way to tell
    // the length, hence ProtocolError.
    const Case cases[] = {
        {"method 00",
         "",
         {Expect{4}, Reply{B({5, 0})}, Expect{kConnect.size()}, Reply{kOkV4}},
         Socks5Status::Ok,
         kGreeting + kConnect},
        {"method 02 with user",
         "alice",
         {Expect{4}, Reply{B({5, 2})}, Expect{kAuth.size()}, Reply{B({1, 0})},
          Expect{kConnect.size()}, Reply{B({5, 0, 0, 3, 3}) + "abc" + B({0, 1})}},
         Socks5Status::Ok,
         kGreeting + kAuth + kConnect},
        {"method 02 without user goes straight to CONNECT",
         "",
         {Expect{4}, Reply{B({5, 2})}, Expect{kConnect.size()}, Reply{kOkV4}},
         Socks5Status::Ok,
         kGreeting + kConnect},
        {"auth rejected",
         "alice",
         {Expect{4}, Reply{B({5, 2})}, Expect{kAuth.size()}, Reply{B({1, 1})}},
         Socks5Status::AuthRejected,
         kGreeting + kAuth},
        {"method FF",
         "alice",
         {Expect{4}, Reply{B({5, 0xFF})}},
         Socks5Status::NoAcceptableMethod,
         kGreeting},
        {"connect refused",
         "",
         {Expect{4}, Reply{B({5, 0})}, Expect{kConnect.size()},
          Reply{B({5, 5, 0, 1, 0, 0, 0, 0, 0, 0})}},
         Socks5Status::ConnectRefused,
         kGreeting + kConnect},
        {"reply type 04",
         "",
         {Expect{4}, Reply{B({5, 0})}, Expect{kConnect.size()},
          Reply{B({5, 0, 0, 4}) + Bytes(16, '\1') + B({0, 1})}},
         Socks5Status::Ok,
         kGreeting + kConnect},
        {"unknown reply type",
         "",
         {Expect{4}, Reply{B({5, 0})}, Expect{kConnect.size()}, Reply{B({5, 0, 0, 9, 1, 2, 3})}},
         Socks5Status::ProtocolError,
         kGreeting + kConnect},
        {"one byte at a time",
         "alice",
         {Expect{4}, Reply{B({5, 2}), true}, Expect{kAuth.size()}, Reply{B({1, 0}), true},
          Expect{kConnect.size()}, Reply{kOkV4, true}},
         Socks5Status::Ok,
         kGreeting + kAuth + kConnect},
        {"closed mid-reply",
         "",
         {Expect{4}, Reply{B({5, 0})}, Expect{kConnect.size()}, Reply{B({5, 0, 0, 1, 127})},
          Hangup{}},
         Socks5Status::ProtocolError,
         kGreeting + kConnect},
        {"closed after greeting",
         "",
         {Expect{4}, Hangup{}},
         Socks5Status::ProtocolError,
         kGreeting},
        {"silence", "", {Expect{4}, Silence{}}, Socks5Status::Timeout, kGreeting},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedProxy proxy(c.script);
        ProxySettings settings{"127.0.0.1", proxy.port(), c.user, c.user.empty() ? "" : "secret!"};
        // Starts at Ok, so a failure case passes only if the call writes its status.
        Socks5Status status = Socks5Status::Ok;
        // Only the silent proxy waits for the time-out; the others answer, so a
        // long limit costs nothing and holds on a loaded machine.
        const auto timeout = c.status == Socks5Status::Timeout ? 700ms : 30000ms;
        const int fd = Socks5Connect(settings, kTarget, 210, timeout, &status);
        EXPECT_EQ(status, c.status) << Socks5StatusText(status);
        EXPECT_EQ(fd >= 0, c.status == Socks5Status::Ok);
        // Closing ends the proxy's drain; otherwise the join in Received would wait for up to
        // kWaitMs.
        if (fd >= 0)
            ::close(fd);
        EXPECT_EQ(proxy.Received(), c.sent);
    }
}

TEST(Socks5, UnreachableProxiesAndBadTargets) {
    Socks5Status status = Socks5Status::Ok;
    const ProxySettings nobody{"127.0.0.1", static_cast<uint16_t>(zoomtest::FreePort()), "", ""};
    EXPECT_EQ(Socks5Connect(nobody, "h", 1, 30000ms, &status), -1);
    EXPECT_EQ(status, Socks5Status::ProxyUnreachable);
    EXPECT_EQ(Socks5Connect(ProxySettings{"127.0.0.1", 0, "", ""}, "h", 1, 30000ms, &status), -1);
    EXPECT_EQ(status, Socks5Status::ProxyUnreachable);

    ScriptedProxy proxy({Hangup{}});
    // SOCKS5 sends a host name's length in one byte, so 255 is the most that fits and 256 has to
    // be refused.
    EXPECT_EQ(Socks5Connect(ProxySettings{"127.0.0.1", proxy.port(), "", ""}, Bytes(256, 'h'), 1,
                            30000ms, &status),
              -1);
    EXPECT_EQ(status, Socks5Status::BadTarget);
}
