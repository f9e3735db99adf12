/*
 * Checks the reply parser by comparing what it reports for known wire texts, however the bytes are
 * cut up. A table of replies runs through Drive, which plays the connection: it feeds pieces,
 * drains the body after each one, signals the end of the connection if asked, and returns an
 * Outcome. Compress supplies real zlib, raw deflate and gzip data for the decoding cases. The
 * remaining tests cover header queries, HEAD replies, the size bounds and bodies left encoded.
 */
#include "platform/http/reply.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

namespace platform::http {
namespace {

// Compresses with zlib: windowBits 15 = zlib wrapper, -15 = raw deflate, 31 = gzip.
std::string Compress(std::string_view data, int windowBits) {
    // Zeroed fields leave the allocator pointers null, which makes zlib use its own allocator.
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound is an upper limit for compressing the whole input in one call, so the single
    // Z_FINISH below must reach Z_STREAM_END. The buffer is cut to total_out afterwards.
    std::string out(deflateBound(&z, data.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// What a caller of the parser would have seen at the end. The body joins all the pieces taken
// along the way, and status stays 0 when no status line was accepted.
struct Outcome {
    bool complete = false;
    bool failed = false;
    int status = 0;
    std::string body;
};

// The numeric value appears in the trace text of a failing case, so 0 means whole, 1 byte by byte
// and 2 random.
enum class Split { kWhole, kByteByByte, kRandom };

// Feeds wire to a fresh parser and collects the result. The return value of Feed is ignored on
// purpose of the loop: bytes keep coming after a failure, so a broken parser must stay broken.
// Draining after each piece also means the parser cannot rely on earlier body bytes still being
// there. The same seed gives the same cuts, so a failure can be repeated.
Outcome Drive(std::string_view wire, Split split, bool eof, unsigned seed = 1,
              ReplyLimits limits = {}, bool head = false) {
    ReplyParser p(limits);
    p.SetNoBodyExpected(head);
    Outcome o;
    std::mt19937 rng(seed);
    size_t at = 0;
    while (at < wire.size()) {
        size_t n = wire.size() - at;
        if (split == Split::kByteByByte)
            n = 1;
        // rng() % 13 is 0 to 12, so a piece has 1 to 13 bytes, capped by what is left. It is never
        // empty, which keeps the loop moving.
        if (split == Split::kRandom)
            n = std::min<size_t>(n, 1 + rng() % 13);
        p.Feed(wire.substr(at, n));
        o.body += p.TakeBody();
        at += n;
    }
    if (eof)
        p.FinishEof();
    // Collects whatever FinishEof may have released after the last piece was drained.
    o.body += p.TakeBody();
    o.complete = p.Complete();
    o.failed = p.Failed();
    o.status = p.Status();
    return o;
}

// One reply and its expected result. For a complete reply the body must match exactly; for any
// other it is the longest text that may have been delivered, and a shorter prefix passes too.
struct ReplyCase {
    const char* name;
    std::string wire;
    bool eof;  // the peer closes after the bytes
    bool complete;
    int status;
    std::string body;
};

// Complete replies come first, broken or unfinished ones after. The name is more than a label:
// SameResultWhateverTheSplit looks for "close delimited not yet closed" by its text, so renaming
// that case changes what is expected of it.
std::vector<ReplyCase> Cases() {
    const std::string text = "MARC record data, repeated. MARC record data, repeated.";
    // Equal bytes compress to a small fraction of 70000, so one short chunk has to inflate to far
    // more than its own size.
    const std::string big(70000, 'x');
    return {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, true, 200, "hello"},
        {"length ignores trailing bytes", "HTTP/1.1 200 OK\r\ncontent-length: 3\r\n\r\nabcdef",
         false, true, 200, "abc"},
        {"length zero", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, true, 200, ""},
        {"length repeated same", "HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\n\r\nab", false, true,
         200, "ab"},
        {"close delimited", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nuntil close", true, true, 200,
         "until close"},
        {"close delimited not yet closed", "HTTP/1.0 200 OK\r\n\r\nso far", false, false, 200,
         "so far"},
        {"lf only lines", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", false, true, 200, "ok"},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5;ext=1\r\nhello\r\n1\r\n \r\nA\r\n0123456789\r\n0\r\nTrailer: t\r\n\r\n",
         false, true, 200, "hello 0123456789"},
        {"chunked wins over length",
         "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: Chunked\r\n\r\n"
         "2\r\nab\r\n0\r\n\r\n",
         false, true, 200, "ab"},
        {"head-like 204", "HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n", false, true, 204,
         ""},
        {"304", "HTTP/1.1 304 Not Modified\r\n\r\n", false, true, 304, ""},
        {"interim 100 then 200",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nz", false, true,
         200, "z"},
        {"gzip",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
             std::to_string(Compress(text, 31).size()) + "\r\n\r\n" + Compress(text, 31),
         false, true, 200, text},
        {"deflate zlib wrapped close delimited",
         "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\n\r\n" + Compress(text, 15), true, true,
         200, text},
        {"deflate raw chunked",
         "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nTransfer-Encoding: chunked\r\n\r\n" +
             [&] {
                 // Raw deflate has no zlib header, while the case before this one has it; both
                 // arrive under the same "deflate" name and must decode.
                 const std::string c = Compress(big, -15);
                 char size[16];
                 // Chunk sizes are hexadecimal on the wire, hence %zx. The size counts the
                 // compressed bytes, not the 70000 decoded ones.
                 std::snprintf(size, sizeof size, "%zx", c.size());
                 return std::string(size) + "\r\n" + c + "\r\n0\r\n\r\n";
             }(),
         false, true, 200, big},
        {"404 body kept", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope", false, true,
         404, "nope"},
        // Broken replies.
        {"not http", "<html>hello</html>\r\n\r\n", false, false, 0, ""},
        {"bad status digits", "HTTP/1.1 2x0 OK\r\n\r\n", false, false, 0, ""},
        {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, false, 200, ""},
        {"conflicting lengths",
         "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", false, false, 200,
         ""},
        {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
         false, 200, ""},
        {"chunk without line end",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nabc\r\n", false, false, 200,
         "a"},
        {"eof inside header", "HTTP/1.1 200 OK\r\nContent-Le", true, false, 200, ""},
        {"eof before length reached", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true,
         false, 200, "abc"},
        {"eof inside chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nab", true,
         false, 200, "ab"},
        {"eof without anything", "", true, false, 0, ""},
        {"broken gzip",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 6\r\n\r\nnotgzp", false,
         false, 200, ""},
        {"truncated gzip",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + Compress(text, 31).substr(0, 20),
         true, false, 200, text},
    };
}

// Runs each case whole, byte by byte and with five random cuts. Byte by byte puts a cut inside
// each line end, chunk size and compressed block, where parser state must survive between calls.
TEST(ReplyParser, SameResultWhateverTheSplit) {
    for (const ReplyCase& c : Cases()) {
        for (Split split : {Split::kWhole, Split::kByteByByte, Split::kRandom}) {
            // Only the random split uses the seed, so the other two need a single run.
            for (unsigned seed = 1; seed <= (split == Split::kRandom ? 5u : 1u); ++seed) {
                SCOPED_TRACE(std::string(c.name) + " split " +
                             std::to_string(static_cast<int>(split)) + " seed " +
                             std::to_string(seed));
                const Outcome o = Drive(c.wire, split, c.eof, seed);
                EXPECT_EQ(o.complete, c.complete);
                EXPECT_EQ(o.status, c.status);
                if (c.complete) {
                    EXPECT_EQ(o.body, c.body);
                } else {
                    // A broken or unfinished reply never delivers more than it received.
                    EXPECT_TRUE(c.body.starts_with(o.body) || o.body.empty()) << o.body;
                }
                // An incomplete case must have failed, with one exception: the close-delimited
                // reply whose peer has not closed is still waiting. For "bad length", eof is false
                // and status is 200, but the name differs, so failure is expected.
                const bool expectFailed =
                    !c.complete && (c.eof || c.status == 0 ||
                                    std::string(c.name) != "close delimited not yet closed");
                EXPECT_EQ(o.failed, expectFailed);
            }
        }
    }
}

// Covers case-blind lookup, repeated fields, a folded line and the size and line counts of one
// header.
TEST(ReplyParser, HeaderQueries) {
    ReplyParser p;
    const std::string head =
        "HTTP/1.1 302 Found\r\n"
        "Set-Cookie: a=1; path=/\r\n"
        "Location: /next.iso\r\n"
        "set-cookie: b=2\r\n"
        "X-Long: part one\r\n"
        "  part two\r\n"
        "Content-Length: 3\r\n"
        "\r\n";
    // The status line takes 20 bytes with its line end, so 30 cuts right after the name
    // "Set-Cookie" and before its colon.
    p.Feed(head.substr(0, 30));
    EXPECT_FALSE(p.HeaderComplete());
    p.Feed(head.substr(30));
    ASSERT_TRUE(p.HeaderComplete());
    EXPECT_EQ(p.Status(), 302);
    EXPECT_EQ(p.Reason(), "Found");
    EXPECT_EQ(p.Headers().Get("LOCATION"), "/next.iso");
    // Both spellings of the name count as one field, and the values keep their order of arrival.
    EXPECT_EQ(p.Headers().GetAll("Set-Cookie"), (std::vector<std::string>{"a=1; path=/", "b=2"}));
    // The continuation line is joined to the value with a single space in place of its line end
    // and indent.
    EXPECT_EQ(p.Headers().Get("x-long"), "part one part two");
    EXPECT_EQ(p.ContentLength(), 3u);
    // The size includes every line end and the closing empty line.
    EXPECT_EQ(p.HeaderSize(), head.size());
    EXPECT_EQ(p.HeaderLines().front(), "HTTP/1.1 302 Found");
    // These are the lines as received: the status line, five field lines and the continuation on
    // its own. The empty line is not counted.
    EXPECT_EQ(p.HeaderLines().size(), 7u);
    EXPECT_FALSE(p.Complete());
    p.Feed("abc");
    EXPECT_TRUE(p.Complete());
}

// The declared 500 bytes never come and the connection stays open, so completion has to follow
// from the header alone.
TEST(ReplyParser, NoBodyExpectedForHead) {
    const Outcome o = Drive("HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n", Split::kWhole, false,
                            1, {}, /*head=*/true);
    EXPECT_TRUE(o.complete);
    EXPECT_EQ(o.body, "");
}

// Each case breaks one bound, and the headers of the body cases stay under 64 bytes so that the
// body bound is what stops them. "declared length" and "chunk size" announce 11 bytes (hex B) and
// send none, so the announcement itself must be refused. "chunk line" is 2000 zeros without a line
// end: its value is harmless, only its length is not.
TEST(ReplyParser, Limits) {
    ReplyLimits small{.maxHeaderBytes = 64, .maxBodyBytes = 10};
    struct LimitCase {
        const char* name;
        std::string wire;
        bool eof;
    };
    // Decodes to 1000 bytes, a hundred times the 10 allowed.
    const std::string bomb = Compress(std::string(1000, 'a'), 31);
    const LimitCase cases[] = {
        {"header", "HTTP/1.1 200 OK\r\nX: " + std::string(100, 'h') + "\r\n\r\n", false},
        {"header without line end", "HTTP/1.1 200 OK" + std::string(100, 'h'), false},
        {"declared length", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n", false},
        {"close delimited", "HTTP/1.1 200 OK\r\n\r\n" + std::string(11, 'b'), false},
        {"chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nB\r\n", false},
        {"inflated", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + bomb, true},
        {"chunk line",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(2000, '0'), false},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = Drive(c.wire, Split::kRandom, c.eof, 3, small);
        EXPECT_TRUE(o.failed);
        EXPECT_LE(o.body.size(), small.maxBodyBytes + 16384);
    }
}

// With decoding off the gzip bytes must come through unchanged. No length is given, so FinishEof
// is what completes the reply.
TEST(ReplyParser, DecodingCanBeTurnedOff) {
    const std::string z = Compress("abc", 31);
    ReplyParser p;
    p.SetDecodeContent(false);
    p.Feed("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + z);
    p.FinishEof();
    EXPECT_TRUE(p.Complete());
    EXPECT_EQ(p.Body(), z);
}

}  // namespace
}  // namespace platform::http
