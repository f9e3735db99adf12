/*
 * Tests the sending side of the class channel without Qt: the frames, the socket path, and
 * SendToClass against a bare Unix socket. TestListener accepts one connection on its own thread,
 * because SendToClass blocks the test's thread. Each test passes Serve the behaviour it needs: a
 * full answer, silence, or an immediate hang-up.
 */
#include "platform/classchannel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "platform/tests/temp_dir.h"

namespace channel = platform::classchannel;
namespace msg = platform::messages;
using namespace std::chrono_literals;

namespace {

// A bare listening socket; `serve` decides what happens with one connection.
class TestListener {
public:
    // The socket already listens when the constructor returns, so a sender can connect before the
    // thread reaches accept(); the backlog holds the connection.
    explicit TestListener(const std::filesystem::path& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Copying one byte less than the array holds keeps the final zero of the cleared structure
        // as terminator.
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd_, 4) != 0)
            throw std::runtime_error("listen failed");
    }
    // The thread still uses fd_, so it is joined before the close. After Serve, a test must
    // connect once, or this join waits in accept() forever.
    ~TestListener() {
        if (thread_.joinable())
            thread_.join();
        ::close(fd_);
    }
    template <class F>
    void Serve(F serve) {
        thread_ = std::thread([this, serve] {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            serve(c);
            ::close(c);
        });
    }

private:
    int fd_ = -1;
    std::thread thread_;
};

TEST(ClassChannel, FramesRoundTrip) {
    // Negative and extreme values show that sign and full width survive the trip.
    const msg::Message cases[] = {
        {0x9980, 0, 0}, {1, -1, INTPTR_MIN}, {UINT32_MAX, INTPTR_MAX, 42}};
    for (const auto& m : cases) {
        const auto back = channel::DecodeRequest(channel::EncodeRequest(m));
        EXPECT_EQ(back.msg, m.msg);
        EXPECT_EQ(back.wParam, m.wParam);
        EXPECT_EQ(back.lParam, m.lParam);
    }
    // The number goes out low byte first: 0x9980 starts with 0x80.
    EXPECT_EQ(channel::EncodeRequest({0x9980, 1, 0})[0], 0x80);
    EXPECT_EQ(channel::DecodeAnswer(channel::EncodeAnswer(-7)), -7);
    // A name that would lead out of the folder yields an empty path, which callers must check for.
    EXPECT_TRUE(channel::SocketPath("../x", "/tmp").empty());
    EXPECT_EQ(channel::SocketPath("DroviIndex_2008", "/run/u"), "/run/u/DroviIndex_2008.wnd");
}

TEST(ClassChannel, SendWaitsForTheAnswer) {
    platform::testing::TempDir dir;
    const auto path = dir / "Win.wnd";
    TestListener listener(path);
    listener.Serve([](int c) {
        std::array<unsigned char, channel::kRequestSize> req{};
        size_t got = 0;
        // A stream socket may deliver the request in pieces, so reading goes on until the frame is
        // full; 0 or less means the peer closed or the read failed.
        while (got < req.size()) {
            const ssize_t n = ::recv(c, req.data() + got, req.size() - got, 0);
            if (n <= 0)
                return;
            got += static_cast<size_t>(n);
        }
        std::this_thread::sleep_for(50ms);  // the window takes its time
        const auto m = channel::DecodeRequest(req);
        // The sum needs all three fields: 20 + 3 + 100 = 123.
        const auto answer = channel::EncodeAnswer(m.wParam + m.lParam + m.msg);
        ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
    });
    EXPECT_EQ(channel::SendToClass(path, {100, 20, 3}, 30s), 123);
}

TEST(ClassChannel, NoWindowOrNoAnswerGivesNothing) {
    platform::testing::TempDir dir;
    EXPECT_FALSE(channel::SendToClass(dir / "none.wnd", {1, 0, 0}, 1s).has_value());
    EXPECT_FALSE(channel::IsListening(dir / "none.wnd"));
    // Here the path exists but is an ordinary file, so connecting fails, just as with the missing
    // path above.
    platform::testing::WriteBytes(dir / "stale.wnd", "");
    EXPECT_FALSE(channel::SendToClass(dir / "stale.wnd", {1, 0, 0}, 1s).has_value());

    // A window that never answers: the sender gives up at its timeout. The
    // listener holds the connection until the sender has closed it.
    const auto silent = dir / "silent.wnd";
    TestListener listener(silent);
    listener.Serve([](int c) {
        char buf[64];
        // recv() returns 0 once the sender gives up and closes, which ends the thread and lets the
        // destructor join it.
        while (::recv(c, buf, sizeof buf, 0) > 0) {
        }
    });
    EXPECT_FALSE(channel::SendToClass(silent, {1, 0, 0}, 100ms).has_value());

    const auto hangup = dir / "hangup.wnd";
    TestListener closing(hangup);
    // Returning at once closes the connection, so the sender meets its end instead of an answer.
    closing.Serve([](int c) {});
    EXPECT_FALSE(channel::SendToClass(hangup, {1, 0, 0}, 2s).has_value());
}

}  // namespace
