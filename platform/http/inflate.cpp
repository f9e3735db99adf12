/*
 * Turns the pieces of a compressed body into plain bytes through one zlib stream. Feed holds input
 * back until two bytes are there, then Start picks the wrapper and opens the stream, and later
 * pieces go straight to zlib. Fail makes an error permanent, while ended_ marks a complete stream.
 * Finish belongs after the last Feed and turns a stream that has not ended into an error.
 */
#include "platform/http/inflate.h"

#include <zlib.h>

#include <cstring>

namespace platform::http {

struct Inflater::Stream {
    z_stream z{};
    bool open = false;
    // inflateEnd may run only on a stream that inflateInit2 set up, which open records.
    ~Stream() {
        if (open)
            inflateEnd(&z);
    }
};

Inflater::Inflater(Kind kind, uint64_t maxOutput) : kind_(kind), maxOutput_(maxOutput) {}
Inflater::~Inflater() = default;

bool Inflater::Fail(std::string text) {
    failed_ = true;
    if (error_.empty())
        error_ = std::move(text);
    return false;
}

bool Inflater::Start(std::string_view firstBytes) {
    int windowBits = 15 + 16;  // gzip wrapper
    if (kind_ == Kind::kDeflate) {
        // "deflate" is meant to be zlib-wrapped, but many servers send the raw
        // stream; the zlib header's check bits tell the two apart.
        const auto b0 = static_cast<unsigned char>(firstBytes[0]);
        const auto b1 = static_cast<unsigned char>(firstBytes[1]);
        // Needs two bytes, which Feed ensures. 0x78 0x9C passes: the low four bits of 0x78 are 8,
        // and 0x789C is 30876, or 31 * 996. A negative windowBits tells zlib to expect no wrapper.
        const bool zlibWrapped = (b0 & 0x0F) == 8 && ((b0 << 8) | b1) % 31 == 0;
        windowBits = zlibWrapped ? 15 : -15;
    }
    stream_ = std::make_unique<Stream>();
    if (inflateInit2(&stream_->z, windowBits) != Z_OK)
        return Fail("inflate could not start");
    stream_->open = true;
    return true;
}

bool Inflater::Feed(std::string_view in, std::string& out) {
    if (failed_)
        return false;
    if (ended_ || in.empty())
        return true;  // bytes after the end of the stream are ignored
    if (!stream_) {
        head_.append(in);
        if (head_.size() < 2)
            return true;
        if (!Start(head_))
            return false;
        std::string first;
        // Swapping empties head_ and keeps the bytes alive in first; stream_ is set by now, so the
        // call below does not come back here.
        first.swap(head_);
        return Feed(first, out);
    }
    z_stream& z = stream_->z;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    char chunk[16384];
    while (z.avail_in > 0 && !ended_) {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            return Fail(std::string("compressed body is broken: ") +
                        (z.msg ? z.msg : "zlib error"));
        }
        const size_t n = sizeof chunk - z.avail_out;
        produced_ += n;
        // Checked before the append, so out never gets the chunk that crosses the limit.
        if (produced_ > maxOutput_)
            return Fail("inflated body too large");
        out.append(chunk, n);
        if (rc == Z_STREAM_END)
            ended_ = true;
        // Z_BUF_ERROR only means that no progress was possible; without this exit the loop would
        // repeat the same call.
        if (rc == Z_BUF_ERROR && n == 0)
            break;
    }
    return true;
}

bool Inflater::Finish() {
    if (failed_)
        return false;
    if (!ended_)
        return Fail("compressed body ended early");
    return true;
}

}  // namespace platform::http
