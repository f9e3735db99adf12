/*
 * Pins the exact bytes Serialize produces and checks header lookup and the masking of header lines
 * for logs. The Serialize tests compare whole strings, so an added, lost or reordered line fails
 * them.
 */
#include "platform/http/request.h"

#include <gtest/gtest.h>

#include "platform/http/header.h"

namespace platform::http {
namespace {

// Host stays second, as listed, and the empty Cookie value still gets its line.
TEST(Serialize, ExactBytesInGivenOrder) {
    Request r;
    r.target = "/a/b.iso?x=1";
    r.headers = {{"Referer", "http://h/page"}, {"Host", "h:8080"}, {"Cookie", ""}};
    EXPECT_EQ(Serialize(r),
              "GET /a/b.iso?x=1 HTTP/1.1\r\n"
              "Referer: http://h/page\r\n"
              "Host: h:8080\r\n"
              "Cookie: \r\n"
              "\r\n");
}

// lineEnd applies to the request line and headers only; the CR LF inside the body survives.
TEST(Serialize, LfLineEndsAndBodyKeptAsIs) {
    Request r;
    r.method = "POST";
    r.target = "/up";
    r.lineEnd = "\n";
    r.headers = {{"Content-Length", "4"}};
    r.body = "a\r\nb";
    EXPECT_EQ(Serialize(r), "POST /up HTTP/1.1\nContent-Length: 4\n\na\r\nb");
}

TEST(Serialize, ValuesCannotInjectLines) {
    Request r;
    // The explicit length carries the string past the inner NUL; 17 also takes in the literal's
    // closing NUL. CR, LF and both NULs vanish, and the rest stays on one line.
    r.headers = {{"Cookie", std::string("a=1\r\nX-Evil: 1\0z", 17)},
                 {"Referer", "r\nGET / HTTP/1.1"}};
    const std::string bytes = Serialize(r);
    EXPECT_EQ(bytes,
              "GET / HTTP/1.1\r\n"
              "Cookie: a=1X-Evil: 1z\r\n"
              "Referer: rGET / HTTP/1.1\r\n"
              "\r\n");
}

TEST(HeaderList, LookupIgnoresCaseAndKeepsAllValues) {
    HeaderList h;
    h.Add("Set-Cookie", "a=1");
    h.Add("Content-Type", "text/html");
    h.Add("set-cookie", "b=2");
    EXPECT_EQ(h.Get("content-TYPE"), "text/html");
    EXPECT_EQ(h.GetAll("SET-COOKIE"), (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_FALSE(h.Get("Location"));
}

// Cookie masks every value, Set-Cookie only the first so that attributes stay readable, and
// Authorization everything after the name.
TEST(LoggableHeaderLine, SecretsHiddenOtherLinesKept) {
    const std::pair<const char*, const char*> cases[] = {
        {"Set-Cookie: sid=abc123; path=/; HttpOnly", "Set-Cookie: sid=***; path=/; HttpOnly"},
        {"set-cookie:tight=1", "set-cookie:tight=***"},
        {"Cookie: a=1; b=2", "Cookie: a=***; b=***"},
        {"Authorization: Basic dXNlcjpwYXNz", "Authorization: ***"},
        {"Set-Cookie: novalue", "Set-Cookie: novalue"},
        {"Content-Type: text/html; charset=gbk", "Content-Type: text/html; charset=gbk"},
        {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"},
        {"", ""},
    };
    for (const auto& [line, logged] : cases) {
        EXPECT_EQ(LoggableHeaderLine(line), logged) << line;
    }
}

}  // namespace
}  // namespace platform::http
