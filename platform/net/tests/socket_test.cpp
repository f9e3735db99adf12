// The socket layer against listeners of its own on 127.0.0.1.
#include "platform/net/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace platform::net {
namespace {

using namespace std::chrono_literals;

// A listening socket on a free loopback port.
struct Listener {
    Fd fd;
    int port = 0;

    // Binds to port 0 so that the system picks a free one. When a step fails, port stays 0, which
    // a test can check before connecting.
    explicit Listener(int receiveBuffer = 0) {
        fd = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // The size is set before listen because accepted sockets inherit it from the listening
        // one.
        if (receiveBuffer > 0)
            ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::listen(fd.get(), 4) == 0 &&
            ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
            port = ntohs(addr.sin_port);
        }
    }
    Fd Accept() const { return Fd(::accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC)); }
};

// On an unexpected result the expectation is recorded and an empty Address returned, so front() is
// never called on an empty vector.
Address Loopback(int port) {
    std::error_code ec;
    std::vector<Address> all = Resolve("127.0.0.1", port, ec, AF_INET);
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? Address{} : all.front();
}

TEST(Resolve, NumericAddressesAndRefusedArguments) {
    std::error_code ec;
    std::vector<Address> v4 = Resolve("127.0.0.1", 3001, ec);
    ASSERT_EQ(v4.size(), 1u);
    EXPECT_FALSE(ec);
    EXPECT_EQ(v4[0].family(), AF_INET);
    EXPECT_EQ(v4[0].Text(), "127.0.0.1");
    // The port is stored in network byte order and has to be converted before it is compared with
    // 3001.
    EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(&v4[0].storage)->sin_port), 3001);

    // A family filter keeps only that kind of address.
    EXPECT_TRUE(Resolve("::1", 80, ec, AF_INET).empty());
    EXPECT_TRUE(ec);
    std::vector<Address> v6 = Resolve("::1", 80, ec, AF_INET6);
    ASSERT_EQ(v6.size(), 1u);
    EXPECT_EQ(v6[0].Text(), "::1");

    // Each row breaks one rule of Resolve and leaves the other arguments valid; 65536 is one above
    // the highest port. The host with a NUL is built with an explicit length of 11 (nine
    // characters, the NUL and "x"), because a plain literal would end at the NUL and become a
    // valid address.
    struct Case {
        std::string host;
        int port;
        int family;
    } refused[] = {
        {"", 80, AF_UNSPEC},
        {"127.0.0.1", 0, AF_UNSPEC},
        {"127.0.0.1", 65536, AF_UNSPEC},
        {std::string("127.0.0.1\0x", 11), 80, AF_UNSPEC},
        {"127.0.0.1", 80, AF_UNIX},
    };
    for (const Case& c : refused) {
        EXPECT_TRUE(Resolve(c.host, c.port, ec, c.family).empty()) << c.host << ":" << c.port;
        EXPECT_EQ(ec, std::errc::invalid_argument) << c.host << ":" << c.port;
    }
}

TEST(ConnectTo, ConnectsNonBlockingAndReportsARefusal) {
    Listener listener;
    ASSERT_GT(listener.port, 0);
    std::error_code ec;
    // No Accept is needed here: the kernel completes the handshake for a listening socket and
    // keeps the connection in its backlog.
    Fd fd = ConnectTo(Loopback(listener.port), Clock::now() + 5s, ec);
    ASSERT_TRUE(fd.valid()) << ec.message();
    EXPECT_FALSE(ec);
    EXPECT_TRUE(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC);

    // A port whose listener is gone refuses the connection.
    int closedPort = 0;
    {
        // The inner block closes this listener before the connect below, leaving a port number
        // that was free a moment ago.
        Listener gone;
        closedPort = gone.port;
    }
    Fd refused = ConnectTo(Loopback(closedPort), Clock::now() + 5s, ec);
    EXPECT_FALSE(refused.valid());
    EXPECT_EQ(ec, std::errc::connection_refused);
}

TEST(WaitFor, ReadableOnlyOnceThePeerSent) {
    Listener listener;
    std::error_code ec;
    Fd client = ConnectTo(Loopback(listener.port), Clock::now() + 5s, ec);
    ASSERT_TRUE(client.valid());
    // The client is already connected, so this blocking accept finds a connection waiting.
    Fd server = listener.Accept();
    ASSERT_TRUE(server.valid());

    // Nothing has been sent yet, so this wait runs its full length; 20 ms keeps the test quick.
    EXPECT_FALSE(WaitFor(client.get(), POLLIN, Clock::now() + 20ms));
    ASSERT_TRUE(SendAll(server.get(), "hello", Clock::now() + 5s));
    EXPECT_TRUE(WaitFor(client.get(), POLLIN, Clock::now() + 5s));
    char buf[8];
    EXPECT_EQ(::recv(client.get(), buf, sizeof buf, 0), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");

    // The peer's close still reads as readable: the end of the stream.
    server.Reset();
    EXPECT_TRUE(WaitFor(client.get(), POLLIN, Clock::now() + 5s));
    // A recv result of 0 marks the end of the stream, whereas an error would give -1.
    EXPECT_EQ(::recv(client.get(), buf, sizeof buf, 0), 0);
    // A negative descriptor is refused before poll is reached, so the five seconds are not spent.
    EXPECT_FALSE(WaitFor(-1, POLLIN, Clock::now() + 5s));
}

TEST(SendAll, StopsAtTheDeadlineAndSurvivesAClosedPeer) {
    // Small buffers on both sides leave little room for unread data, so the large send below
    // stalls soon.
    Listener listener(4096);
    std::error_code ec;
    Fd client = ConnectTo(Loopback(listener.port), Clock::now() + 5s, ec);
    ASSERT_TRUE(client.valid());
    int small = 4096;
    ::setsockopt(client.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    Fd server = listener.Accept();
    ASSERT_TRUE(server.valid());

    // A peer that never reads: the buffers fill and the send gives up in time.
    const std::string big(8 << 20, 'x');
    EXPECT_FALSE(SendAll(client.get(), big, Clock::now() + 200ms));

    // A peer that is gone: the send fails instead of raising SIGPIPE.
    server.Reset();
    bool failed = false;
    // The client may not have learned of the close when it first sends, and a send succeeds once
    // the kernel has taken the bytes. The loop therefore allows up to 50 attempts and stops at the
    // first failure.
    for (int i = 0; i < 50 && !failed; ++i)
        failed = !SendAll(client.get(), "more", Clock::now() + 1s);
    EXPECT_TRUE(failed);
}

TEST(BindLoopback, ListensOrOnlyHoldsThePort) {
    // A listening socket takes connections; a bound-only one refuses them and
    // keeps its port from being bound again while it lives.
    struct Case {
        int backlog;
        bool accepts;
    };
    // A backlog of 4 makes BindLoopback listen, while 0 makes it skip listen and only hold the
    // port.
    for (const Case c : {Case{4, true}, Case{0, false}}) {
        SCOPED_TRACE(c.backlog);
        std::error_code ec;
        uint16_t port = 0;
        Fd held = BindLoopback(0, c.backlog, port, ec);
        ASSERT_TRUE(held.valid()) << ec.message();
        ASSERT_GT(port, 0);
        EXPECT_TRUE(::fcntl(held.get(), F_GETFD) & FD_CLOEXEC);

        Fd client = ConnectTo(Loopback(port), Clock::now() + 5s, ec);
        EXPECT_EQ(client.valid(), c.accepts) << ec.message();
        if (!c.accepts)
            EXPECT_EQ(ec, std::errc::connection_refused);

        uint16_t again = 0;
        // The second bind must fail in both cases. With backlog 4 it sets SO_REUSEADDR, which does
        // not help against a port that is being listened on; with backlog 0 neither socket sets
        // it.
        Fd second = BindLoopback(port, c.backlog, again, ec);
        EXPECT_FALSE(second.valid());
        EXPECT_EQ(ec, std::errc::address_in_use);
        // BindLoopback clears its port output at the start, so a failed call leaves 0 and not the
        // port that was asked for.
        EXPECT_EQ(again, 0);
    }
}

}  // namespace
}  // namespace platform::net
