/*
 * Checks the download rules as tables of input and expected result, with no server or event loop
 * involved. Addresses go through SplitUrl first, as the rules take an address already split.
 * Request text is compared byte for byte in one case and by its line endings in the others,
 * because a stray CR or LF would change what the headers mean.
 */
#include "client/workbench/download/downloadrules.h"

#include <gtest/gtest.h>

#include <regex>

#include "platform/codepage.h"

namespace workbench::download {
namespace {

// A gtest ASSERT can only be used in a function that returns void, so a refused address is noted
// with EXPECT. The empty Url returned then keeps the test from reading an optional that holds
// nothing.
platform::http::Url U(const char* text) {
    auto url = platform::http::SplitUrl(text);
    EXPECT_TRUE(url) << text;
    return url.value_or(platform::http::Url{});
}

TEST(BuildRequest, ExactBytes) {
    const std::string expected =
        "GET /cat/list.iso?batch=7 HTTP/1.1\r\n"
        "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
        "application/vnd.ms-powerpoint, application/vnd.ms-excel, application/msword, "
        "application/x-shockwave-flash, */*\r\n"
        "Referer: http://shop.example/page.php\r\n"
        "Accept-Language: zh-cn\r\n"
        "Accept-Encoding: deflate\r\n"
        "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0; POTU(RR:27011715:0); "
        ".NET CLR 1.1.4322; .NET CLR 2.0.50727)\r\n"
        "Host: shop.example:8080\r\n"
        "Connection: close\r\n"
        "Cookie: sid=1; u=2\r\n"
        "\r\n";
    // The address shows two more rules: "#top" is not sent, and the port 8080 stays in the Host
    // line.
    EXPECT_EQ(BuildRequest(U("http://shop.example:8080/cat/list.iso?batch=7#top"), "sid=1; u=2",
                           "http://shop.example/page.php"),
              expected);
}

TEST(BuildRequest, NoEmptyRefererOrCookieLineAndInjectionStripped) {
    // As a browser: a request without a cookie or a referer has no such line.
    const std::pair<std::string, std::string> empty[] = {
        {"", ""}, {"\r\n", "\n"}, {" ", " \t"}, {std::string("\0", 1), "\r"}};
    // The one-character string needs its length given, since a NUL would otherwise end it and
    // leave an empty one.
    for (const auto& [cookie, referer] : empty) {
        const std::string plain = BuildRequest(U("http://h/a.iso"), cookie, referer);
        EXPECT_EQ(plain.find("Referer:"), std::string::npos) << plain;
        EXPECT_EQ(plain.find("Cookie:"), std::string::npos) << plain;
        // Host, Connection and the blank line must follow each other directly, which also rules
        // out an empty line in place of a header left out.
        EXPECT_TRUE(plain.ends_with("\r\nHost: h\r\nConnection: close\r\n\r\n")) << plain;
    }
    const std::string onlyCookie = BuildRequest(U("http://h/a.iso"), "sid=1", "");
    EXPECT_EQ(onlyCookie.find("Referer:"), std::string::npos);
    EXPECT_TRUE(onlyCookie.ends_with("\r\nConnection: close\r\nCookie: sid=1\r\n\r\n"));

    // The length 11 takes in the NUL written in the literal and the one that closes it. Once CR,
    // LF and both NULs are removed, "a=1" and "X: 1" stand together as one cookie value, and "X:"
    // no longer begins a line.
    const std::string evil =
        BuildRequest(U("http://h/a.iso"), std::string("a=1\r\nX: 1\0", 11), "r\nHost: other");
    EXPECT_NE(evil.find("\r\nCookie: a=1X: 1\r\n\r\n"), std::string::npos);
    EXPECT_NE(evil.find("\r\nReferer: rHost: other\r\n"), std::string::npos);
    EXPECT_EQ(evil.find("\nX:"), std::string::npos);
}

TEST(RefererFor, NoneOnADowngradeToPlainHttp) {
    struct Case {
        const char* target;
        const char* referer;
        const char* sent;
    };
    // The second row shows that the referer's scheme is compared without regard to case. Only an
    // https referer with an http target is dropped.
    const Case cases[] = {
        {"http://h/a.iso", "https://shop/list", ""},
        {"http://h/a.iso", "HTTPS://shop/list", ""},
        {"https://h/a.iso", "https://shop/list", "https://shop/list"},
        {"http://h/a.iso", "http://shop/list", "http://shop/list"},
        {"https://h/a.iso", "http://shop/list", "http://shop/list"},
        {"http://h/a.iso", "", ""},
    };
    for (const Case& c : cases) {
        auto url = platform::http::SplitUrl(c.target, nullptr, true);
        ASSERT_TRUE(url) << c.target;
        EXPECT_EQ(RefererFor(*url, c.referer), c.sent) << c.target << " " << c.referer;
    }
}

TEST(StatusReason, SaysWhyInWordsAndKeepsTheStatus) {
    const std::pair<int, std::string> cases[] = {
        {403, "服务器拒绝访问（HTTP 403）"},       {401, "服务器拒绝访问（HTTP 401）"},
        {404, "服务器上没有这个文件（HTTP 404）"}, {410, "服务器上没有这个文件（HTTP 410）"},
        {500, "服务器出错（HTTP 500）"},           {503, "服务器出错（HTTP 503）"},
        {304, "服务器的回复不是文件（HTTP 304）"}, {418, "服务器的回复不是文件（HTTP 418）"},
    };
    for (const auto& [status, text] : cases)
        EXPECT_EQ(StatusReason(status), text) << status;
}

TEST(FileNameFromUrl, Table) {
    // A null name marks an address that SplitUrl must refuse, so no file name is asked for. In the
    // last row the percent codes are not decoded: each "%" just becomes "_".
    const std::pair<const char*, const char*> named[] = {
        {"http://h:8080/files/order.iso", "order.iso"},
        {"http://h/get/list.mrc?id=3&k=1", "list.mrc"},
        {"http://host/get.asp?file=/files/b.iso", "b.iso"},  // a "/" in the query counts
        {"http://h/get.asp?f=/x/c.mrc?v=2", "c.mrc"},
        {"http://h/a/b:c&d.iso", "b_c_d.iso"},
        {"http://h/a/it's (1).mrc", nullptr},  // blank refused by the address check
        {"http://h/a/%E4%B9%A6.iso", "_E4_B9_A6.iso"},
    };
    for (const auto& [url, name] : named) {
        SCOPED_TRACE(url);
        auto split = platform::http::SplitUrl(url);
        if (!name) {
            EXPECT_FALSE(split);
            continue;
        }
        ASSERT_TRUE(split);
        EXPECT_EQ(platform::codepage::ToUtf8(FileNameFromUrl(*split)), name);
    }
    const std::regex random("~[A-Z]{7}\\.tmp");
    // Nothing is left after the last "/" or before the "?", or the rest is "." or "..". "x|y" gets
    // a random name as well, unlike "b:c&d.iso" above, whose characters are replaced.
    for (const char* url : {"http://h/dir/", "http://h", "http://h/a/..", "http://h/a/.",
                            "http://h/a/x|y", "http://h/?q=1"}) {
        SCOPED_TRACE(url);
        EXPECT_TRUE(std::regex_match(platform::codepage::ToUtf8(FileNameFromUrl(U(url))), random));
    }
}

TEST(IsUsableFileName, CallerNames) {
    EXPECT_TRUE(IsUsableFileName(u"书商_2024.iso"));
    // Both kinds of slash are refused on every system, and so are the empty name, the two dot
    // names and a line break.
    for (const char16_t* bad : {u"", u".", u"..", u"a/b", u"..\\x", u"a\nb"}) {
        EXPECT_FALSE(IsUsableFileName(bad));
    }
}

}  // namespace
}  // namespace workbench::download
