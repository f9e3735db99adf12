/*
 * Drives CHttpClient against a scripted server on the loopback address and checks reply framing,
 * reuse of kept connections, the single retry, address restriction and failures. Most tests go
 * through Talk, which runs one request and reply on a client of its own. Connections that outlive
 * a client sit in the keepalive store, which the tests share, so those that use it clear it before
 * and after.
 */
#include "connectors/kelvane/httpclient.h"

#include <gtest/gtest.h>

#include "connectors/kelvane/keepalive.h"
#include "connectors/kelvane/tests/scripted_server.h"

namespace kelvane {
namespace {

using namespace kelvane::test;

const std::string kRequest = "GET /x HTTP/1.1\r\nHost: h\r\n\r\n";

// The overall limit is larger than the connect and wait limits together, so a stalled step runs
// into its own limit first.
ClientTimeouts Short() {
    ClientTimeouts t;
    t.connect = std::chrono::milliseconds(2000);
    t.wait = std::chrono::milliseconds(3000);
    t.overall = std::chrono::milliseconds(10000);
    return t;
}

// The result starts at -1, the value ReceiveReply gives on failure, so a request that could not be
// sent also counts as failed; `sent` tells the two apart.
struct Exchange {
    bool sent = false;
    long result = -1;
    std::string text;
};

// Each call builds a new client, so a connection reused between two calls can only come from the
// keepalive store. An `expected` of -1 leaves the end of the reply to its own headers or to the
// close.
Exchange Talk(int port, bool keepAlive, long expected = -1, size_t limit = 200000) {
    CHttpClient client("127.0.0.1", port);
    client.SetTimeouts(Short());
    Exchange e;
    e.sent = client.SendRequest(kRequest, keepAlive);
    if (e.sent)
        e.result = client.ReceiveReply(e.text, expected, limit);
    return e;
}

TEST(CHttpClient, ReadsRepliesAsTheServerFramesThem) {
    const std::string head = "HTTP/1.1 200 OK\r\n";
    struct Case {
        const char* name;
        Script script;
        long expected;
        size_t limit;
        bool ok;
        std::string text;
    };
    // The chunks are 5 bytes "hello" with an extension, 3 bytes "abc", then the 0 chunk with a
    // trailer. The client returns the head unchanged, followed by "helloabc"; sizes, extension and
    // trailer are gone.
    const std::string chunked =
        head + "Transfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n3\r\nabc\r\n0\r\nT: v\r\n\r\n";
    // A close ends a reply without a length properly, but after 3 of 10 announced bytes it is a
    // failure. A 500-byte body against a limit of 300 fails with empty text instead of being
    // truncated. With an expected length of 10 the reply may be longer: all 14 bytes come back.
    const Case cases[] = {
        {"byte by byte", {Read(), SendBytewise(Reply("none"))}, -1, 200000, true, Reply("none")},
        {"chunked with extensions and trailers",
         {Read(), SendBytewise(chunked)},
         -1,
         200000,
         true,
         head + "Transfer-Encoding: chunked\r\n\r\nhelloabc"},
        {"length zero", {Read(), Send(Reply(""))}, -1, 200000, true, Reply("")},
        {"close-delimited",
         {Read(), Send(head + "\r\nto the end"), Close()},
         -1,
         200000,
         true,
         head + "\r\nto the end"},
        {"overflow fails", {Read(), Send(Reply(std::string(500, 'x')))}, -1, 300, false, ""},
        {"cut short",
         {Read(), Send(head + "Content-Length: 10\r\n\r\nabc"), Close()},
         -1,
         200000,
         false,
         ""},
        {"closed at once", {Read(), Close()}, -1, 200000, false, ""},
        {"expected length", {Read(), Send("HTTP/1.1 200 O")}, 10, 200000, true, "HTTP/1.1 200 O"},
        {"not http", {Read(), Send("hello\r\n\r\n")}, -1, 200000, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server({c.script});
        Exchange e = Talk(server.port(), false, c.expected, c.limit);
        EXPECT_TRUE(e.sent);
        // On success the result counts head and body together, which is the size of the returned
        // text.
        EXPECT_EQ(e.result, c.ok ? static_cast<long>(c.text.size()) : -1);
        EXPECT_EQ(e.text, c.text);
        // This holds for the failing rows too: a new connection that is closed at once is not
        // tried again.
        ASSERT_EQ(server.Requests().size(), 1u);
        EXPECT_EQ(server.Requests()[0], kRequest);
    }
}

TEST(CHttpClient, KeepAliveConnectionIsKeyedByHostAndPort) {
    keepalive::Clear();
    // Each inner list is the script of one connection, in the order in which connections arrive.
    // Server a therefore answers its second request only on a second connection.
    ScriptedServer a({{Read(), Send(Reply("1"))}, {Read(), Send(Reply("2"))}});
    ScriptedServer b({{Read(), Send(Reply("3"))}});
    EXPECT_EQ(Talk(a.port(), true).text, Reply("1"));
    EXPECT_TRUE(keepalive::Holds("127.0.0.1", a.port()));
    EXPECT_EQ(Talk(b.port(), true).text, Reply("3"));  // same host, another port: new connection
    EXPECT_TRUE(keepalive::Holds("127.0.0.1", b.port()));
    EXPECT_EQ(Talk(a.port(), true).text, Reply("2")) << "a's kept connection was closed";
    EXPECT_EQ(a.Connections(), 2);
    EXPECT_EQ(b.Connections(), 1);
    keepalive::Clear();
}

TEST(CHttpClient, ReusesTheKeptConnectionForTheSameServer) {
    keepalive::Clear();
    // Both replies belong to one script, so the second is sent only if the second request arrives
    // on the same connection.
    ScriptedServer s({{Read(), Send(Reply("1")), Read(), Send(Reply("2"))}});
    EXPECT_EQ(Talk(s.port(), true).text, Reply("1"));
    EXPECT_EQ(Talk(s.port(), true).text, Reply("2"));
    EXPECT_EQ(s.Connections(), 1);
    // A reply that ends with the close is never kept.
    ScriptedServer t({{Read(), Send("HTTP/1.1 200 OK\r\n\r\nx"), Close()}});
    // 17 bytes of status line, 2 of the blank line and 1 of body make 20.
    EXPECT_EQ(Talk(t.port(), true).result, 20);
    EXPECT_FALSE(keepalive::Holds("127.0.0.1", t.port()));
    keepalive::Clear();
}

TEST(CHttpClient, IdleConnectionClosedByTheServerIsReconnectedOnce) {
    keepalive::Clear();
    // The server reads the second request on the kept connection and hangs up
    // without a reply: the client asks again once on a new connection.
    ScriptedServer s({{Read(), Send(Reply("1")), Read(), Close()}, {Read(), Send(Reply("2"))}});
    EXPECT_EQ(Talk(s.port(), true).text, Reply("1"));
    Exchange second = Talk(s.port(), true);
    EXPECT_EQ(second.text, Reply("2"));
    EXPECT_EQ(s.Connections(), 2);
    // The three are the first request, the second one lost on the kept connection, and its repeat
    // on the new connection at index 2.
    ASSERT_EQ(s.Requests().size(), 3u);
    EXPECT_EQ(s.Requests()[2], kRequest) << "the whole request is sent again";

    // A server that hangs up on the retry as well: a failure, not an empty reply.
    ScriptedServer t({{Read(), Send(Reply("1")), Read(), Close()}, {Read(), Close()}});
    EXPECT_EQ(Talk(t.port(), true).text, Reply("1"));
    Exchange failed = Talk(t.port(), true);
    EXPECT_EQ(failed.result, -1);
    // Two connections show that the retry happens once and is not repeated when it fails too.
    EXPECT_EQ(t.Connections(), 2);
    keepalive::Clear();
}

TEST(CHttpClient, ConnectsOnlyToTheCheckedAddresses) {
    // The name is never resolved again: the checked address is the one used.
    ScriptedServer s({{Read(), Send(Reply("ok"))}});
    std::error_code ec;
    std::vector<Address> checked = Resolve("127.0.0.1", s.port(), ec);
    // The top-level domain "invalid" is reserved and does not resolve, so a reply can only come
    // through the addresses given to RestrictTo.
    CHttpClient client("name.invalid", s.port());
    client.SetTimeouts(Short());
    client.RestrictTo(checked);
    ASSERT_TRUE(client.SendRequest(kRequest, false));
    std::string text;
    EXPECT_GT(client.ReceiveReply(text, -1, 200000), 0);

    CHttpClient nowhere("127.0.0.1", s.port());
    nowhere.SetTimeouts(Short());
    // An empty list means that no address may be used, not that there is no restriction: the
    // request fails although the server's own address is given as host.
    nowhere.RestrictTo({});
    EXPECT_FALSE(nowhere.SendRequest(kRequest, false));
}

TEST(CHttpClient, ConnectionFailuresAreReported) {
    int port;
    {
        // The server is destroyed at the end of this block, so the port was valid a moment ago but
        // has no listener when the client connects.
        ScriptedServer gone({});
        port = gone.port();
    }
    CHttpClient refused("127.0.0.1", port);
    refused.SetTimeouts(Short());
    EXPECT_FALSE(refused.SendRequest(kRequest, false));

    // A host that names nothing (a made-up name would ask the network's
    // resolver, whose answer the test cannot rely on).
    CHttpClient unknown("", 80);
    unknown.SetTimeouts(Short());
    EXPECT_FALSE(unknown.SendRequest(kRequest, false));

    // A server that never answers runs into the wait limit.
    ScriptedServer silent({{Read(), Pause(2500)}});
    CHttpClient client("127.0.0.1", silent.port());
    ClientTimeouts t = Short();
    // 300 ms is well below the server's pause of 2500 ms, whereas the usual wait of 3000 ms would
    // outlast it. Sending still succeeds; only the wait for the reply fails.
    t.wait = std::chrono::milliseconds(300);
    client.SetTimeouts(t);
    ASSERT_TRUE(client.SendRequest(kRequest, false));
    std::string text;
    EXPECT_EQ(client.ReceiveReply(text, -1, 200000), -1);
}

}  // namespace
}  // namespace kelvane
