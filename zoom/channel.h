// The framed channel between the gateway and its record-server helper
// (zoomsvrd), over one end of a socketpair each.
//
// A frame is a 4-byte big-endian length of what follows, a type byte, a
// 4-byte big-endian sequence number and the payload. Requests carry a new
// sequence number; an answer carries the number of the request it answers,
// so that a late answer is never taken for the next request.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zoom::channel {

enum class Type : uint8_t {
    // helper -> gateway
    Ready = 0x01,         // listening
    Failed = 0x02,        // could not start; payload: reason
    Init = 0x10,          // association admitted; payload: peer address
    Close = 0x11,         // association closed
    CountRequest = 0x12,  // a search; payload: the term's bytes
    // A fetch; payload: record number (4 bytes), then the record list of the
    // result set it is fetched from (4 bytes, as its CountAnswer gave it).
    RecordRequest = 0x13,
    Cancel = 0x14,  // nobody waits for the answer to request `seq` any more
    // gateway -> helper
    // payload: hit count (4 bytes), then the number of the record list the
    // count was taken from (4 bytes): the host's list changes under it.
    CountAnswer = 0x20,
    RecordAnswer = 0x21,  // payload: the record's ISO 2709 bytes
    Stop = 0x22,
    // Answers a RecordRequest: its result set was made from a record list
    // the host no longer serves.
    ResultSetGone = 0x23,
};

/// Record requests the helper has out at once at most: the one being fetched
/// and those asked for ahead of it. The gateway remembers more than this.
inline constexpr size_t kMaxRecordRequests = 33;

/// Frames larger than this are refused (a record is below 100,000 bytes).
inline constexpr size_t kMaxFrame = 1u << 20;

struct Frame {
    Type type{};
    uint32_t seq = 0;
    std::string payload;
};

/// \brief Writes a whole frame (MSG_NOSIGNAL); false when the peer is gone.
bool Write(int fd, const Frame& frame);
/// \brief Writes frames one after another, together (MSG_NOSIGNAL); false
/// when the peer is gone.
bool Write(int fd, std::span<const Frame> frames);

/// \brief Reads one frame, waiting at most `timeout` for its start (negative:
/// forever). None on end of stream, error, timeout or a malformed frame.
std::optional<Frame> Read(int fd, std::chrono::milliseconds timeout);

/// \brief Reads the frames of one end of a channel through a buffer of its
/// own, so that frames that came together are taken with one system call.
class Reader {
public:
    explicit Reader(int fd) : fd_(fd) {}
    /// \brief The next frame, waiting as long as it takes. None on end of
    /// stream, error or a malformed frame; none for good after that.
    std::optional<Frame> Next();
    /// \brief A whole frame is read already: Next gives it without waiting.
    bool Buffered() const;

private:
    int fd_;
    std::string buffer_;
    size_t start_ = 0;  // where the unread bytes of buffer_ begin
};

std::string EncodeU32(uint32_t v);
uint32_t DecodeU32(std::string_view bytes);  // 0 when fewer than 4 bytes

}  // namespace zoom::channel
