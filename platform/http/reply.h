// An incremental parser of HTTP/1.x replies.
//
// Bytes may arrive in pieces of any size; after each Feed the caller can ask
// whether the header is complete, what the status and the fields are, take the
// decoded body so far, and whether the reply is complete or broken. The body
// is framed by Content-Length, chunked transfer coding or the end of the
// connection (FinishEof), and "deflate" or "gzip" content is inflated.
// Header size and body size are bounded.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/header.h"
#include "platform/http/inflate.h"

namespace platform::http {

struct ReplyLimits {
    size_t maxHeaderBytes = 64 * 1024;     ///< status line, fields and trailers together
    uint64_t maxBodyBytes = 512ull << 20;  ///< decoded body
};

class ReplyParser {
public:
    enum class Framing { kUnknown, kNone, kLength, kChunked, kClose };

    explicit ReplyParser(ReplyLimits limits = {});
    ~ReplyParser();
    ReplyParser(const ReplyParser&) = delete;
    ReplyParser& operator=(const ReplyParser&) = delete;

    /// \brief The request was HEAD: the reply has a header only.
    void SetNoBodyExpected(bool value) { noBodyExpected_ = value; }
    /// \brief Inflate "deflate" and "gzip" bodies (on by default).
    void SetDecodeContent(bool value) { decodeContent_ = value; }

    /// \brief Takes the next bytes of the connection. False once the reply is broken.
    bool Feed(std::string_view bytes);
    /// \brief The peer closed the connection: ends a close-delimited body, and
    /// marks every other unfinished reply as broken.
    void FinishEof();

    bool HeaderComplete() const { return headerDone_; }
    int Status() const { return status_; }
    const std::string& Reason() const { return reason_; }
    const HeaderList& Headers() const { return headers_; }
    /// \brief The header lines as received, status line first, without line ends.
    const std::vector<std::string>& HeaderLines() const { return headerLines_; }
    /// \brief Bytes of the wire taken by the header (interim replies included).
    size_t HeaderSize() const { return headerSize_; }
    Framing BodyFraming() const { return framing_; }
    std::optional<uint64_t> ContentLength() const { return contentLength_; }

    /// \brief Decoded body bytes not taken yet.
    const std::string& Body() const { return body_; }
    /// \brief Moves out the decoded body bytes received so far (for streaming to a file).
    std::string TakeBody();
    /// \brief Decoded body bytes produced in all.
    uint64_t BodyBytes() const { return bodyTotal_; }

    bool Complete() const { return state_ == State::kDone; }
    bool Failed() const { return state_ == State::kError; }
    const std::string& Error() const { return error_; }

private:
    enum class State {
        kHeader,
        kLength,
        kChunkSize,
        kChunkData,
        kChunkDataEnd,
        kTrailer,
        kClose,
        kDone,
        kError
    };

    bool Fail(std::string text);
    bool HeaderLine(std::string_view line);
    bool EndOfHeader();
    bool TakeLine(std::string_view& in, std::string& line, bool& have);
    bool AppendBody(std::string_view raw);
    bool FinishBody();

    ReplyLimits limits_;
    bool noBodyExpected_ = false;
    bool decodeContent_ = true;
    State state_ = State::kHeader;
    std::string error_;

    std::string line_;  // partial line of the header, a chunk size or a trailer
    size_t headerBytes_ = 0;
    bool anyByte_ = false;
    bool headerDone_ = false;
    size_t headerSize_ = 0;
    int status_ = 0;
    std::string reason_;
    HeaderList headers_;
    std::vector<std::string> headerLines_;

    Framing framing_ = Framing::kUnknown;
    std::optional<uint64_t> contentLength_;
    uint64_t remaining_ = 0;  // of the Content-Length body or the current chunk
    uint64_t rawTotal_ = 0;
    std::unique_ptr<Inflater> inflater_;
    std::string body_;
    uint64_t bodyTotal_ = 0;
};

}  // namespace platform::http
