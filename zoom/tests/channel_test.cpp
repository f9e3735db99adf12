#include "zoom/channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "platform/net/socket.h"

namespace channel = zoom::channel;
using channel::Frame;
using channel::Type;

namespace {

struct Pair {
    platform::net::Fd ours, theirs;
    Pair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ours = platform::net::Fd(fds[0]);
        theirs = platform::net::Fd(fds[1]);
    }
};

std::string Bytes(const std::vector<Frame>& frames) {
    Pair p;
    EXPECT_TRUE(channel::Write(p.ours.get(), frames));
    p.ours.Reset();
    std::string bytes;
    char buffer[4096];
    for (ssize_t n; (n = ::read(p.theirs.get(), buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<size_t>(n));
    return bytes;
}

}  // namespace

// Frames written together are read one by one, whether they come in one
// piece or a byte at a time, and a frame cut off by the end of the stream or
// with a length no frame has ends the reading.
TEST(ChannelReader, ReadsFramesHoweverTheBytesCome) {
    const std::vector<Frame> frames = {{Type::RecordRequest, 7, "\x00\x00\x00\x01\x00\x00\x00\x00"},
                                       {Type::Cancel, 8, ""},
                                       {Type::RecordAnswer, 9, std::string(70000, 'r')},
                                       {Type::Close, 0, ""}};
    const std::string bytes = Bytes(frames);
    const size_t firstTwo = 17 + 9;  // their lengths, types, numbers and payloads
    struct Case {
        const char* name;
        std::string bytes;
        size_t piece;   // bytes written at a time
        size_t frames;  // read before the reading ends
    };
    const Case cases[] = {
        {"all at once", bytes, bytes.size(), frames.size()},
        {"a byte at a time", bytes, 1, frames.size()},
        {"cut off inside a frame", bytes.substr(0, firstTwo + 100), 4096, 2},
        {"a length no frame has", bytes.substr(0, firstTwo) + std::string("\x00\x00\x00\x02zz", 6),
         4096, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        // Until the reader stops reading: then its end goes, and so does the writer.
        std::thread writer([&] {
            for (size_t at = 0; at < c.bytes.size(); at += c.piece) {
                if (::send(p.theirs.get(), c.bytes.data() + at,
                           std::min(c.piece, c.bytes.size() - at), MSG_NOSIGNAL) <= 0)
                    break;
            }
            p.theirs.Reset();
        });
        channel::Reader reader(p.ours.get());
        size_t read = 0;
        while (auto f = reader.Next()) {
            ASSERT_LT(read, frames.size());
            EXPECT_EQ(f->type, frames[read].type);
            EXPECT_EQ(f->seq, frames[read].seq);
            EXPECT_EQ(f->payload, frames[read].payload);
            ++read;
        }
        ::shutdown(p.ours.get(), SHUT_RDWR);
        writer.join();
        EXPECT_EQ(read, c.frames);
        EXPECT_FALSE(reader.Next());
    }
}
