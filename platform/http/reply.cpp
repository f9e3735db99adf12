/*
 * Parses an HTTP reply piece by piece as it arrives. Feed runs a state machine over the input:
 * TakeLine gathers lines across calls in line_, HeaderLine stores them, and EndOfHeader chooses
 * how the body is delimited and whether it is inflated. Body bytes then pass through AppendBody,
 * which enforces the size limits, and FinishBody closes the reply. The caller reports the end of
 * the connection with FinishEof, since a body without a length or chunks ends only there. The
 * first failure sticks: the state stays kError and later Feed calls return false.
 */
#include "platform/http/reply.h"

#include <algorithm>
#include <charconv>

namespace platform::http {
namespace {

constexpr size_t kMaxChunkLine = 1024;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::optional<uint64_t> ParseDecimal(std::string_view s) {
    s = TrimBlanks(s);
    // from_chars would stop at the first other character and read "12x" as 12, so the digits are
    // checked first. A number beyond 64 bits makes it report an error, which also gives nullopt.
    if (s.empty() || !std::all_of(s.begin(), s.end(), IsDigit))
        return std::nullopt;
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{})
        return std::nullopt;
    return v;
}

// The last comma-separated token of a field value, lower case.
std::string LastToken(std::string_view value) {
    const size_t comma = value.rfind(',');
    std::string_view t =
        TrimBlanks(comma == std::string_view::npos ? value : value.substr(comma + 1));
    std::string out(t);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

ReplyParser::ReplyParser(ReplyLimits limits) : limits_(limits) {}
ReplyParser::~ReplyParser() = default;

bool ReplyParser::Fail(std::string text) {
    if (state_ != State::kError)
        error_ = std::move(text);
    state_ = State::kError;
    return false;
}

std::string ReplyParser::TakeBody() {
    // Only the buffer is emptied. bodyTotal_ keeps counting, so the size limit covers the whole
    // body even when it is taken in parts.
    std::string out;
    out.swap(body_);
    return out;
}

// Collects one line ended by LF (a CR before it is dropped) into line. Sets
// have when the line is complete; consumes what it used from in.
bool ReplyParser::TakeLine(std::string_view& in, std::string& line, bool& have) {
    have = false;
    const size_t lf = in.find('\n');
    const size_t take = lf == std::string_view::npos ? in.size() : lf + 1;
    const size_t limit = state_ == State::kChunkSize || state_ == State::kChunkDataEnd
                             ? kMaxChunkLine
                             : limits_.maxHeaderBytes;
    // headerBytes_ is not reset after an interim reply or before the trailer, so one limit covers
    // them all together.
    if (state_ == State::kHeader || state_ == State::kTrailer) {
        headerBytes_ += take;
        if (headerBytes_ > limits_.maxHeaderBytes)
            return Fail("reply header too large");
    } else if (line.size() + take > limit) {
        return Fail("chunk size line too long");
    }
    line.append(in.substr(0, take));
    in.remove_prefix(take);
    // An incomplete line stays in line for the next Feed, so callers clear it only once have is
    // set.
    if (lf == std::string_view::npos)
        return true;
    // The line end is cut from the collected line, not from in, so a CR and its LF may arrive in
    // different pieces.
    line.pop_back();
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    have = true;
    return true;
}

bool ReplyParser::HeaderLine(std::string_view line) {
    // An empty list means the status line is still due. Feed never passes an empty line, which it
    // takes as the end of the header, so front() below is valid.
    if (headerLines_.empty()) {
        // "HTTP/1.1 200 OK": the version, a blank, three digits, the reason.
        if (line.size() < 12 || !line.starts_with("HTTP/") ||
            line.find(' ') == std::string_view::npos) {
            return Fail("not an HTTP reply");
        }
        std::string_view rest = line.substr(line.find(' ') + 1);
        while (!rest.empty() && rest.front() == ' ')
            rest.remove_prefix(1);
        // For "HTTP/1.1 200 OK" rest is "200 OK". A fourth character other than a blank is
        // refused, so "2000" does not pass as 200.
        if (rest.size() < 3 || !IsDigit(rest[0]) || !IsDigit(rest[1]) || !IsDigit(rest[2]) ||
            (rest.size() > 3 && rest[3] != ' ')) {
            return Fail("not an HTTP reply");
        }
        status_ = (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
        // A status line may stop right after the code; substr(4) on a rest of three characters
        // would throw.
        reason_ = std::string(rest.size() > 4 ? rest.substr(4) : std::string_view{});
        headerLines_.emplace_back(line);
        return true;
    }
    headerLines_.emplace_back(line);
    if (line.front() == ' ' || line.front() == '\t') {
        // An obsolete folded continuation of the previous field.
        headers_.AppendToLast(TrimBlanks(line));
        return true;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return true;  // not a field: kept as a line only
    headers_.Add(std::string(TrimBlanks(line.substr(0, colon))),
                 std::string(TrimBlanks(line.substr(colon + 1))));
    return true;
}

bool ReplyParser::EndOfHeader() {
    // The state stays kHeader, and the emptied headerLines_ makes HeaderLine expect a status line
    // again. 101 counts as final and ends below without a body.
    if (status_ >= 100 && status_ < 200 && status_ != 101) {
        // An interim reply (100 Continue): the real one follows.
        headerLines_.clear();
        headers_.Clear();
        status_ = 0;
        reason_.clear();
        return true;
    }
    headerDone_ = true;
    headerSize_ = headerBytes_;
    // Decided before the length fields are looked at, because such replies may carry a
    // Content-Length without sending a body.
    if (noBodyExpected_ || status_ < 200 || status_ == 204 || status_ == 304) {
        framing_ = Framing::kNone;
        state_ = State::kDone;
        return true;
    }
    if (decodeContent_) {
        if (auto coding = headers_.Get("Content-Encoding")) {
            const std::string c = LastToken(*coding);
            if (c == "gzip" || c == "x-gzip") {
                inflater_ = std::make_unique<Inflater>(Inflater::Kind::kGzip, limits_.maxBodyBytes);
            } else if (c == "deflate") {
                inflater_ =
                    std::make_unique<Inflater>(Inflater::Kind::kDeflate, limits_.maxBodyBytes);
            }
        }
    }
    if (auto te = headers_.Get("Transfer-Encoding")) {
        // Chunked framing wins over any Content-Length.
        if (LastToken(*te) == "chunked") {
            framing_ = Framing::kChunked;
            state_ = State::kChunkSize;
        } else {
            framing_ = Framing::kClose;
            state_ = State::kClose;
        }
        return true;
    }
    // Repeated lengths are accepted only when equal: "5, 5" gives 5, while "5, 6" or an empty item
    // fails. Picking one of two different lengths would leave the end of the body in doubt.
    const auto lengths = headers_.GetAll("Content-Length");
    if (!lengths.empty()) {
        std::optional<uint64_t> length;
        for (const std::string& field : lengths) {
            std::string_view rest = field;
            while (true) {
                const size_t comma = rest.find(',');
                auto v = ParseDecimal(rest.substr(0, comma));
                if (!v || (length && *length != *v))
                    return Fail("bad Content-Length");
                length = v;
                if (comma == std::string_view::npos)
                    break;
                rest.remove_prefix(comma + 1);
            }
        }
        if (*length > limits_.maxBodyBytes)
            return Fail("reply body too large");
        contentLength_ = length;
        framing_ = Framing::kLength;
        remaining_ = *length;
        state_ = State::kLength;
        // Feed enters its loop only while bytes are left, so an empty body has to be finished
        // here, or FinishEof would report it as cut short.
        if (remaining_ == 0)
            return FinishBody();
        return true;
    }
    framing_ = Framing::kClose;
    state_ = State::kClose;
    return true;
}

bool ReplyParser::AppendBody(std::string_view raw) {
    if (raw.empty())
        return true;
    rawTotal_ += raw.size();
    // The growth of body_ is what counts, because TakeBody may have emptied it between calls.
    const size_t before = body_.size();
    if (inflater_) {
        if (!inflater_->Feed(raw, body_))
            return Fail(inflater_->Error());
    } else {
        body_.append(raw);
    }
    bodyTotal_ += body_.size() - before;
    if (bodyTotal_ > limits_.maxBodyBytes || rawTotal_ > limits_.maxBodyBytes) {
        return Fail("reply body too large");
    }
    return true;
}

// Runs when the counted bytes are used up, after the trailer, or when the connection closes; a
// compressed body that was cut short turns the reply into an error here.
bool ReplyParser::FinishBody() {
    // A compressed body must be a whole stream; an empty one is simply empty.
    if (inflater_ && rawTotal_ > 0 && !inflater_->Finish())
        return Fail(inflater_->Error());
    state_ = State::kDone;
    return true;
}

bool ReplyParser::Feed(std::string_view in) {
    if (!in.empty())
        anyByte_ = true;
    while (!in.empty()) {
        bool have = false;
        switch (state_) {
            case State::kDone:
                return true;  // anything after the reply is not ours
            case State::kError:
                return false;
            case State::kHeader:
                if (!TakeLine(in, line_, have))
                    return false;
                if (!have)
                    break;
                if (line_.empty()) {
                    if (headerLines_.empty())
                        return Fail("not an HTTP reply");
                    if (!EndOfHeader())
                        return false;
                } else if (!HeaderLine(line_)) {
                    return false;
                }
                line_.clear();
                break;
            case State::kLength: {
                // The minimum is taken in 64 bits and never exceeds in.size(), so the cast loses
                // nothing.
                const size_t n = static_cast<size_t>(std::min<uint64_t>(remaining_, in.size()));
                if (!AppendBody(in.substr(0, n)))
                    return false;
                in.remove_prefix(n);
                remaining_ -= n;
                if (remaining_ == 0 && !FinishBody())
                    return false;
                break;
            }
            case State::kChunkSize: {
                if (!TakeLine(in, line_, have))
                    return false;
                if (!have)
                    break;
                std::string_view size =
                    TrimBlanks(std::string_view(line_).substr(0, line_.find(';')));
                uint64_t v = 0;
                auto [p, ec] = std::from_chars(size.data(), size.data() + size.size(), v, 16);
                // The whole text must be used up: "1A;x=y" was cut to "1A" and gives 26, while
                // "0x10" stops after the 0 and is refused.
                if (size.empty() || ec != std::errc{} || p != size.data() + size.size()) {
                    return Fail("bad chunk size");
                }
                // Refuses the chunk on its announced size, before its data arrives.
                if (v > limits_.maxBodyBytes || rawTotal_ + v > limits_.maxBodyBytes) {
                    return Fail("reply body too large");
                }
                line_.clear();
                remaining_ = v;
                state_ = v == 0 ? State::kTrailer : State::kChunkData;
                break;
            }
            case State::kChunkData: {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(remaining_, in.size()));
                if (!AppendBody(in.substr(0, n)))
                    return false;
                in.remove_prefix(n);
                remaining_ -= n;
                if (remaining_ == 0)
                    state_ = State::kChunkDataEnd;
                break;
            }
            case State::kChunkDataEnd:
                if (!TakeLine(in, line_, have))
                    return false;
                if (!have)
                    break;
                // Anything but a line end here means the data did not match the chunk size. line_
                // is empty afterwards, so the next size line starts fresh without a clear.
                if (!line_.empty())
                    return Fail("chunk not followed by a line end");
                state_ = State::kChunkSize;
                break;
            case State::kTrailer:
                if (!TakeLine(in, line_, have))
                    return false;
                if (!have)
                    break;
                // Trailer fields are read but not stored; the empty line ends the reply.
                if (line_.empty() && !FinishBody())
                    return false;
                line_.clear();
                break;
            case State::kClose:
                if (!AppendBody(in))
                    return false;
                in = {};
                break;
        }
    }
    // Also answers a call with empty input, which skips the loop.
    return state_ != State::kError;
}

void ReplyParser::FinishEof() {
    switch (state_) {
        case State::kDone:
        case State::kError:
            return;
        case State::kHeader:
            Fail(anyByte_ ? "connection closed inside the reply header"
                          : "connection closed without a reply");
            return;
        // With this framing alone the close is the regular end of the body; in the counted and
        // chunked states below it means that data is missing.
        case State::kClose:
            FinishBody();
            return;
        default:
            Fail("connection closed before the reply body ended");
            return;
    }
}

}  // namespace platform::http
