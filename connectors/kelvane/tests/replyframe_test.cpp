/*
 * Feeds sample replies to ReplyAssembler and checks the state it reaches, the text it hands back
 * and whether the connection may be used again. One table is run twice, in one piece and byte by
 * byte, and both runs must agree with the same expectations. Finish stands for the server closing
 * the connection and is called only for rows that ask for it. A second test covers replies at and
 * above the size limit.
 */
#include "connectors/kelvane/replyframe.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvane {
namespace {

using State = ReplyAssembler::State;

struct Case {
    const char* name;
    std::string bytes;
    bool closeAfter;  // the server closes after the bytes
    // State after the bytes, or after Finish when closeAfter is set.
    State state;
    std::string text;  // expected Text() when complete
    // True when a complete reply marks its own end and nothing speaks against keeping the
    // connection. A close header, HTTP/1.0, surplus bytes or an end marked by the close make it
    // false.
    bool reusable;
};

// Lacks the blank line that ends the header block, so a row can add headers and then has to end
// the block itself.
const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";

std::vector<Case> Cases() {
    // Chunked text comes back joined, without the sizes: chunks of 5 and 3 bytes give helloabc. In
    // the look-alike row the chunk of 7 is ab, CR LF, 0, CR LF (2 + 2 + 1 + 2), so the assembler
    // still waits for the next size. A 304 is complete without a body even though it states a
    // length of 7.
    return {
        {"length", kHead + "Content-Length: 4\r\n\r\nnone", false, State::kComplete,
         kHead + "Content-Length: 4\r\n\r\nnone", true},
        {"length in other case", "HTTP/1.1 200 OK\r\ncontent-LENGTH: 2\r\n\r\nok", false,
         State::kComplete, "HTTP/1.1 200 OK\r\ncontent-LENGTH: 2\r\n\r\nok", true},
        {"length zero", kHead + "Content-Length: 0\r\n\r\n", false, State::kComplete,
         kHead + "Content-Length: 0\r\n\r\n", true},
        {"length short at close", kHead + "Content-Length: 9\r\n\r\nnone", true, State::kBad, "",
         false},
        {"bad length", kHead + "Content-Length: -1\r\n\r\n", false, State::kBad, "", false},
        {"chunked", kHead + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3\r\nabc\r\n0\r\n\r\n",
         false, State::kComplete, kHead + "Transfer-Encoding: chunked\r\n\r\nhelloabc", true},
        {"chunked extensions and trailers",
         kHead + "Transfer-Encoding: Chunked\r\n\r\n5;name=v\r\nhello\r\n0;last\r\nX-T: 1\r\n\r\n",
         false, State::kComplete, kHead + "Transfer-Encoding: Chunked\r\n\r\nhello", true},
        // The bytes "\r\n0\r\n" inside chunk data do not end the body.
        {"last-chunk look-alike in data",
         kHead + "Transfer-Encoding: chunked\r\n\r\n7\r\nab\r\n0\r\n\r\n", false,
         State::kIncomplete, "", false},
        {"chunked cut at close", kHead + "Transfer-Encoding: chunked\r\n\r\n5\r\nhel", true,
         State::kBad, "", false},
        {"bad chunk size", kHead + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", false, State::kBad,
         "", false},
        {"close-delimited", kHead + "\r\nall of it", true, State::kComplete,
         kHead + "\r\nall of it", false},
        {"close-delimited still open", kHead + "\r\nsome", false, State::kIncomplete, "", false},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", false, State::kComplete,
         "HTTP/1.1 204 No Content\r\n\r\n", true},
        {"not modified with a length", "HTTP/1.1 304 Not Modified\r\nContent-Length: 7\r\n\r\n",
         false, State::kComplete, "HTTP/1.1 304 Not Modified\r\nContent-Length: 7\r\n\r\n", true},
        {"interim reply dropped",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false,
         State::kComplete, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true},
        {"connection close", kHead + "Connection: close\r\nContent-Length: 1\r\n\r\nx", false,
         State::kComplete, kHead + "Connection: close\r\nContent-Length: 1\r\n\r\nx", false},
        {"http 1.0", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx", false, State::kComplete,
         "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx", false},
        {"bytes after the reply", kHead + "Content-Length: 1\r\n\r\nxEXTRA", false,
         State::kComplete, kHead + "Content-Length: 1\r\n\r\nx", false},
        {"not http", "SSH-2.0-x\r\n\r\n", false, State::kBad, "", false},
        {"closed at once", "", true, State::kBad, "", false},
    };
}

// Takes an assembler that has been fed already, so both ways of feeding meet the same checks.
// Reusable is asked last, after a possible Finish.
void Check(const Case& c, ReplyAssembler& r) {
    SCOPED_TRACE(c.name);
    State s = r.state();
    if (c.closeAfter)
        s = r.Finish();
    EXPECT_EQ(s, c.state);
    if (c.state == State::kComplete) {
        EXPECT_EQ(r.Text(), c.text);
    }
    EXPECT_EQ(r.Reusable(), c.reusable);
}

TEST(ReplyAssembler, FramesRepliesWholeAndByteByByte) {
    for (const Case& c : Cases()) {
        // The limit is far above the size of each row, so it plays no part in this test.
        ReplyAssembler whole(200000);
        whole.Feed(c.bytes);
        Check(c, whole);

        ReplyAssembler bytewise(200000);
        // One byte per call puts a split at every position, also between CR and LF and inside a
        // chunk size.
        for (char b : c.bytes)
            bytewise.Feed(std::string_view(&b, 1));
        Check(c, bytewise);
    }
}

TEST(ReplyAssembler, ReplyLargerThanLimitIsOverflowNotTruncated) {
    // With a limit of 80, these 100 bytes are too many on their own, whichever framing or header
    // carries them. The chunk size 64 in the table is hexadecimal for 100.
    const std::string body(100, 'x');
    struct Case {
        const char* name;
        std::string bytes;
        bool closeAfter;
    };
    const Case cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + body, false},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n64\r\n" + body + "\r\n0\r\n\r\n",
         false},
        {"close-delimited", "HTTP/1.1 200 OK\r\n\r\n" + body, true},
        {"header", "HTTP/1.1 200 OK\r\nX: " + body + "\r\n\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReplyAssembler r(80);
        for (char b : c.bytes)
            r.Feed(std::string_view(&b, 1));
        // Feeding went on after the limit was passed, so this also checks that later bytes, and
        // Finish, do not lead out of kOverflow.
        State s = c.closeAfter ? r.Finish() : r.state();
        EXPECT_EQ(s, State::kOverflow);
    }
    // Exactly at the limit (text plus its NUL) still fits.
    std::string exact = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc";
    // The text is 41 bytes long: a limit of 42 has room for the NUL, a limit of 41 does not.
    ReplyAssembler fits(exact.size() + 1);
    EXPECT_EQ(fits.Feed(exact), State::kComplete);
    ReplyAssembler tight(exact.size());
    EXPECT_EQ(tight.Feed(exact), State::kOverflow);
}

}  // namespace
}  // namespace kelvane
