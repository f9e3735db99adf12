// Streaming inflate of "deflate" and "gzip" content codings (zlib).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform::http {

class Inflater {
public:
    enum class Kind { kDeflate, kGzip };

    /// \param maxOutput the most bytes the whole stream may inflate to; a stream
    /// that would grow past it fails instead of filling memory.
    Inflater(Kind kind, uint64_t maxOutput);
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    /// \brief Inflates the next piece and appends the result to \p out.
    /// False once the stream is broken or too large (see Error()).
    bool Feed(std::string_view in, std::string& out);
    /// \brief The input has ended; false when the stream had not ended properly.
    bool Finish();

    bool Ended() const { return ended_; }
    const std::string& Error() const { return error_; }

private:
    bool Start(std::string_view firstBytes);
    bool Fail(std::string text);

    struct Stream;
    Kind kind_;
    uint64_t maxOutput_;
    uint64_t produced_ = 0;
    std::unique_ptr<Stream> stream_;
    std::string head_;  // first bytes kept until the wrapper of a deflate stream is known
    bool ended_ = false;
    bool failed_ = false;
    std::string error_;
};

}  // namespace platform::http
