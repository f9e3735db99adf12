/*
 * Assembles one HTTP reply from pieces of whatever size arrive and tells when it is whole. Bytes
 * gather in raw_ until the header block is complete; from then on text_ holds the header lines,
 * and the body is moved there from the parser after each slice. state_ leaves kIncomplete once and
 * does not return to it; later calls to Feed just count bytes and note surplus ones in leftover_.
 * Finish settles a reply when the peer closes, and Reusable judges the connection from the final
 * state, the surplus and the headers.
 */
#include "connectors/kelvane/replyframe.h"

#include <algorithm>

namespace kelvane {
namespace {

using platform::http::ReplyLimits;
using platform::http::ReplyParser;

constexpr size_t kMaxHeader = 64 * 1024;

ReplyLimits LimitsFor(size_t limit) {
    ReplyLimits l;
    l.maxHeaderBytes = std::min(kMaxHeader, limit);
    l.maxBodyBytes = limit;
    return l;
}

// Items are compared whole after trimming blanks, so "Keep-Alive , close" contains "close" but
// "closed" does not.
bool HasToken(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
            item.remove_suffix(1);
        if (platform::http::EqualsNoCase(item, token))
            return true;
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

ReplyAssembler::ReplyAssembler(size_t limit) : limit_(limit), parser_(LimitsFor(limit)) {
    // Plug-ins read the body as the server sent it.
    parser_.SetDecodeContent(false);
}

ReplyAssembler::State ReplyAssembler::Fail(State s) {
    state_ = s;
    return state_;
}

void ReplyAssembler::TakeBody() {
    if (!parser_.Body().empty())
        text_ += parser_.TakeBody();
}

ReplyAssembler::State ReplyAssembler::Feed(std::string_view piece) {
    rawCount_ += piece.size();
    if (state_ != State::kIncomplete) {
        if (!piece.empty())
            leftover_ = true;
        return state_;
    }
    while (!piece.empty()) {
        // The parser is fed no further than the end of the reply, so that bytes
        // left over after it are seen: a body of known length in one slice,
        // a close-delimited body whole, everything else a byte at a time.
        size_t n = 1;
        if (headDone_) {
            if (parser_.BodyFraming() == ReplyParser::Framing::kClose) {
                n = piece.size();
            } else if (parser_.BodyFraming() == ReplyParser::Framing::kLength) {
                // With a Content-Length of 10, 4 body bytes taken and 20 more in the piece, the
                // slice is 6 bytes; the other 14 end up as leftover.
                uint64_t left = *parser_.ContentLength() - parser_.BodyBytes();
                n = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
            }
        }
        // An empty slice would leave the piece unchanged and the loop would not end.
        if (n == 0)
            n = 1;
        std::string_view slice = piece.substr(0, n);
        piece.remove_prefix(n);
        if (!headDone_)
            raw_.append(slice);
        bool ok = parser_.Feed(slice);
        if (!headDone_ && parser_.HeaderComplete()) {
            headDone_ = true;
            for (const std::string& line : parser_.HeaderLines()) {
                text_ += line;
                text_ += "\r\n";
            }
            text_ += "\r\n";
            // Text() reads text_ once headDone_ is set, so the raw bytes are no longer needed.
            raw_.clear();
        }
        if (!ok) {
            // The wording of the parser's message is what separates kOverflow from kBad here.
            bool tooLarge = parser_.Error().find("too large") != std::string::npos;
            return Fail(tooLarge ? State::kOverflow : State::kBad);
        }
        // text_ is still empty at this stage, so the limit has to be applied to raw_.
        if (!headDone_ && raw_.size() + 1 > limit_)
            return Fail(State::kOverflow);
        TakeBody();
        if (text_.size() + 1 > limit_)
            return Fail(State::kOverflow);
        if (parser_.Complete()) {
            state_ = State::kComplete;
            leftover_ = !piece.empty();
            return state_;
        }
    }
    return state_;
}

ReplyAssembler::State ReplyAssembler::Finish() {
    if (state_ != State::kIncomplete)
        return state_;
    parser_.FinishEof();
    if (parser_.Failed())
        return Fail(State::kBad);
    TakeBody();
    if (text_.size() + 1 > limit_)
        return Fail(State::kOverflow);
    state_ = State::kComplete;
    leftover_ = true;  // the connection is gone
    return state_;
}

bool ReplyAssembler::Reusable() const {
    if (state_ != State::kComplete || leftover_ || !headDone_)
        return false;
    if (parser_.Status() == 101)
        return false;
    if (parser_.BodyFraming() == ReplyParser::Framing::kClose)
        return false;
    // The version sets the default: HTTP/1.0 closes, later ones keep. A "keep-alive" token turns
    // the default on for HTTP/1.0, and "close" wins wherever it stands among the tokens.
    bool keep = parser_.HeaderLines().front().compare(0, 8, "HTTP/1.0") != 0;
    for (const std::string& c : parser_.Headers().GetAll("Connection")) {
        if (HasToken(c, "close"))
            return false;
        if (HasToken(c, "keep-alive"))
            keep = true;
    }
    return keep;
}

}  // namespace kelvane
