// The duplicate check against the scripted server of fake_server.h (whose
// assumptions are written there).
#include "connectors/kx5200/check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "connectors/kx5200/exchange.h"
#include "connectors/kx5200/itemlist.h"
#include "fake_server.h"
#include "test_dir.h"

namespace kx5200 {
namespace {

using kxtest::Bytes;
using kxtest::FakeServer;
using kxtest::Library;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Runs the duplicate check end to end against a scripted server on a real socket. Serve must come
// first in a test that uses Check, Host, Of or SearchParts, since it creates the objects they
// reach through. The server's log of requests then shows which messages the check sent and in what
// order, which the result text alone cannot tell.
class CheckTest : public ::testing::Test {
protected:
    // Starts the server and lists it in kx5200.ini.
    void Serve(Library& library) {
        // Passed by reference, so pages and statuses that a test sets after Serve still reach the
        // running server.
        server_ = std::make_unique<FakeServer>(std::ref(library));
        dir_.Write("kx5200.ini", "[Server Address]\nentry1=" + server_->Address() + "\n");
        CheckSettings settings;
        settings.serverIni = dir_.Path() / "kx5200.ini";
        settings.user = "reader";
        settings.password = "s3cret";
        settings.timeouts = {std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)};
        // A small page limit lets the endless paging test finish after a few requests.
        settings.maxPages = 5;
        check_ = std::make_unique<CKx5200Check>(settings);
    }

    std::string Check(const std::string& query, int* rc = nullptr) {
        std::string result;
        const int r = check_->Check(result, query);
        if (rc)
            *rc = r;
        // Holds for every query run through this helper: a negative return code and the text
        // "fail" must come together, so neither can report a failure alone.
        EXPECT_EQ(r < 0, result == "fail") << query;
        return result;
    }

    std::string Host() const { return server_->Address(); }

    // Runs one check against a fresh server whose search answer is `reply`;
    // every other request is answered by a library.
    int CheckWithSearchReply(const std::optional<Bytes>& reply, const std::string& query,
                             std::string& result, std::optional<Timeouts> timeouts = std::nullopt) {
        // Uses its own server and check and leaves the fixture's pair alone, so each call starts
        // without a session. Being declared in this order, the check is destroyed first, then the
        // server, and the library and script that answer requests last.
        Library library;
        auto script = [&](const kxtest::Request& r) -> std::optional<Bytes> {
            // Only searches get the given reply; opening and login work normally, so the outcome
            // depends on the search alone. An empty optional passes on as no reply.
            if (r.function == KX_SEARCH)
                return reply;
            return library(r);
        };
        FakeServer server(script);
        const std::string host = server.Address();
        dir_.Write("kx5200.ini", "[Server Address]\nentry1=" + host + "\n");
        CheckSettings settings;
        settings.serverIni = dir_.Path() / "kx5200.ini";
        // Without explicit time-outs the defaults of the settings apply.
        if (timeouts)
            settings.timeouts = *timeouts;
        CKx5200Check check(settings);
        // The query is appended directly to the host, so it has to start with "&".
        return check.Check(result, "host=" + host + query);
    }

    // Requests keep the order in which the server recorded them, which lets tests compare
    // sequences.
    std::vector<kxtest::Request> Of(uint32_t function) const {
        std::vector<kxtest::Request> out;
        for (const auto& r : server_->Requests()) {
            if (r.function == function)
                out.push_back(r);
        }
        return out;
    }
    std::vector<std::string> SearchParts() const {
        std::vector<std::string> out;
        // Item 1 of a search request is the search text, including any "||" and token.
        for (const auto& r : Of(KX_SEARCH))
            out.push_back(r.Text(1));
        return out;
    }

    kxtest::TempDir dir_;
    std::unique_ptr<FakeServer> server_;
    std::unique_ptr<CKx5200Check> check_;
};

TEST_F(CheckTest, IsbnIsSearchedInBothIsbnSubfields) {
    Library library;
    Serve(library);
    EXPECT_EQ(Check("host=" + Host() + "&db=main&isbn=7-111"), "none");
    // With no page for the number, the first subfield finds nothing and the second one is tried.
    EXPECT_THAT(SearchParts(), ElementsAre("main/010$a/7-111", "main/010$z/7-111"));

    // Only $z has records here, so "2 got" proves that its hits count. The keys also come in
    // another order, which must not matter.
    library.pages["main/010$z/7-222"] = {{4, 5}, ""};
    EXPECT_EQ(Check("isbn=7-222&host=" + Host() + "&db=main"), "2 got");
}

TEST_F(CheckTest, TitleAndIsbnCountOnlyRecordsFoundByBoth) {
    Library library;
    library.pages["d/200$a/abc"] = {{3, 7, 9}, ""};
    library.pages["d/010$a/123"] = {{7, 8}, ""};
    library.pages["d/200$a/none"] = {{}, ""};
    library.pages["d/200$a/xyz"] = {{1, 2}, ""};
    Serve(library);
    int rc = 0;
    // Title finds 3, 7, 9 and ISBN finds 7, 8; only 7 is in both, hence one record.
    EXPECT_EQ(Check("title=abc&isbn=123&host=" + Host() + "&db=d", &rc), "1 got");
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(Check("title=abc&host=" + Host() + "&db=d", &rc), "3 got");
    EXPECT_EQ(rc, 3);
    // Both searches find records, 1, 2 and 7, 8, but share none, so the result is "none" and not a
    // count of either.
    EXPECT_EQ(Check("title=xyz&isbn=123&host=" + Host() + "&db=d", &rc), "none");
    EXPECT_EQ(rc, 0);
}

TEST_F(CheckTest, NoTitleHitsMeansNoIsbnSearch) {
    Library library;
    // The ISBN has a record on purpose: a search for it would be answered, and it would show in
    // the list of search texts.
    library.pages["d/010$a/123"] = {{7}, ""};
    Serve(library);
    EXPECT_EQ(Check("title=abc&isbn=123&host=" + Host() + "&db=d"), "none");
    EXPECT_THAT(SearchParts(), ElementsAre("d/200$a/abc"));
}

TEST_F(CheckTest, EmptyDbLeavesAnEmptySegment) {
    Library library;
    library.pages["/200$a/abc"] = {{1}, ""};
    Serve(library);
    EXPECT_EQ(Check("host=" + Host() + "&title=abc"), "1 got");
    // The slash after the missing database name stays, so the text starts with "/".
    EXPECT_THAT(SearchParts(), ElementsAre("/200$a/abc"));
}

TEST_F(CheckTest, HostWithADatabasePartLogsInAndSearchesThere) {
    Library library;
    library.pages["lib2/d/200$a/abc"] = {{1, 2}, ""};
    Serve(library);
    // The part of the host after the slash is not used for connecting. It is sent as item 3 of the
    // login and becomes the first segment of the search text.
    EXPECT_EQ(Check("host=" + Host() + "/lib2&db=d&title=abc"), "2 got");
    const auto logins = Of(KX_LOGIN);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].Text(1), "reader");
    EXPECT_EQ(logins[0].Text(2), "s3cret");
    EXPECT_EQ(logins[0].Text(3), "lib2");
    EXPECT_THAT(SearchParts(), ElementsAre("lib2/d/200$a/abc"));
}

TEST_F(CheckTest, ContinuationTokensReplaceEachOther) {
    Library library;
    library.pages["d/200$a/abc"] = {{1, 2}, "T1"};
    library.pages["d/200$a/abc||T1"] = {{3}, "T2"};
    library.pages["d/200$a/abc||T2"] = {{4}, ""};
    Serve(library);
    // Three pages with 2, 1 and 1 records add up to 4.
    EXPECT_EQ(Check("host=" + Host() + "&db=d&title=abc"), "4 got");
    EXPECT_THAT(SearchParts(), ElementsAre("d/200$a/abc", "d/200$a/abc||T1", "d/200$a/abc||T2"));
    const auto searches = Of(KX_SEARCH);
    EXPECT_EQ(searches[0].Int(4), 0x405);
    // Follow-up pages differ from the first by the added bit 0x8000; 0x405 + 0x8000 is 0x8405.
    EXPECT_EQ(searches[1].Int(4), 0x8405);
    EXPECT_EQ(searches[2].Int(4), 0x8405);

    // A term ending in "|" keeps it when a later token replaces the first.
    library.pages["d/200$a/ab|"] = {{1}, "T1"};
    library.pages["d/200$a/ab|||T1"] = {{2}, "T2"};
    library.pages["d/200$a/ab|||T2"] = {{3}, ""};
    EXPECT_EQ(Check("host=" + Host() + "&db=d&title=ab|"), "3 got");
    // A superset match is used because the log still holds the searches of the first check.
    EXPECT_THAT(SearchParts(), ::testing::IsSupersetOf(
                                   std::vector<std::string>{"d/200$a/ab|||T1", "d/200$a/ab|||T2"}));

    // An empty later page keeps the records of the pages before it.
    library.pages["d/200$a/two"] = {{5, 6}, "T9"};
    EXPECT_EQ(Check("host=" + Host() + "&db=d&title=two"), "2 got");
}

TEST_F(CheckTest, EndlessPagingFails) {
    Library library;
    library.pages["d/200$a/abc"] = {{1}, "T"};
    // The page for T hands out T again, so paging would never end by itself.
    library.pages["d/200$a/abc||T"] = {{2}, "T"};
    Serve(library);
    EXPECT_EQ(Check("host=" + Host() + "&db=d&title=abc"), "fail");
    // Five searches match the page limit set in Serve. The records found up to then are not
    // reported, since a partial count would look like a full one.
    EXPECT_EQ(Of(KX_SEARCH).size(), 5u);
}

TEST_F(CheckTest, RefusedQueriesFailWithoutTouchingTheNetwork) {
    Library library;
    Serve(library);
    const std::string h = Host();
    // In the last case "d/200$a/" takes 8 bytes, so the search text would be 258 bytes long.
    const std::string cases[] = {
        "title=abc&isbn=123",                                  // neither host nor db
        "host=&db=&title=abc",                                 // both empty
        "host=" + h + "&db=d",                                 // neither title nor isbn
        "host=" + h + "&db=d&title=&isbn=",                    //
        "db=d&title=abc",                                      // db alone names no server
        "host=127.0.0.2:1&db=d&title=abc",                     // not in kx5200.ini
        "host=evil/" + h + "&db=d&title=abc",                  // the server name comes first
        "xhost=" + h + "&db=d&title=abc",                      // whole keys only
        "host=" + h + "&db=d&subtitle=abc",                    //
        "host=" + h + "&db=d&title=a||b",                      // would pass as a token
        "host=" + h + "&db=x||y&isbn=1",                       //
        "host=" + h + "&db=d&title=" + std::string(250, 'x'),  // search text past 255 bytes
    };
    for (const std::string& query : cases)
        EXPECT_EQ(Check(query), "fail") << query;
    // Counted after all cases: a refusal that came only after connecting would still say "fail"
    // but show up here.
    EXPECT_EQ(server_->Connections(), 0);
}

TEST_F(CheckTest, LogsInOncePerSessionAndKeepsTheSession) {
    Library library;
    library.pages["d/200$a/abc"] = {{1}, ""};
    Serve(library);
    EXPECT_EQ(Check("host=" + Host() + "&db=d&title=abc"), "1 got");
    // The same check object is used again, so its session and login carry over from the first
    // query.
    EXPECT_EQ(Check("host=" + Host() + "&db=d&title=abc"), "1 got");
    EXPECT_EQ(Of(KX_LOGIN).size(), 1u);
    EXPECT_EQ(Of(KX_OPEN_SESSION).size(), 1u);
    EXPECT_EQ(server_->Connections(), 1);
}

TEST_F(CheckTest, AFailedFirstLoginFailsButKeepsTheSession) {
    Library library;
    // Makes the server turn the login down while the search would succeed, so the failure can only
    // come from the login.
    library.loginResult = 0;
    library.pages["d/200$a/abc"] = {{1}, ""};
    Serve(library);
    EXPECT_EQ(Check("host=" + Host() + "&db=d&title=abc"), "fail");
    EXPECT_NE(check_->Session(), nullptr);
    // The next check searches on the kept session without logging in first.
    EXPECT_EQ(Check("host=" + Host() + "&db=d&title=abc"), "1 got");
    // Still one login after two checks, which shows that the second check did not repeat it.
    EXPECT_EQ(Of(KX_LOGIN).size(), 1u);
}

TEST_F(CheckTest, StatusFiveRenewsTheSessionAndRepeatsTheSearchOnce) {
    Library library;
    library.pages["d/200$a/abc"] = {{1, 2}, ""};
    Serve(library);
    // Only one status is queued, so the repeated search gets a normal answer.
    library.statuses = {KX_STATUS_RENEW};
    EXPECT_EQ(Check("host=" + Host() + "&db=d&title=abc"), "2 got");

    std::vector<std::pair<uint32_t, int>> seen;
    // The connection number is recorded too, because renewal must use a new socket and not merely
    // a new session on the old one.
    for (const auto& r : server_->Requests())
        seen.emplace_back(r.function, r.connection);
    const std::pair<uint32_t, int> expected[] = {
        {KX_OPEN_SESSION, 1}, {KX_LOGIN, 1}, {KX_SEARCH, 1}, {KX_CLOSE_SESSION, 1},
        {KX_OPEN_SESSION, 2}, {KX_LOGIN, 2}, {KX_SEARCH, 2},
    };
    EXPECT_THAT(seen, ElementsAreArray(expected));
    // The old server session was closed under its own tag; the new one has another.
    const auto opens = Of(KX_OPEN_SESSION);
    // Item 0 is the tag in both messages: OpenSession sends it alone, CloseSession sends it ahead
    // of the session id.
    EXPECT_EQ(Of(KX_CLOSE_SESSION)[0].Int(0), opens[0].Int(0));
}

TEST_F(CheckTest, StatusSixtyThreeLogsInAgainOnTheSameSession) {
    Library library;
    library.pages["d/010$a/9"] = {{5}, ""};
    Serve(library);
    library.statuses = {KX_STATUS_LOGIN};
    EXPECT_EQ(Check("host=" + Host() + "&db=d&isbn=9"), "1 got");
    std::vector<uint32_t> functions;
    for (const auto& r : server_->Requests())
        functions.push_back(r.function);
    // The list ends with the repeated search: once $a has a hit, $z is not searched.
    EXPECT_THAT(functions, ElementsAre(KX_OPEN_SESSION, KX_LOGIN, KX_SEARCH, KX_LOGIN, KX_SEARCH));
    EXPECT_EQ(server_->Connections(), 1);
}

TEST_F(CheckTest, OnlyOneRetryPerPage) {
    Library library;
    library.pages["d/200$a/abc"] = {{1}, ""};
    Serve(library);
    // The second status answers the repeated search, when the one retry is already used up.
    library.statuses = {KX_STATUS_LOGIN, KX_STATUS_LOGIN};
    EXPECT_EQ(Check("host=" + Host() + "&db=d&title=abc"), "fail");
    // One original search and one repeat; a third would mean that the retry is not limited.
    EXPECT_EQ(Of(KX_SEARCH).size(), 2u);
}

// Answering "none" for a broken exchange would let a duplicate through as new, so each kind of bad
// reply must give "fail". The malformed list has a correct total of 9 but a name entry of length
// 1, below the 4 bytes of its own length word. In the last case the digits "12" lack their NUL and
// must not count as record 12.
TEST_F(CheckTest, FailuresAreNeverReportedAsNone) {
    // The server answers logins and opens normally; searches get the reply below.
    struct Case {
        const char* name;
        // An empty optional makes the script give no reply to the search.
        std::optional<Bytes> reply;
    } cases[] = {
        {"connection closed", std::nullopt},
        {"refused without a status",
         kxtest::Message(KX_SEARCH, 0, {kxtest::IntItem(-1), kxtest::WireList({})})},
        {"malformed record list",
         kxtest::Message(KX_SEARCH, 0, {kxtest::IntItem(1), Bytes{0, 0, 0, 9, 0, 0, 0, 1, 0}})},
        {"no record list bytes", kxtest::Message(KX_SEARCH, 0, {kxtest::IntItem(0), Bytes{}})},
        {"numbers without their NUL",
         kxtest::Message(KX_SEARCH, 0,
                         {kxtest::IntItem(1), kxtest::WireList({{"a", Bytes{'1', '2'}, 0}})})},
    };
    for (const Case& c : cases) {
        std::string result;
        EXPECT_EQ(CheckWithSearchReply(
                      c.reply, "&db=d&title=abc", result,
                      Timeouts{std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)}),
                  -1)
            << c.name;
        EXPECT_EQ(result, "fail") << c.name;
    }
}

// The counterpart of the failure cases: here a well-formed list without entries arrives. In the
// second case the result item says 3, yet the list holds only its total word of 4, and the list
// decides.
TEST_F(CheckTest, EmptyAnswersMeanNone) {
    struct Case {
        const char* name;
        Bytes reply;
    } cases[] = {
        {"result 0", kxtest::Message(KX_SEARCH, 0, {kxtest::IntItem(0), kxtest::WireList({})})},
        {"a list of total 4",
         kxtest::Message(KX_SEARCH, 0, {kxtest::IntItem(3), kxtest::WireList({})})},
    };
    for (const Case& c : cases) {
        std::string result;
        // Every search gets the same empty reply, so both ISBN subfields come back without
        // records.
        EXPECT_EQ(CheckWithSearchReply(c.reply, "&db=d&isbn=1", result), 0) << c.name;
        EXPECT_EQ(result, "none") << c.name;
    }
}

TEST_F(CheckTest, AServerThatIsGoneFailsAfterOneRenewal) {
    Library library;
    library.pages["d/200$a/abc"] = {{1}, ""};
    Serve(library);
    // Built before the server is destroyed, because Host reads the address from it.
    const std::string query = "host=" + Host() + "&db=d&title=abc";
    // Leaves the check with an open session, so the next query starts on a connection whose other
    // end is gone.
    EXPECT_EQ(Check(query), "1 got");
    server_.reset();  // the server goes away; the port stays listed
    EXPECT_EQ(Check(query), "fail");
}

}  // namespace
}  // namespace kx5200
