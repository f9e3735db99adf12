/*
 * Turns frames into bytes on a stream socket and back. Write lays out length, type, sequence
 * number and payload, and both readers undo that layout. Read takes from the socket just the bytes
 * of one frame, while Reader receives whatever has come and keeps the surplus in buffer_. A
 * descriptor served by a Reader must therefore not be passed to Read as well, which would miss the
 * buffered bytes.
 */
#include "zoom/channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace zoom::channel {
namespace {

bool ReadExact(int fd, char* out, size_t n) {
    size_t done = 0;
    while (done < n) {
        // A stream socket may hand over fewer bytes than asked for, so the loop goes on until n
        // have come; end of stream midway counts as failure.
        const ssize_t r = ::recv(fd, out + done, n - done, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

}  // namespace

std::string EncodeU32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

uint32_t DecodeU32(std::string_view b) {
    if (b.size() < 4)
        return 0;
    // Each byte passes through uint8_t first, since a signed char above 0x7F would otherwise
    // spread its sign over the higher bytes.
    return (uint32_t{static_cast<uint8_t>(b[0])} << 24) |
           (uint32_t{static_cast<uint8_t>(b[1])} << 16) |
           (uint32_t{static_cast<uint8_t>(b[2])} << 8) | uint32_t{static_cast<uint8_t>(b[3])};
}

bool Write(int fd, const Frame& frame) {
    return Write(fd, std::span<const Frame>(&frame, 1));
}

bool Write(int fd, std::span<const Frame> frames) {
    std::string bytes;
    for (const Frame& frame : frames) {
        // The 5 is the type byte and the sequence number: a payload of 8 bytes gives length 13 and
        // 17 bytes on the wire. One oversized frame refuses the whole batch before anything is
        // sent.
        if (frame.payload.size() + 5 > kMaxFrame)
            return false;
        bytes += EncodeU32(static_cast<uint32_t>(frame.payload.size() + 5));
        bytes.push_back(static_cast<char>(frame.type));
        bytes += EncodeU32(frame.seq);
        bytes += frame.payload;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

std::optional<Frame> Read(int fd, std::chrono::milliseconds timeout) {
    // The timeout covers only the arrival of the first bytes; once they are there, the rest of the
    // frame is waited for without limit.
    if (timeout.count() >= 0) {
        pollfd p{fd, POLLIN, 0};
        int r;
        do {
            r = ::poll(&p, 1, static_cast<int>(timeout.count()));
        } while (r < 0 && errno == EINTR);
        if (r <= 0)
            return std::nullopt;
    }
    char head[9];
    if (!ReadExact(fd, head, 4))
        return std::nullopt;
    const uint32_t len = DecodeU32(std::string_view(head, 4));
    // This check must come before the resize below: a length under 5 would wrap around in len - 5,
    // and a huge one would reserve that much memory.
    if (len < 5 || len > kMaxFrame)
        return std::nullopt;
    if (!ReadExact(fd, head + 4, 5))
        return std::nullopt;
    Frame f;
    f.type = static_cast<Type>(static_cast<uint8_t>(head[4]));
    f.seq = DecodeU32(std::string_view(head + 5, 4));
    f.payload.resize(len - 5);
    if (!f.payload.empty() && !ReadExact(fd, f.payload.data(), f.payload.size()))
        return std::nullopt;
    return f;
}

bool Reader::Buffered() const {
    const std::string_view unread = std::string_view(buffer_).substr(start_);
    return unread.size() >= 4 && unread.size() >= 4 + size_t{DecodeU32(unread)};
}

std::optional<Frame> Reader::Next() {
    constexpr size_t kChunk = 1 << 16;
    for (;;) {
        const std::string_view unread = std::string_view(buffer_).substr(start_);
        if (unread.size() >= 4) {
            const uint32_t len = DecodeU32(unread);
            if (len < 5 || len > kMaxFrame) {
                // The descriptor is only forgotten, not closed. After a bad length the start of
                // the next frame cannot be found, so reading ends for good.
                fd_ = -1;
                return std::nullopt;
            }
            if (unread.size() >= 4 + size_t{len}) {
                Frame f;
                f.type = static_cast<Type>(static_cast<uint8_t>(unread[4]));
                f.seq = DecodeU32(unread.substr(5, 4));
                f.payload.assign(unread.substr(9, len - 5));
                // Taking a frame only moves start_; the bytes are erased when more must be
                // received, which spares a move of the buffer for each small frame.
                start_ += 4 + size_t{len};
                return f;
            }
        }
        if (fd_ < 0)
            return std::nullopt;
        // The unread bytes go to the front; room is made for a chunk more.
        buffer_.erase(0, start_);
        start_ = 0;
        const size_t have = buffer_.size();
        buffer_.resize(have + kChunk);
        ssize_t r;
        do {
            r = ::recv(fd_, buffer_.data() + have, kChunk, 0);
        } while (r < 0 && errno == EINTR);
        // Cuts the buffer back to what really arrived, so that the unused part of the chunk is
        // never taken for frame data.
        buffer_.resize(have + (r > 0 ? static_cast<size_t>(r) : 0));
        if (r <= 0) {
            fd_ = -1;
            return std::nullopt;
        }
    }
}

}  // namespace zoom::channel
