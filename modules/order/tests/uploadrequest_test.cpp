/*
 * Pins the exact text of an order upload by comparing results with literals rather than parsing
 * them back, so a changed line end or header order fails. The multipart body and the HTTP request
 * around it are built separately: BuildUploadRequest takes a finished body and adds the headers,
 * including its length. The other tests cover the boundary, the cookie text and the supplier's
 * URLs, which are read from an ini file. The tests share only a fixed boundary, since MakeBoundary
 * is checked by form and not by value.
 */
#include "modules/order/uploadrequest.h"

#include <gtest/gtest.h>

#include "fixtures.h"

namespace qorp {
namespace {

// 27 dashes and 11 digits, the form BoundaryForm requires. In a body each delimiter puts two more
// dashes in front, hence the 29 in the literals below, and the closing one adds two at the end.
const std::string kBoundary = "---------------------------12345678901";

TEST(UploadRequest, BodyBytes) {
    const std::string expected =
        "\r\n"
        "-----------------------------12345678901\r\n"
        "Content-Disposition: form-data; name=\"submitForm\"\r\n"
        "\r\n"
        "1\r\n"
        "-----------------------------12345678901\r\n"
        "Content-Disposition: form-data; name=\"importFile\"; filename=\"F:\\Testing\\bio.txt\"\r\n"
        "Content-Type: text/plain\r\n"
        "\r\n"
        "7-111\r\n"
        "\r\n"
        "978-7\r\n"
        "\r\n"
        "-----------------------------12345678901\r\n"
        "Content-Disposition: form-data; name=\"btnForm\"\r\n"
        "\r\n"
        "\xC9\xCF \xD4\xD8\r\n"
        "-----------------------------12345678901--\r\n";
    // Each ISBN gets its own CRLF and the empty one keeps its line, so three entries give three
    // lines; one more CRLF then precedes the next delimiter.
    EXPECT_EQ(BuildPostBody(kBoundary, {"7-111", "", "978-7"}), expected);
    // No record: the list is an empty line alone; a line end inside an ISBN is dropped.
    const std::string empty = BuildPostBody(kBoundary, {});
    EXPECT_NE(empty.find("text/plain\r\n\r\n\r\n--"), std::string::npos);
    const std::string injected = BuildPostBody(kBoundary, {"1\r\n--" + kBoundary + "--"});
    // Only the CR and LF go; the rest stays as text behind the "1". A multipart delimiter counts
    // only at the start of a line, so this one cannot end the part early.
    EXPECT_NE(injected.find("\r\n1--" + kBoundary + "--\r\n"), std::string::npos);
}

// Header lines end in a bare LF while the body keeps its CRLFs.
TEST(UploadRequest, RequestBytes) {
    const auto url = platform::http::SplitUrl("http://shop.example:8081/expert/tempimport.php");
    ASSERT_TRUE(url);
    // 2 + 4 + 2 = 8 bytes, the Content-Length expected below: the body's leading and trailing
    // CRLFs count.
    const std::string body = "\r\nBODY\r\n";
    const std::string expected =
        "POST /expert/tempimport.php HTTP/1.1\n"
        "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
        "application/vnd.ms-powerpoint, application/vnd.ms-excel, application/msword, "
        "application/x-shockwave-flash, */*\n"
        "Referer: http://shop.example:8081/expert/tempimport.php\n"
        "Accept-Language: zh-cn\n"
        "Content-Type: multipart/form-data; boundary=" +
        kBoundary +
        "\n"
        "Accept-Encoding: deflate\n"
        "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0; POTU(RR:27011715:0); "
        ".NET CLR 1.1.4322; .NET CLR 2.0.50727)\n"
        "Host: shop.example:8081\n"
        "Content-Length: 8\n"
        "Connection: close\n"
        "Cache-Control: no-cache\n"
        "Cookie: a=1; b=2X-Evil: 1\n"
        "\n"
        "\r\nBODY\r\n";
    // The line end inside the cookie is dropped, which joins "b=2" and "X-Evil: 1" into one Cookie
    // value instead of starting a header of its own.
    EXPECT_EQ(BuildUploadRequest(*url, "a=1; b=2\r\nX-Evil: 1",
                                 "http://shop.example:8081/expert/tempimport.php", kBoundary, body),
              expected);
}

TEST(UploadRequest, BoundaryForm) {
    const std::string b = MakeBoundary();
    ASSERT_EQ(b.size(), 38u);
    EXPECT_EQ(b.substr(0, 27), std::string(27, '-'));
    EXPECT_EQ(b.find_first_not_of("0123456789", 27), std::string::npos);
}

// The name must start the line and be followed directly by the colon, which rules out
// "X-Set-Cookie" and "Set-Cookie-Extra". All after the colon is kept, leading space and attributes
// included, and each match ends in CRLF, in the order of the lines.
TEST(CookieText, SetCookieLinesInAnyCase) {
    const std::vector<std::string> lines = {
        "Content-Type: text/html", "Set-Cookie: PHPSESSID=abc; path=/",
        "X-Set-Cookie: no",        "Set-Cookie:tight=1",
        "set-cookie: lower=2",     "Set-Cookie-Extra: no",
    };
    EXPECT_EQ(CookieText(lines), " PHPSESSID=abc; path=/\r\ntight=1\r\n lower=2\r\n");
    EXPECT_EQ(CookieText({"Content-Length: 0"}), "");
}

TEST(ReadSupplier, HostAndPort) {
    testing::TempDir dir;
    const auto ini = dir.path() / "Qorp.ini";
    struct Case {
        const char* text;
        const char* upload;
    };
    // A host holding "/", "?" or a space is refused whole and the default host used, not cut down
    // to its valid part. A port is left out of the URL only when it is the scheme's own: 443
    // disappears with Secure=1 but stays under http.
    const Case cases[] = {
        {"", "http://books.supplier.example/expert/tempimport.php"},
        {"[Supplier]\nHost=127.0.0.1\nPort=8088\n", "http://127.0.0.1:8088/expert/tempimport.php"},
        {"[supplier]\nhost=shop.example\n", "http://shop.example/expert/tempimport.php"},
        {"[Supplier]\nHost=evil.example/x?\n",
         "http://books.supplier.example/expert/tempimport.php"},
        {"[Supplier]\nHost=a b\n", "http://books.supplier.example/expert/tempimport.php"},
        {"[Supplier]\nHost=shop.example\nSecure=1\n", "https://shop.example/expert/tempimport.php"},
        {"[Supplier]\nHost=shop.example\nSecure=1\nPort=443\n",
         "https://shop.example/expert/tempimport.php"},
        {"[Supplier]\nHost=shop.example\nSecure=1\nPort=8443\n",
         "https://shop.example:8443/expert/tempimport.php"},
        {"[Supplier]\nHost=shop.example\nPort=443\n",
         "http://shop.example:443/expert/tempimport.php"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Every case overwrites the same file, so ReadSupplier has to read it anew on each call.
        testing::WriteBytes(ini, c.text);
        const Supplier s = ReadSupplier(ini);
        EXPECT_EQ(s.UploadUrl(), c.upload);
    }
    // The order page takes its host and port from the same settings as the upload; only the path
    // differs.
    testing::WriteBytes(ini, "[Supplier]\nHost=shop.example\nPort=81\n");
    EXPECT_EQ(ReadSupplier(ini).OrderPageUrl(), "http://shop.example:81/expert/mytemp.php");
}

}  // namespace
}  // namespace qorp
