// Incremental framing of an HTTP/1.1 reply as it arrives.
//
// The text handed to callers keeps the reply's header block exactly as
// received, followed by the body with any chunked coding removed: plug-ins
// read status, headers and body from one string. Framing follows the reply's
// own headers (names in any letter case, looked up only inside the header
// block): Content-Length, chunked coding, or the end of the connection; replies
// that carry no body (1xx, 204, 304) end at their blank line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http/reply.h"

namespace kelvane {

class ReplyAssembler {
public:
    enum class State {
        kIncomplete,  ///< more bytes are needed
        kComplete,    ///< the reply is whole; Text() holds it
        kBad,         ///< the bytes are not a reply that can be framed
        kOverflow,    ///< the reply would not fit the limit
    };

    /// \param limit the most bytes the assembled text may take, counting a
    /// terminating NUL that callers add (so at most limit - 1 text bytes).
    explicit ReplyAssembler(size_t limit);

    /// \brief Takes the next bytes received. Once the state is no longer
    /// kIncomplete further bytes are ignored (and make the connection unusable
    /// for another request).
    State Feed(std::string_view piece);

    /// \brief The peer closed the connection: a reply framed by the close is
    /// complete now; any other unfinished reply is kBad.
    State Finish();

    State state() const { return state_; }

    /// \brief The header block followed by the decoded body so far; before the
    /// header block is complete, the bytes received so far.
    const std::string& Text() const { return headDone_ ? text_ : raw_; }

    /// \brief The status code of the final reply (0 before its header block).
    int Status() const { return headDone_ ? parser_.Status() : 0; }

    /// \brief True when a complete reply left the connection fit for another
    /// request (a framed body, no "Connection: close", nothing left over).
    bool Reusable() const;

    /// \brief Bytes fed so far, framing included.
    uint64_t RawBytes() const { return rawCount_; }

private:
    State Fail(State s);
    void TakeBody();

    size_t limit_;
    platform::http::ReplyParser parser_;
    State state_ = State::kIncomplete;
    std::string raw_;   // bytes received before the header block was complete
    std::string text_;  // header block and decoded body
    bool headDone_ = false;
    bool leftover_ = false;
    uint64_t rawCount_ = 0;
};

}  // namespace kelvane
