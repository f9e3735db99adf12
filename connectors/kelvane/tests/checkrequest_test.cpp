/*
 * Exercises the check service at three levels: parsing requests and building replies, ServeRequest
 * working on a host record, and whole checks that load signed plug-ins and talk to scripted
 * servers on the loopback address. ServeRequestTest replaces the check with a stub that logs its
 * queries, so a test can tell whether a request got that far. CheckTest builds a temporary folder
 * with a trust anchor and plug-ins; its tests write profile entries first and then run
 * CCheckRequest with the context made from that folder.
 */
#include "connectors/kelvane/checkrequest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "connectors/kelvane/keepalive.h"
#include "connectors/kelvane/tests/fixtures.h"
#include "connectors/kelvane/tests/scripted_server.h"
#include "platform/codepage.h"
#include "platform/profile.h"

namespace kelvane {
namespace {

using namespace kelvane::test;
using Completeness = CCheckRequest::Completeness;

TEST(CheckService, KnowsWhenARequestIsComplete) {
    struct Case {
        std::string bytes;
        Completeness expected;
    };
    // A GET needs its blank line and a "?" in the request line; the one in a Referer does not
    // count. A POST is complete when the body has as many bytes as Content-Length says, so 9 of 10
    // is incomplete, and a Content-Length behind the blank line is body text. A length that is
    // negative, malformed or beyond the 128000 bytes of the request buffer is refused at once
    // instead of waited for.
    const Case cases[] = {
        {"GET /check?provider=a&custid=b HTTP/1.1\r\n\r\n", Completeness::kComplete},
        {"get /check?x HTTP/1.1\r\nHost: h\r\n\r\n", Completeness::kComplete},
        {"GET /check?provider=a HTTP/1.1\r\nHost: h", Completeness::kIncomplete},
        {"GET / HTTP/1.1\r\n\r\n", Completeness::kRefused},
        {"GET / HTTP/1.1\r\nReferer: http://x/?a=1\r\n\r\n", Completeness::kRefused},
        {"POST /check HTTP/1.1\r\nContent-Length: 10\r\n\r\n123456789", Completeness::kIncomplete},
        {"POST /check HTTP/1.1\r\nContent-Length: 10\r\n\r\n1234567890", Completeness::kComplete},
        {"POST /check HTTP/1.1\r\ncontent-length: 3\r\n\r\nabc", Completeness::kComplete},
        {"POST /check HTTP/1.1\r\nContent-Length: 0\r\n\r\n", Completeness::kComplete},
        {"POST /check HTTP/1.1\r\nHost: h\r\n\r\n", Completeness::kComplete},
        {"POST /check HTTP/1.1\r\nContent-Length: -1\r\n\r\n", Completeness::kRefused},
        {"POST /check HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", Completeness::kRefused},
        {"POST /check HTTP/1.1\r\nContent-Length: 999999\r\n\r\n", Completeness::kRefused},
        {"POST /c HTTP/1.1\r\n\r\nContent-Length: 50\r\n", Completeness::kComplete},
        {"PUT /check?x HTTP/1.1\r\n\r\n", Completeness::kRefused},
        {"GET", Completeness::kIncomplete},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CCheckRequest::IsRequestComplete(c.bytes), c.expected) << c.bytes;
    }
}

TEST(CheckService, TakesTheQueryFromTheRequestLineOrBody) {
    struct Case {
        std::string bytes;
        std::optional<std::u16string> query;
    };
    // The bytes D6 D0 are GBK for U+4E2D, so a raw query is read in that code page. In the third
    // case the header "X: b c" does contain a blank, but the query has to end inside the request
    // line. A POST without Content-Length yields what follows its blank line.
    const Case cases[] = {
        {"GET /check?provider=a&custid=b HTTP/1.1\r\n\r\n", u"provider=a&custid=b"},
        {"GET /check?t=\xD6\xD0 HTTP/1.1\r\n\r\n", u"t=\u4E2D"},
        {"GET /check?a=1\r\nX: b c\r\n\r\n", std::nullopt},  // no blank after the query
        {"GET ?x HTTP/1.1\r\n\r\n", std::nullopt},           // "?" before the sixth byte
        {"POST /c HTTP/1.1\r\nContent-Length: 3\r\n\r\na=1", u"a=1"},
        {"POST /c HTTP/1.1\r\n\r\nprovider=p", u"provider=p"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CCheckRequest::ExtractQuery(c.bytes), c.query) << c.bytes;
    }
}

TEST(CheckService, ReplyIsPlainHttpWithAnRfc1123Date) {
    EXPECT_EQ(CCheckRequest::BuildResponse("none", 1781674093),
              "HTTP/1.1 200 OK\r\n"
              "Date: Wed, 17 Jun 2026 05:28:13 GMT\r\n"
              "Server: Tovrane CheckDup 0.1\r\n"
              "Connection: Keep-Alive\r\n"
              "Content-Type: text/html\r\n"
              "Content-Length: 4\r\n"
              "\r\n"
              "none");
    // 17 is the length of the status line with its line end, so the Date line comes directly after
    // it. Time 0 also shows that the day is padded to two digits.
    EXPECT_EQ(CCheckRequest::BuildResponse("", 0).find("Date: Thu, 01 Jan 1970 00:00:00 GMT"), 17u);
}

class ServeRequestTest : public ::testing::Test {
protected:
    // Plays the host's part: a zeroed record, so RequestLength starts at 0, and a request buffer
    // that the host owns.
    ServeRequestTest() {
        std::memset(conn_.get(), 0, sizeof(ServConn));
        conn_->Request = request_.data();
    }
    // The clock is fixed at 0, so a reply can be compared byte for byte with BuildResponse(...,
    // 0).
    int Feed(std::string_view bytes) {
        return ServeRequest(conn_.get(), bytes.data(), static_cast<int>(bytes.size()), check_,
                            [] { return std::time_t{0}; });
    }
    std::unique_ptr<ServConn> conn_ = std::make_unique<ServConn>();
    // One byte more than the longest request, for the NUL that the record's contract asks for.
    std::vector<char> request_ = std::vector<char>(SERVCONN_REQUEST_SIZE + 1);
    std::vector<std::u16string> queries_;
    // Logs each query before answering; the size of queries_ is the number of checks that ran.
    std::function<std::string(std::u16string_view)> check_ = [this](std::u16string_view q) {
        queries_.emplace_back(q);
        return std::string("2 got");
    };
};

// ReplyState and IdleTicks start at 5, so the -1 and 0 found at the end must have been written
// with the reply. RequestLength still shows the full request afterwards, since resetting it is the
// host's task.
TEST_F(ServeRequestTest, AnswersARequestThatArrivesInPieces) {
    const std::string request = "GET /check?provider=a&custid=b HTTP/1.1\r\nHost: h\r\n\r\n";
    conn_->ReplyState = 5;
    conn_->IdleTicks = 5;
    // Stops one byte short: the final "\n" completes the blank line and is fed separately, as the
    // one call that may produce a reply.
    for (size_t i = 0; i + 1 < request.size(); ++i) {
        ASSERT_EQ(Feed(request.substr(i, 1)), SERVMAIN_MORE) << i;
    }
    ASSERT_EQ(Feed(request.substr(request.size() - 1)), SERVMAIN_REPLY);
    EXPECT_EQ(std::string(conn_->Response), CCheckRequest::BuildResponse("2 got", 0));
    EXPECT_EQ(queries_, std::vector<std::u16string>{u"provider=a&custid=b"});
    EXPECT_EQ(conn_->ReplyState, -1);
    EXPECT_EQ(conn_->IdleTicks, 0);
    EXPECT_EQ(conn_->RequestLength, static_cast<int32_t>(request.size()));
}

TEST_F(ServeRequestTest, RefusesWhatItCannotAnswer) {
    EXPECT_EQ(ServeRequest(conn_.get(), "x", 0, check_, [] { return std::time_t{0}; }),
              SERVMAIN_REFUSED);
    EXPECT_EQ(ServeRequest(nullptr, "x", 1, check_, [] { return std::time_t{0}; }),
              SERVMAIN_REFUSED);
    EXPECT_EQ(Feed("GET / HTTP/1.1\r\n\r\n"), SERVMAIN_REFUSED);
    EXPECT_EQ(conn_->Response[0], '\0') << "no reply is written for a refused request";

    // Resets the length as a host does between requests; otherwise the next bytes would be
    // appended to the refused request.
    conn_->RequestLength = 0;
    const std::string head = "POST /c HTTP/1.1\r\nContent-Length: 127000\r\n\r\n";
    EXPECT_EQ(Feed(head), SERVMAIN_MORE);
    // The head is 44 bytes, so this part is 127956 bytes and the buffer holds exactly 128000. That
    // is more than the 127000 body bytes announced, and the request still counts as complete.
    std::string part(SERVCONN_REQUEST_SIZE - head.size(), 'a');
    EXPECT_EQ(Feed(part), SERVMAIN_REPLY) << "exactly 128000 bytes still fit";
    conn_->RequestLength = 0;
    EXPECT_EQ(Feed(std::string(64000, 'P')), SERVMAIN_MORE);
    // Either call would fit alone; together they make 128001 bytes, one too many. The first gives
    // SERVMAIN_MORE because no request line has ended yet.
    EXPECT_EQ(Feed(std::string(64001, 'P')), SERVMAIN_REFUSED) << "two calls passing 128000";
    // The large POST is the one request so far that reached the check.
    EXPECT_TRUE(queries_.size() == 1);

    // A GET whose query is not followed by a blank is answered "fail" unchecked.
    conn_->RequestLength = 0;
    EXPECT_EQ(Feed("GET /check?a=1\r\n\r\n"), SERVMAIN_REPLY);
    EXPECT_EQ(std::string(conn_->Response), CCheckRequest::BuildResponse("fail", 0));
    EXPECT_TRUE(queries_.size() == 1);
}

class CheckTest : public ::testing::Test {
protected:
    // The public half of key_ becomes the trust anchor, and both plug-ins are signed with the same
    // key. "bare" therefore passes the signature check and fails later, for its missing exports.
    void SetUp() override {
        folder_ = dir_.path();
        WriteBytes(folder_ / "Kelvane.pub", key_.publicB64 + "\n");
        InstallPlugin(folder_, "opac", "testopac", key_);
        InstallPlugin(folder_, "bare", "noexports", key_);
    }
    // Kept connections live outside the fixture, so they are dropped here and cannot carry over
    // into the next test, whose servers are different ones.
    void TearDown() override { keepalive::Clear(); }

    // No provisioning host is set, so a missing plug-in or entry is a plain failure unless a test
    // fills in host and port. The keys are read from the file on each call.
    CheckContext Context() {
        CheckContext c;
        c.folder = folder_;
        c.ini = folder_ / "Kelvane.ini";
        c.plugins = &plugins_;
        c.provision.folder = folder_;
        c.provision.ini = c.ini;
        c.provision.keys = LoadTrustAnchor(folder_ / "Kelvane.pub");
        c.timeouts.wait = std::chrono::milliseconds(3000);
        c.provision.timeouts = c.timeouts;
        return c;
    }
    // Writes one profile entry: the provider is the section, the custid the key, and the value has
    // the form "plugin,host:port/path".
    void Entry(std::u16string_view provider, std::u16string_view custid, std::string entry) {
        platform::profile::WriteString(folder_ / "Kelvane.ini", provider, custid,
                                       platform::codepage::FromUtf8(entry));
    }

    TempDir dir_;
    std::filesystem::path folder_;
    SigningKey key_ = NewKey();
    PluginTable plugins_;
};

TEST_F(CheckTest, AsksTheOpacThroughThePlugin) {
    // One connection with two exchanges: the second check has to reuse the first one's connection
    // to get its answer.
    ScriptedServer opac({{Read(), Send(Reply("3 got")), Read(), Send(Reply("overlong"))}});
    const std::string address = "127.0.0.1:" + std::to_string(opac.port());
    // The letter case, the extension and the blank after the name are all tolerated, and the entry
    // still finds the plug-in installed as "opac".
    Entry(u"lib", u"7", "Opac.DLL , " + address + "/find");

    CCheckRequest check(u"provider=lib&custid=7&isbn=%u4E66");
    ASSERT_EQ(check.Check(Context()), 0);
    EXPECT_EQ(check.result(), "3 got");
    ASSERT_EQ(opac.Requests().size(), 1u);
    // The query reaches the OPAC as it was given, with %u4E66 left undecoded.
    EXPECT_EQ(opac.Requests()[0], "GET /find?provider=lib&custid=7&isbn=%u4E66 HTTP/1.1\r\nHost: " +
                                      address + "\r\nConnection: Keep-Alive\r\n\r\n");

    // A plug-in that leaves its result unterminated gets it cut inside the buffer.
    CCheckRequest second(u"custid=7&provider=lib");
    // The parameters come in the other order this time; they are found by name, so the same entry
    // applies.
    ASSERT_EQ(second.Check(Context()), 0);
    EXPECT_EQ(second.result(), std::string(127, 'x'));
    EXPECT_EQ(opac.Connections(), 1) << "the kept connection carried both checks";
}

TEST_F(CheckTest, EveryFailureIsMinusOne) {
    ScriptedServer opac({{Read(), Close()}});
    const std::string address = "127.0.0.1:" + std::to_string(opac.port()) + "/find";
    Entry(u"lib", u"ok", "opac," + address);
    Entry(u"lib", u"bare", "bare," + address);
    Entry(u"lib", u"gone", "missing," + address);
    Entry(u"lib", u"unsigned", "unsigned," + address);
    Entry(u"lib", u"foreign", "foreign," + address);
    Entry(u"lib", u"badname", " opac," + address);
    // Installed properly first, then robbed of its signature file, so the missing signature is the
    // one thing that sets it apart from "opac".
    InstallPlugin(folder_, "unsigned", "testopac", key_);
    std::filesystem::remove(folder_ / "unsigned.so.sig");
    // The module and its signature belong together, but the fresh key is not in Kelvane.pub.
    InstallPlugin(folder_, "foreign", "testopac", NewKey());

    struct Case {
        const char16_t* query;
        const char* why;
    };
    // The cases fail at different stages: the first during the exchange with the OPAC, the next
    // ones at the plug-in or its entry, the last ones in the parameters. In "l%20b" the escape
    // stands for a blank, which a provider may not contain.
    const Case cases[] = {
        {u"provider=lib&custid=ok", "the OPAC hangs up"},
        {u"provider=lib&custid=bare", "the plug-in lacks its exports"},
        {u"provider=lib&custid=gone", "no file and no provisioning server"},
        {u"provider=lib&custid=unsigned", "no signature beside the module"},
        {u"provider=lib&custid=foreign", "signed by a key outside the trust anchor"},
        {u"provider=lib&custid=badname", "a blank in front of the name"},
        {u"provider=lib&custid=none", "no entry and no provisioning server"},
        {u"provider=&custid=ok", "empty provider"},
        {u"custid=ok", "no provider"},
        {u"provider=lib&custid=", "empty custid"},
        {u"provider=l%20b&custid=ok", "provider outside the allowed characters"},
    };
    for (const Case& c : cases) {
        CCheckRequest check(c.query);
        EXPECT_EQ(check.Check(Context()), -1) << c.why;
    }
}

// The service's workers check at the same time through one plug-in table; a
// plug-in that lacks its exports fails every check and harms none.
TEST_F(CheckTest, ChecksRunAtOnceThroughOnePluginTable) {
    Entry(u"lib", u"bare", "bare,127.0.0.1:1/find");
    // One context, and with it one plug-in table, is shared by all 16 threads, which makes 8000
    // checks in total.
    const CheckContext context = Context();
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 16; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                CCheckRequest check(u"provider=lib&custid=bare");
                // A failed check must also leave its result empty. Failures are counted here and
                // asserted once, after the threads have ended.
                if (check.Check(context) != -1 || !check.result().empty())
                    ++wrong;
            }
        });
    }
    // The threads use the context and the counter by reference, so they must end before either is
    // read or goes out of scope.
    for (std::thread& w : workers)
        w.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(CheckTest, ProvisionsAMissingPluginThenUsesIt) {
    // This server has to exist first, because its port goes into the reply of the provisioning
    // server.
    ScriptedServer opac({{Read(), Send(Reply("none"))}});
    const std::string module = PluginBytes("testopac");
    // The reply carries all that an installation needs: the file name in Content-Disposition, the
    // OPAC address in Host, the signature in its own header and the module as the body. It is
    // signed with the key that the trust anchor holds.
    ScriptedServer provisioning(
        {{Read(), Send("HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=fresh.so\r\n"
                       "Host: 127.0.0.1:" +
                       std::to_string(opac.port()) + "/find\r\nX-Plugin-Signature: " +
                       Sign(module, key_.secret) + "\r\nContent-Length: " +
                       std::to_string(module.size()) + "\r\n\r\n" + module)}});
    CheckContext context = Context();
    context.provision.host = "127.0.0.1";
    context.provision.port = provisioning.port();

    CCheckRequest check(u"provider=new&custid=1");
    ASSERT_EQ(check.Check(context), 0);
    EXPECT_EQ(check.result(), "none");
    // No entry existed for this provider and custid; the new one joins the file name without ".so"
    // to the address from the Host header.
    EXPECT_EQ(
        platform::profile::GetString(folder_ / "Kelvane.ini", u"new", u"1", u""),
        u"fresh,127.0.0.1:" + platform::codepage::Widen(std::to_string(opac.port())) + u"/find");
    EXPECT_EQ(ReadBytes(folder_ / "fresh.so"), module);
}

TEST_F(CheckTest, AnEntryWhoseNameNamesNoFileIsProvisioned) {
    ScriptedServer opac({{Read(), Send(Reply("2 got"))}});
    const std::string module = PluginBytes("testopac");
    // The address in this reply differs on purpose from the one in the entry, so the assertions
    // below can tell which of the two was used.
    ScriptedServer provisioning(
        {{Read(), Send("HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=fresh.so\r\n"
                       "Host: 127.0.0.1:1/elsewhere\r\nX-Plugin-Signature: " +
                       Sign(module, key_.secret) + "\r\nContent-Length: " +
                       std::to_string(module.size()) + "\r\n\r\n" + module)}});
    CheckContext context = Context();
    context.provision.host = "127.0.0.1";
    context.provision.port = provisioning.port();
    // A blank inside the name: no plug-in file can have it.
    Entry(u"lib", u"9", "Opac Lib.dll, 127.0.0.1:" + std::to_string(opac.port()) + "/find");

    CCheckRequest check(u"provider=lib&custid=9");
    ASSERT_EQ(check.Check(context), 0);
    EXPECT_EQ(check.result(), "2 got");  // the entry's OPAC, through the provisioned plug-in
    EXPECT_EQ(opac.Requests().size(), 1u);
    EXPECT_EQ(provisioning.Requests().size(), 1u);
    EXPECT_EQ(ReadBytes(folder_ / "fresh.so"), module);
    // The running check went to the old entry's address, while the profile now holds the
    // provisioned name and address for later checks.
    EXPECT_EQ(platform::profile::GetString(folder_ / "Kelvane.ini", u"lib", u"9", u""),
              u"fresh,127.0.0.1:1/elsewhere");
}

}  // namespace
}  // namespace kelvane
