/*
 * Checks how a target's settings are read from an ini file and how a search term becomes a PQF
 * query. The settings tests write marvo.ini into a temporary folder and read it back through
 * ReadHostSettings. The query tests build an AccessPoints table from text or from a file and look
 * at the queries or attribute values it gives. Each test has its own folder or table, so they can
 * run in any order.
 */
#include <gtest/gtest.h>

#include "peers.h"
#include "platform/codepage.h"
#include "zoom/hostsettings.h"
#include "zoom/query.h"

using namespace zoom;
namespace cp = platform::codepage;
using zoomtest::TempDir;
using zoomtest::WriteText;

TEST(HostSettings, PortProxyCharsetAndIpFollowTheHostSection) {
    TempDir dir;
    const auto ini = dir.path() / "marvo.ini";
    // [Proxy] is shared by all hosts and is used only when the host's own section turns the proxy
    // on. Keys are written in mixed case on purpose.
    WriteText(ini,
              "[lib.example]\nport=2100\nproxy=yes\nSyntax=USmarc\nCharset=utf8\nIP=10.0.0.7\n"
              "timeout=90\n"
              "[direct]\nproxy=FALSE\nTimeout=none\n"
              "[Proxy]\nhostname=127.0.0.1\nport=3128\nuser=alice\npass=s3cret\n");

    HostSettings s = ReadHostSettings(ini, u"lib.example");
    EXPECT_EQ(s.section, u"lib.example");
    // The IP key replaces the name as the address to connect to, while `section` keeps the name.
    // Without the key, as for [direct] below, the host is the target's name.
    EXPECT_EQ(s.host, u"10.0.0.7");
    EXPECT_EQ(s.port, 2100);
    EXPECT_EQ(s.preferredSyntax, "USmarc");
    EXPECT_TRUE(s.utf8Queries);
    EXPECT_EQ(s.timeoutSeconds, 90);
    ASSERT_TRUE(s.proxy.has_value());
    EXPECT_EQ(s.proxy->host, "127.0.0.1");
    EXPECT_EQ(s.proxy->port, 3128);
    EXPECT_EQ(s.proxy->user, "alice");
    EXPECT_EQ(s.proxy->password, "s3cret");

    // A port in the target wins over the section's; a bad one reads as 0.
    EXPECT_EQ(ReadHostSettings(ini, u"lib.example:7090").port, 7090);
    EXPECT_EQ(ReadHostSettings(ini, u"lib.example:x").port, 0);
    s = ReadHostSettings(ini, u"direct");
    // Without a port in the target or the section, the port is 210.
    EXPECT_EQ(s.port, 210);
    EXPECT_FALSE(s.proxy.has_value());
    EXPECT_FALSE(s.utf8Queries);
    EXPECT_EQ(s.timeoutSeconds, std::nullopt) << "no number: YAZ's own wait";
    EXPECT_EQ(s.host, u"direct");
    // No section at all: defaults, direct.
    s = ReadHostSettings(ini, u"unknown.host");
    EXPECT_EQ(s.port, 210);
    EXPECT_FALSE(s.proxy.has_value());
}

TEST(HostSettings, ProxyNeedsAHostnameAndAUserForThePassword) {
    TempDir dir;
    const auto ini = dir.path() / "marvo.ini";
    // The host asks for a proxy, but without a hostname there is none to use, whatever else
    // [Proxy] holds.
    WriteText(ini, "[h]\nproxy=1\n[Proxy]\nport=9\npass=orphan\n");
    EXPECT_FALSE(ReadHostSettings(ini, u"h").proxy.has_value());

    WriteText(ini, "[h]\nproxy=1\n[Proxy]\nhostname=192.0.2.1\npass=orphan\n");
    auto s = ReadHostSettings(ini, u"h");
    ASSERT_TRUE(s.proxy.has_value());
    // The port key is left out here, so the default for the proxy applies.
    EXPECT_EQ(s.proxy->port, 1080);
    EXPECT_EQ(s.proxy->user, "");
    EXPECT_EQ(s.proxy->password, "");  // a password alone is not used

    // Separators inside user name and password stay where they belong.
    WriteText(ini, "[h]\nproxy=1\n[Proxy]\nhostname=192.0.2.1\nuser=a/b?c\npass=p/q\n");
    s = ReadHostSettings(ini, u"h");
    EXPECT_EQ(s.proxy->user, "a/b?c");
    EXPECT_EQ(s.proxy->password, "p/q");
}

TEST(SearchQuery, AccessPointsFromTheTableAndQuotedTerms) {
    // The ISBN item can be found by its name, uni_name or comment. The others cover a repeated
    // name, a value with PQF operators in it, a missing value and a name containing a quote.
    const AccessPoints table = AccessPoints::FromText(
        "<zoom><group><item name='ISBN' uni_name='国际标准书号' comment='isbn number' value='7'/>"
        "<item name='Title' value='4'/><item name='Title' value='99'/>"
        "<item name='Bad' value='4 @or x'/><item name='NoValue'/>"
        "<item name='Q\"' value='1'/></group></zoom>");
    struct Case {
        std::u16string_view accessPoint, term, query;
    };
    // An access point that gives no usable number leaves the bare quoted term. In the last row the
    // quote is dropped and the backslash doubled, so @or stays inside the quotes as a word and
    // does not act as an operator.
    const Case cases[] = {
        {u"ISBN", u"7-5600", u"@attr 1=7 \"7-5600\""},
        {u"国际标准书号", u"x", u"@attr 1=7 \"x\""},
        {u"isbn number", u"x", u"@attr 1=7 \"x\""},
        {u"Title", u"a \"b\" c", u"@attr 1=4 \"a b c\""},  // first item wins, quotes dropped
        {u"title", u"x", u"\"x\""},                        // case-sensitive
        {u"", u"x", u"\"x\""},
        {u"Missing", u"x", u"\"x\""},
        {u"NoValue", u"x", u"\"x\""},
        {u"Bad", u"x", u"\"x\""},  // a value that is not a number is not pasted into PQF
        {u"Q\"", u"x", u"\"x\""},  // an access point with a double quote matches nothing
        {u"ISBN", u"a\\\" @or", u"@attr 1=7 \"a\\\\ @or\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BuildSearchQuery(table, c.accessPoint, c.term), c.query)
            << std::string(c.accessPoint.begin(), c.accessPoint.end());
    }
    // Broken XML and a missing file both act as an empty table: the search still goes out, without
    // an attribute.
    EXPECT_EQ(BuildSearchQuery(AccessPoints::FromText("<not xml"), u"ISBN", u"x"), u"\"x\"");
    EXPECT_EQ(BuildSearchQuery(AccessPoints::Load("/nonexistent/zoom.xml"), u"ISBN", u"x"),
              u"\"x\"");
    // Called directly, QuotePqfTerm escapes a quote with a backslash; it is BuildSearchQuery that
    // drops quotes from a term.
    EXPECT_EQ(QuotePqfTerm(u"a\"b\\c"), u"\"a\\\"b\\\\c\"");
}

TEST(SearchQuery, TheTableIsReadInTheEncodingItDeclares) {
    // The Chinese names are what tests the encoding, since ASCII names alone would read the same
    // in GBK and UTF-8.
    const std::u16string body =
        u"<zoom>\r\n  <item name=\"题名\" uni_name=\"Title\" value=\"4\"/>\r\n"
        u"  <item name=\"x\" comment=\"国际标准书号\" value=\"7\"/>\r\n</zoom>\r\n";
    // The caller passes the encoding with its quotes, so that both quote styles can be tried.
    const auto declared = [&](const char* encoding) {
        return u"<?xml version=\"1.0\" encoding=" + cp::Widen(encoding) + u" ?>\r\n" + body;
    };
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"GB2312", cp::ToGbk(declared("\"GB2312\""))},
        {"gbk, single quotes", cp::ToGbk(declared("'gbk'"))},
        {"GB18030", cp::Encode(declared("\"GB18030\""), 54936)},
        {"UTF-8 declared", cp::ToUtf8(declared("\"UTF-8\""))},
        {"UTF-8 without declaration", cp::ToUtf8(body)},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + cp::ToUtf8(declared("\"utf-8\""))},
        {"UTF-16LE with its mark", cp::EncodeUtf16Le(declared("\"UTF-16\""), true)},
        {"Unicode, as the settings documents are written",
         cp::EncodeUtf16Le(declared("\"Unicode\""), true)},
    };
    TempDir dir;
    for (const Case& c : cases) {
        // Each case overwrites the same file, so the table must be loaded anew every time.
        WriteText(dir.path() / "zoom.xml", c.bytes);
        const AccessPoints table = AccessPoints::Load(dir.path() / "zoom.xml");
        // The three lookups go through name, comment and uni_name, so each attribute is seen to
        // survive the decoding.
        EXPECT_EQ(table.UseAttribute(u"题名"), u"4") << c.what;
        EXPECT_EQ(table.UseAttribute(u"国际标准书号"), u"7") << c.what;
        EXPECT_EQ(table.UseAttribute(u"Title"), u"4") << c.what;
    }
    // An encoding nobody knows leaves the parser to its own reading.
    EXPECT_TRUE(AccessPoints::FromText(cp::ToUtf8(declared("\"x-unknown\""))).HasRoot());
}
