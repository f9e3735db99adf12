// The session, its servers and the login and search exchanges against the
// scripted server of fake_server.h (whose assumptions are written there).
#include "connectors/kx5200/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "connectors/kx5200/exchange.h"
#include "connectors/kx5200/itemlist.h"
#include "connectors/kx5200/recordlist.h"
#include "fake_server.h"
#include "platform/net/socket.h"
#include "test_dir.h"

namespace kx5200 {
namespace {

using kxtest::Bytes;
using kxtest::FakeServer;
using kxtest::Library;
using ::testing::ElementsAre;

// Two seconds for each wait keep a test from hanging when no answer comes.
constexpr Timeouts kQuick{std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)};

// A port on 127.0.0.1 that nobody listens on.
uint16_t ClosedPort() {
    std::error_code error;
    uint16_t port = 0;
    // The returned value is dropped at the end of the statement; only the port number filled in by
    // the call is kept.
    platform::net::BindLoopback(0, 0, port, error);
    return port;
}

TEST(ServerAddresses, ReadsEntriesUpToTheFirstMissingOrEmptyOne) {
    kxtest::TempDir dir;
    // Entries are numbered from 1 and a gap ends the list. Here entry3 stands in another section,
    // so it does not close the gap and entry4 is not reached.
    const auto ini = dir.Write("kx5200.ini",
                               "[Server Address]\n"
                               "entry1=10.0.0.5 main catalogue\n"
                               "entry2=\xCD\xBC\xCA\xE9\xB9\xDD\n"  // GBK, read as it is
                               "entry4=never read\n"
                               "[Other]\nentry3=not this section\n");
    EXPECT_THAT(LoadServerAddresses(ini),
                ElementsAre("10.0.0.5 main catalogue", "\xCD\xBC\xCA\xE9\xB9\xDD"));

    // An empty entry ends the list just as a missing one does, so entry2 is not read even though
    // it has text.
    const auto empty = dir.Write("empty.ini", "[Server Address]\nentry1=\nentry2=b\n");
    EXPECT_TRUE(LoadServerAddresses(empty).empty());
    EXPECT_TRUE(LoadServerAddresses(dir.Path() / "missing.ini").empty());

    const auto longOne =
        dir.Write("long.ini", "[Server Address]\nentry1=" + std::string(300, 'a') + "\n");
    // A text of 300 characters is cut to 254 instead of being refused.
    EXPECT_EQ(LoadServerAddresses(longOne).at(0).size(), 254u);
}

TEST(ServerAddresses, ListedMeansAnAddressOrItsHostPartIgnoringCase) {
    const std::vector<std::string> listed{"10.0.0.5 main catalogue", "Lib.Example:4000"};
    struct Case {
        const char* name;
        bool listed;
    } cases[] = {
        {"10.0.0.5", true},         {"10.0.0.5 main catalogue", true},
        {"lib.example:4000", true}, {"lib.example", false},
        {"10.0.0.6", false},        {"", false},
        {"10.0.0.5 main", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsListedServer(listed, c.name), c.listed) << c.name;
}

TEST(Session, ListedEntryConnectsToItsHostPartAndIsFoundUnderIt) {
    FakeServer server(Library{});
    const std::string listed = server.Address() + " main catalogue";

    // Asked by its full text, the listed entry connects to the host part...
    {
        // The inner block ends the session's life before the requests are read below, since the
        // close request is sent on destruction.
        CKx5200Session session({listed}, 0x11223344, kQuick);
        CKx5200Server* s = session.GetServer(listed);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->Address(), server.Address());
        EXPECT_EQ(s->SessionId(), 77);
        // ...and is then found under it, on the same connection.
        EXPECT_EQ(session.GetServer(server.Address()), s);
        // The count stays at one because connecting changes the address of the listed entry itself
        // and adds no second one.
        EXPECT_EQ(session.ServerCount(), 1u);
        EXPECT_EQ(server.Connections(), 1);
    }
    // Destroying the session closed the server session with its tag and id.
    const auto requests = server.Requests();
    // Two requests in all: the second GetServer call sent nothing, as it found the open
    // connection.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].function, KX_OPEN_SESSION);
    EXPECT_EQ(requests[0].Int(0), 0x11223344);
    EXPECT_EQ(requests[1].function, KX_CLOSE_SESSION);
    EXPECT_EQ(requests[1].Int(0), 0x11223344);
    EXPECT_EQ(requests[1].Int(1), 77);

    // The host part asked for first does not match the listed entry.
    CKx5200Session session({listed}, 1, kQuick);
    ASSERT_NE(session.GetServer(server.Address()), nullptr);
    // One is the listed entry, still under its full text, and the other was added for the host
    // part. The order of the two lookups thus decides whether one server or two are kept.
    EXPECT_EQ(session.ServerCount(), 2u);
}

TEST(Session, ConnectFailureSetsTheConnectCode) {
    const std::string address = "127.0.0.1:" + std::to_string(ClosedPort());
    CKx5200Session session({address}, 1, kQuick);
    EXPECT_EQ(session.GetServer(address), nullptr);
    EXPECT_EQ(session.LastError(), KX_ERR_CONNECT);
}

TEST(Session, RefusedOpenLeavesNoServer) {
    Library library;
    // A negative session id in the reply means that the server refused, so the lookup fails
    // although the connection itself was made.
    library.sessionId = -1;
    FakeServer server(library);
    CKx5200Session session({server.Address()}, 1, kQuick);
    EXPECT_EQ(session.GetServer(server.Address()), nullptr);
}

TEST(Exchanges, LoginSendsUserPasswordAndDatabasePart) {
    FakeServer server(Library{});
    CKx5200Session session({server.Address()}, 1, kQuick);
    std::vector<uint8_t> reply;

    ExchangeResult r = Login(session, "reader", "s3cret", server.Address(), reply);
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(r.result, 1);
    // The part after the slash names the database; the login above had none. Both go over the same
    // connection, which is why three requests are expected below: one open and two logins.
    r = Login(session, "reader", "s3cret", server.Address() + "/lib2", reply);
    ASSERT_TRUE(r.answered);

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    const kxtest::Request& login = requests[1];
    EXPECT_EQ(login.function, KX_LOGIN);
    ASSERT_EQ(login.items.size(), 6u);
    EXPECT_EQ(login.Int(0), 77);
    EXPECT_EQ(login.Text(1), "reader");
    EXPECT_EQ(login.Text(2), "s3cret");
    EXPECT_EQ(login.items[3], Bytes{0});  // no database part: one NUL
    // The length item counts the closing NUL, so no database part gives 1 and "lib2" gives 4 + 1 =
    // 5.
    EXPECT_EQ(login.Int(4), 1);
    EXPECT_EQ(login.Int(5), 256);
    EXPECT_EQ(requests[2].Text(3), "lib2");
    EXPECT_EQ(requests[2].Int(4), 5);

    // The list came back prefixed with the server name.
    std::vector<int32_t> hits;
    std::string token;
    EXPECT_EQ(ParseHits(hits, reply, token), HitsStatus::Ok);
    const std::string name = server.Address() + "/lib";
    // ParseHits hands out numbers but no names, so the prefixed name is looked for in the raw
    // bytes.
    EXPECT_NE(std::search(reply.begin(), reply.end(), name.begin(), name.end()), reply.end());
}

TEST(Exchanges, EmptyServerNamesAreAnsweredLocally) {
    CKx5200Session session({"10.0.0.5 main", "lib2"}, 1, kQuick);
    std::vector<uint8_t> reply;
    ExchangeResult r = Login(session, "u", "p", "/db", reply);
    EXPECT_TRUE(r.answered);
    // For a local answer the result is the size of the list in bytes, here 4 + 5 + 12 = 21,
    // whereas a server's answer carries the result in its first item.
    EXPECT_EQ(r.result, 21);
    EXPECT_EQ(reply, LocalLoginList());
    EXPECT_FALSE(Login(session, "u", "p", "", reply, 21).answered);

    r = Search(session, "/main/200$a/x", reply, KX_SEARCH_FLAGS);
    EXPECT_TRUE(r.answered);
    const std::vector<std::string> names{"10.0.0.5 main", "lib2"};
    EXPECT_EQ(reply, ServerList(names, 8192));
    EXPECT_EQ(r.result, static_cast<int>(reply.size()));
    // Listed entries count whether or not they are connected, so two is the number the session
    // started with.
    EXPECT_EQ(session.ServerCount(), 2u);  // nothing connected, nothing added
}

TEST(Exchanges, SearchGoesToTheServerWithTheRestAsSearchPart) {
    Library library;
    // The page is keyed by the text after the first slash only, because the server name is taken
    // off before the search is sent.
    library.pages["db/200$a/x"] = {{4, 2}, ""};
    FakeServer server(library);
    CKx5200Session session({server.Address()}, 1, kQuick);
    std::vector<uint8_t> reply;
    const std::string text = server.Address() + "/db/200$a/x";
    const ExchangeResult r = Search(session, text, reply, KX_SEARCH_FLAGS | KX_SEARCH_MORE);
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(r.result, 2);

    const kxtest::Request search = server.Requests().back();
    EXPECT_EQ(search.function, KX_SEARCH);
    ASSERT_EQ(search.items.size(), 5u);
    EXPECT_EQ(search.Int(0), 77);
    EXPECT_EQ(search.Text(1), "db/200$a/x");
    // The search part "db/200$a/x" has ten characters, and its NUL makes eleven.
    EXPECT_EQ(search.Int(2), 11);
    // The room asked for is smaller than 8192 because prefixing makes the reply grow. The 3 * n +
    // 3 held back equals three times a server name of n characters and its slash; with 15
    // characters the server is told 8192 - 45 - 3 = 8144.
    EXPECT_EQ(search.Int(3), static_cast<int>(8192 - 3 * server.Address().size() - 3));
    EXPECT_EQ(search.Int(4), 0x8405);

    std::vector<int32_t> hits;
    std::string token;
    ASSERT_EQ(ParseHits(hits, reply, token), HitsStatus::Ok);
    EXPECT_THAT(hits, ElementsAre(4, 2));

    // Without a search part the server name is echoed, after the connect.
    const ExchangeResult echo = Search(session, server.Address(), reply, KX_SEARCH_FLAGS);
    EXPECT_TRUE(echo.answered);
    EXPECT_EQ(reply, EchoServerList(server.Address()));
    // Still the open and the one search: the echo is built locally once the server is connected.
    EXPECT_EQ(server.Requests().size(), 2u);
}

TEST(Exchanges, RequestsCarryTheStatusWordOfTheLastReply) {
    Library library;
    // The one scripted status goes to the first search reply, since the reply to the open carries
    // 0. The second search then sends 1234 back and gets 0 itself, which clears the session's last
    // error.
    library.statuses = {1234};
    FakeServer server(library);
    CKx5200Session session({server.Address()}, 1, kQuick);
    std::vector<uint8_t> reply;
    Search(session, server.Address() + "/a", reply, KX_SEARCH_FLAGS);
    EXPECT_EQ(session.LastError(), 1234);
    Search(session, server.Address() + "/b", reply, KX_SEARCH_FLAGS);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].status, 0u);  // after the open session's reply
    EXPECT_EQ(requests[2].status, 1234u);
    EXPECT_EQ(session.LastError(), 0);
}

// Replies a search may get, and the error code each must leave.
TEST(Exchanges, MalformedSearchRepliesFailWithTheirCode) {
    using kxtest::IntItem;
    using kxtest::Message;
    const Bytes list = kxtest::WireList({{"a", kxtest::Numbers({1}), 0}});
    Bytes longList = list;
    // Words are big-endian on the wire, so index 3 is the lowest byte of the total.
    longList[3] += 1;  // total one byte longer than the item
    // One pair more than the ten that PrefixRecords copies.
    std::vector<kxtest::Entry> eleven(11, {"a", kxtest::Numbers({1}), 0});
    Bytes totalBelowHeader = Message(KX_SEARCH, 0, {IntItem(1), list});
    totalBelowHeader[3] = 15;
    Bytes hugeTotal = Message(KX_SEARCH, 0, {IntItem(1), list});
    // Setting the highest byte makes the total at least 0x7F000000, more than two billion bytes.
    hugeTotal[0] = 0x7F;

    // The last two cases expect code 0: the search fails there although the session reports no
    // error. Callers therefore have to look at answered and not only at LastError.
    struct Case {
        const char* name;
        std::optional<Bytes> reply;
        int code;
    } cases[] = {
        {"connection closed", std::nullopt, KX_ERR_RECEIVE},
        {"total below the header", totalBelowHeader, KX_ERR_RECEIVE},
        {"total beyond any reply", hugeTotal, KX_ERR_RECEIVE},
        {"record list longer than its item", Message(KX_SEARCH, 0, {IntItem(1), longList}),
         KX_ERR_BADLIST},
        {"more pairs than are copied",
         Message(KX_SEARCH, 0, {IntItem(1), kxtest::WireList(eleven)}), KX_ERR_REFORMAT},
        {"no record list", Message(KX_SEARCH, 0, {IntItem(1)}), 0},
        {"result of two bytes", Message(KX_SEARCH, 0, {{0, 1}, list}), 0},
    };
    for (const Case& c : cases) {
        // The open is answered normally, so that the failure falls on the search. Returning no
        // bytes stands for a closed connection. Each case gets its own server and session, so a
        // broken connection does not carry over to the next.
        FakeServer server([&](const kxtest::Request& request) -> std::optional<Bytes> {
            if (request.function == KX_OPEN_SESSION)
                return Message(KX_OPEN_SESSION, 0, {IntItem(5)});
            return c.reply;
        });
        CKx5200Session session({server.Address()}, 1, kQuick);
        std::vector<uint8_t> reply;
        const ExchangeResult r =
            Search(session, server.Address() + "/d/200$a/x", reply, KX_SEARCH_FLAGS);
        EXPECT_FALSE(r.answered) << c.name;
        EXPECT_EQ(r.result, -1) << c.name;
        EXPECT_EQ(session.LastError(), c.code) << c.name;
    }
}

TEST(Exchanges, ASilentServerTimesOut) {
    FakeServer server([](const kxtest::Request& request) -> std::optional<Bytes> {
        if (request.function == KX_OPEN_SESSION) {
            return kxtest::Message(KX_OPEN_SESSION, 0, {kxtest::IntItem(5)});
        }
        // Two bytes are less than the four-byte total, so the reader is left waiting for the rest.
        return Bytes{0, 0};  // a reply that never completes
    });
    // The short second wait makes the test quick, and a reply cut off by it leaves the same code
    // as a closed connection.
    const Timeouts brief{std::chrono::milliseconds(1000), std::chrono::milliseconds(200)};
    CKx5200Session session({server.Address()}, 1, brief);
    std::vector<uint8_t> reply;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(Search(session, server.Address() + "/d/200$a/x", reply, KX_SEARCH_FLAGS).answered);
    EXPECT_EQ(session.LastError(), KX_ERR_RECEIVE);
    // The bound is far above the configured waits; it only shows that the search ends, without
    // depending on the speed of the machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(Exchanges, TooLongATextIsNotEncoded) {
    FakeServer server(Library{});
    CKx5200Session session({server.Address()}, 1, kQuick);
    std::vector<uint8_t> reply;
    // The server can be reached, so the failure comes from the length of the search part and is
    // reported with its own code, not as a connect or receive error.
    const std::string text = server.Address() + "/" + std::string(32000, 'x');
    EXPECT_FALSE(Search(session, text, reply, KX_SEARCH_FLAGS).answered);
    EXPECT_EQ(session.LastError(), KX_ERR_ENCODE);
}

}  // namespace
}  // namespace kx5200
