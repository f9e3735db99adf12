/*
 * Checks how the CHttpUrl constructor splits an address into host, port and path. The scheme is
 * optional and has no effect on the result, and a query stays part of the path.
 */
#include "connectors/kelvane/httpurl.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

TEST(CHttpUrl, SplitsHostPortAndPath) {
    struct Case {
        const char16_t* url;
        const char16_t* host;
        int port;
        const char16_t* path;
    };
    // A missing port gives 80, but one that is written and unusable gives 0, so "h:99999/p" is not
    // silently sent to port 80. A missing path becomes "/".
    const Case cases[] = {
        {u"x://opachost:8080/cgi/find?a=1", u"opachost", 8080, u"/cgi/find?a=1"},
        {u"opachost", u"opachost", 80, u"/"},
        {u"opachost:8080/cgi/find", u"opachost", 8080, u"/cgi/find"},
        {u"http://10.1.2.3/a//b", u"10.1.2.3", 80, u"/a//b"},
        {u"h:/p", u"h", 0, u"/p"},       // an empty port is no port
        {u"h:99999/p", u"h", 0, u"/p"},  // out of range
        {u"h:80x/p", u"h", 0, u"/p"},    // not a number
        {u"", u"", 80, u"/"},
    };
    for (const Case& c : cases) {
        CHttpUrl url(c.url);
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.path, c.path);
    }
}

}  // namespace
}  // namespace kelvane
