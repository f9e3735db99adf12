/*
 * Checks how addresses are split, refused, escaped and resolved against a base. SplitUrl is driven
 * by a table of accepted and refused addresses, with separate tests for https and for an embedded
 * NUL. ResolveLocation starts from an address that SplitUrl has parsed, so its test depends on
 * splitting working first.
 */
#include "platform/http/url.h"

#include <gtest/gtest.h>

namespace platform::http {
namespace {

// Refused addresses give only the url and the error; the other fields keep their defaults and are
// not compared, because the loop moves on when there is no result.
struct SplitCase {
    const char* url;
    UrlError error;
    const char* hostText = "";
    const char* host = "";
    int port = 0;
    const char* target = "";
    const char* lastSegment = "";
};

// The scheme is matched without regard to case, while the host keeps its spelling. User
// information and the fragment disappear, and a query without a path gets a "/" in front. Ports 0
// and 65536 sit just outside the accepted range of 1 to 65535.
TEST(SplitUrl, PartsAndRefusals) {
    const SplitCase cases[] = {
        {"http://shop.example/a/b.iso", UrlError::kNone, "shop.example", "shop.example", 80,
         "/a/b.iso", "b.iso"},
        {"http://shop.example:8080/x/y.mrc?id=7&k=2", UrlError::kNone, "shop.example:8080",
         "shop.example", 8080, "/x/y.mrc?id=7&k=2", "y.mrc"},
        {"HTTP://Shop.Example/dir/", UrlError::kNone, "Shop.Example", "Shop.Example", 80, "/dir/",
         ""},
        {"http://h/p#frag", UrlError::kNone, "h", "h", 80, "/p", "p"},
        {"http://h", UrlError::kNone, "h", "h", 80, "/", ""},
        {"http://h?q=1", UrlError::kNone, "h", "h", 80, "/?q=1", ""},
        {"http://user:pw@h:81/p", UrlError::kNone, "h:81", "h", 81, "/p", "p"},
        {"https://shop.example/a.iso", UrlError::kUnsupportedScheme},
        {"ftp://shop.example/a.iso", UrlError::kUnsupportedScheme},
        {"shop.example/a.iso", UrlError::kNoScheme},
        {"http:///a.iso", UrlError::kNoHost},
        {"http://:80/a.iso", UrlError::kNoHost},
        {"http://h:0/", UrlError::kBadPort},
        {"http://h:65536/", UrlError::kBadPort},
        {"http://h:8x/", UrlError::kBadPort},
        {"http://h:/", UrlError::kBadPort},
        {"http://h/a b.iso", UrlError::kBadCharacter},
        {"http://h/a\r\nX: y", UrlError::kBadCharacter},
        {"http://h/a\x7f", UrlError::kBadCharacter},
        {"http://h/a\tb", UrlError::kBadCharacter},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.url);
        UrlError error = UrlError::kNone;
        auto url = SplitUrl(c.url, &error);
        EXPECT_EQ(error, c.error);
        ASSERT_EQ(url.has_value(), c.error == UrlError::kNone);
        if (!url)
            continue;
        EXPECT_EQ(url->hostText, c.hostText);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->target, c.target);
        EXPECT_EQ(url->lastSegment, c.lastSegment);
    }
}

// Without the third argument https is refused like any other scheme. With it, https gets port 443
// unless the address names one, and ftp is still refused.
TEST(SplitUrl, HttpsOnlyWhereAllowed) {
    UrlError error = UrlError::kNone;
    EXPECT_FALSE(SplitUrl("https://shop.example/a.iso", &error));
    EXPECT_EQ(error, UrlError::kUnsupportedScheme);
    auto url = SplitUrl("HTTPS://shop.example/a.iso", &error, true);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->port, 443);
    url = SplitUrl("https://shop.example:8443/a.iso", &error, true);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->port, 8443);
    EXPECT_FALSE(SplitUrl("ftp://shop.example/a.iso", &error, true));
    EXPECT_EQ(error, UrlError::kUnsupportedScheme);
}

TEST(SplitUrl, NulInsideIsRefused) {
    const std::string url("http://h/a\0b", 12);
    UrlError error = UrlError::kNone;
    EXPECT_FALSE(SplitUrl(url, &error));
    EXPECT_EQ(error, UrlError::kBadCharacter);
}

// An existing %20 is left alone, so text already escaped is not escaped twice. Each of the two
// Chinese characters takes three bytes in UTF-8 and becomes three escapes.
TEST(EscapeNonAscii, OnlyBytesOutsideAsciiAreEscaped) {
    const struct {
        const char* text;
        const char* escaped;
    } cases[] = {
        {"/files/a.iso?x=1&y=%20", "/files/a.iso?x=1&y=%20"},
        {"/files/Qorp_\u4e66\u76ee.ISO", "/files/Qorp_%E4%B9%A6%E7%9B%AE.ISO"},
        {"\xCA\xE9", "%CA%E9"},  // bytes that are no UTF-8 keep their values
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeNonAscii(c.text), c.escaped) << c.text;
}

// The base has a port, a folder, a file and a query, so each form shows which parts it keeps.
// "//other:82/p" takes only the scheme, "/root.iso" also the host and port, "next.iso" the folder
// too, and "?y=2" replaces just the query. An empty or unclean location gives an empty string.
TEST(ResolveLocation, Forms) {
    const Url base = *SplitUrl("http://h:81/dir/file.iso?x=1");
    const std::pair<const char*, const char*> cases[] = {
        {"http://other/p", "http://other/p"},
        {"//other:82/p", "http://other:82/p"},
        {"/root.iso", "http://h:81/root.iso"},
        {"next.iso", "http://h:81/dir/next.iso"},
        {"?y=2", "http://h:81/dir/file.iso?y=2"},
        {"", ""},
        {"/a b", ""},
    };
    for (const auto& [location, expected] : cases) {
        SCOPED_TRACE(location);
        EXPECT_EQ(ResolveLocation(base, location), expected);
    }
}

}  // namespace
}  // namespace platform::http
