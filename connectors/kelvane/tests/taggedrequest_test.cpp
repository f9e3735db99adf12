/*
 * Follows tagged text on its way to an HTTP request. ParseTaggedRequest yields nothing when a
 * required tag is missing, RequestProblem gives an empty text for a request that may be sent, and
 * BuildTaggedRequest writes the request. The tests take building, field reading and refusal
 * separately, so a parsed request is not yet an acceptable one.
 */
#include "connectors/kelvane/taggedrequest.h"

#include <gtest/gtest.h>

#include "platform/codepage.h"

namespace kelvane {
namespace {

namespace cp = platform::codepage;

const std::string kFixed = std::string(kFixedHeaders);
const std::string kAlive = std::string(kKeepAliveLines);
const std::string kNoAlive = std::string(kNoKeepAliveLines);

TEST(TaggedRequest, BuildsTheExactRequestBytes) {
    struct Case {
        const char* name;
        std::u16string tagged;
        std::string wire;  // UTF-8
    };
    // Holds just the three required tags, so a case that appends one more shows the effect of that
    // tag against the defaults: POST, port 80 and keep-alive.
    const std::u16string base = u"<host>h</host><action>/a/b</action><query>x=1</query>";
    // A GET carries the query behind "?" and has no Content-Length; an empty query drops both. The
    // action gets exactly one leading slash, whether given as "a" or "//x". The port " 8080x"
    // reads as 8080: the blank is skipped and reading stops at the first non-digit. The two
    // Chinese characters take three UTF-8 bytes each, hence a length of 6.
    const Case cases[] = {
        {"post by default", base,
         "POST /a/b HTTP/1.1\r\nHost: h:80\r\n" + kFixed + kAlive + "Content-Length: 3\r\n\r\nx=1"},
        {"get", base + u"<method>get</method>",
         "GET /a/b?x=1 HTTP/1.1\r\nHost: h:80\r\n" + kFixed + kAlive + "\r\n"},
        {"other method sends a get", base + u"<method>PUT</method>",
         "GET /a/b?x=1 HTTP/1.1\r\nHost: h:80\r\n" + kFixed + kAlive + "\r\n"},
        {"get without query",
         u"<method>GET</method><host>h</host><action>a</action><query></query>",
         "GET /a HTTP/1.1\r\nHost: h:80\r\n" + kFixed + kAlive + "\r\n"},
        {"post without query", u"<host>h</host><action>a</action><query></query>",
         "POST /a HTTP/1.1\r\nHost: h:80\r\n" + kFixed + kAlive + "\r\n"},
        {"not alive", base + u"<alive>no</alive>",
         "POST /a/b HTTP/1.1\r\nHost: h:80\r\n" + kFixed + kNoAlive +
             "Content-Length: 3\r\n\r\nx=1"},
        {"alive in any case", base + u"<alive>TRUE</alive><port> 8080x</port>",
         "POST /a/b HTTP/1.1\r\nHost: h:8080\r\n" + kFixed + kAlive +
             "Content-Length: 3\r\n\r\nx=1"},
        {"chinese query counts utf-8 bytes",
         u"<host>h</host><action>a</action><query>\u4E66\u540D</query>",
         "POST /a HTTP/1.1\r\nHost: h:80\r\n" + kFixed + kAlive +
             "Content-Length: 6\r\n\r\n\xE4\xB9\xA6\xE5\x90\x8D"},
        {"leading slashes removed", u"<host>h</host><action>//x</action><query>q</query>",
         "POST /x HTTP/1.1\r\nHost: h:80\r\n" + kFixed + kAlive + "Content-Length: 1\r\n\r\nq"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<TaggedRequest> r = ParseTaggedRequest(c.tagged);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(cp::ToUtf8(BuildTaggedRequest(*r)), c.wire);
    }
}

TEST(TaggedRequest, ReadsFieldsAsTheyStand) {
    // Values come back raw: blanks stay and "&amp;" is not decoded.
    EXPECT_EQ(TagValue(u"<a> x &amp; </a>", u"a"), u" x &amp; ");
    EXPECT_EQ(TagValue(u"</a><a>x", u"a"), u"") << "closing tag first";
    EXPECT_EQ(TagValue(u"<a>x</a><a>y</a>", u"a"), u"x");
    // A tag that is never closed gives no value at all, whereas both tags in the wrong order give
    // an empty one.
    EXPECT_FALSE(TagValue(u"<a>x", u"a").has_value());

    // Each text lacks one of host, action and query. The tag itself is what counts here, as an
    // empty query element still parses.
    EXPECT_FALSE(ParseTaggedRequest(u"<action>a</action><query>q</query>"));
    EXPECT_FALSE(ParseTaggedRequest(u"<host>h</host><query>q</query>"));
    EXPECT_FALSE(ParseTaggedRequest(u"<host>h</host><action>a</action>"));

    std::optional<TaggedRequest> r = ParseTaggedRequest(
        u"<debug>Yes</debug><host>h</host><action>a</action><query>q</query><port>x</port>");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->debug);
    // A port without digits becomes 0, not the default 80 that applies when the tag is absent.
    EXPECT_EQ(r->port, 0);
}

TEST(TaggedRequest, RefusesTextsThatWouldBreakTheRequest) {
    struct Case {
        std::u16string tagged;
        bool ok;
    };
    const std::u16string q = u"<query>x=1</query>";
    // Blanks and line breaks would split the request line or a header. The same break is accepted
    // in a POST query, which travels as the body, but refused for GET, where the query is part of
    // the request line. Ports are tried at both edges: 0 and 65536 fail, 65535 passes.
    const Case cases[] = {
        {u"<host>h</host><action>a</action>" + q, true},
        {u"<host>h\r\nX: 1</host><action>a</action>" + q, false},
        {u"<host>h h</host><action>a</action>" + q, false},
        {u"<host></host><action>a</action>" + q, false},
        {u"<host>h</host><action>a b</action>" + q, false},
        {u"<host>h</host><action>a\nb</action>" + q, false},
        {u"<host>h</host><action>a</action><method>G T</method>" + q, false},
        {u"<host>h</host><action>a</action><method>GET</method><query>x\r\nY: 1</query>", false},
        {u"<host>h</host><action>a</action><query>x\r\nmulti-line body</query>", true},
        {u"<host>h</host><action>a</action><port>0</port>" + q, false},
        {u"<host>h</host><action>a</action><port>65536</port>" + q, false},
        {u"<host>h</host><action>a</action><port>65535</port>" + q, true},
        {u"<host>h\x01</host><action>a</action>" + q, false},
    };
    for (const Case& c : cases) {
        std::optional<TaggedRequest> r = ParseTaggedRequest(c.tagged);
        // Parsing has to succeed even for the bad texts; refusing them is left to RequestProblem.
        ASSERT_TRUE(r);
        EXPECT_EQ(RequestProblem(*r).empty(), c.ok) << cp::ToUtf8(c.tagged);
    }
}

}  // namespace
}  // namespace kelvane
