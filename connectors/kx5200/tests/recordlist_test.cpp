/*
 * Checks how record lists are prefixed with a server name, built locally and read for hit numbers
 * and a continuation token, and how token and query texts are taken apart. HostList lays out lists
 * byte by byte and serves both as input and as the expected output, so its layout has to match the
 * one the connector uses. Several tests pass what PrefixRecords, EchoServerList or ServerList
 * produced on to ParseHits, which also checks that writers and reader agree.
 */
#include "connectors/kx5200/recordlist.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "connectors/kx5200/itemlist.h"
#include "connectors/kx5200/querystring.h"
#include "fake_server.h"

namespace kx5200 {
namespace {

using kxtest::Bytes;
using ::testing::ElementsAre;

// A record list in host order, as the exchanges hand it on.
class HostList {
public:
    // The length word counts itself and the closing NUL, so "db1" gives 4 + 3 + 1 = 8.
    HostList& Name(const std::string& text) {
        Word(static_cast<uint32_t>(4 + text.size() + 1));
        Raw(text);
        bytes_.push_back(0);
        return *this;
    }
    // The offset counts from its own word, just after the length, so the default 8 skips the
    // offset and flags words. An offset of 12 puts four zero bytes before the data. It must not be
    // below 8, or the resize would cut off words just written.
    HostList& Data(const Bytes& data, uint32_t flags = 0, uint32_t offset = 8) {
        Word(static_cast<uint32_t>(4 + offset + data.size()));
        Word(offset);
        Word(flags);
        bytes_.resize(bytes_.size() + offset - 8, 0);
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        return *this;
    }
    // The total counts its own four bytes, so a list without entries is the single word 4. Passing
    // another total makes a list that contradicts its real size.
    Bytes Build(std::optional<uint32_t> total = std::nullopt) const {
        Bytes out(4);
        const uint32_t t = total.value_or(static_cast<uint32_t>(4 + bytes_.size()));
        std::memcpy(out.data(), &t, 4);
        out.insert(out.end(), bytes_.begin(), bytes_.end());
        return out;
    }

private:
    // Copies in host order at whatever position the entries have reached; names of varying length
    // leave later words unaligned.
    void Word(uint32_t v) {
        const size_t at = bytes_.size();
        bytes_.resize(at + 4);
        std::memcpy(bytes_.data() + at, &v, 4);
    }
    void Raw(const std::string& s) { bytes_.insert(bytes_.end(), s.begin(), s.end()); }
    Bytes bytes_;
};

TEST(PrefixRecords, PrefixesNamesWithTheServerAndCopiesDataEntries) {
    const Bytes list = HostList().Name("db1").Data(kxtest::Numbers({5, 6})).Build();
    std::vector<uint8_t> out;
    const PrefixResult r = PrefixRecords(out, 8192, list, "srv");
    ASSERT_TRUE(r.complete);
    const Bytes expected = HostList().Name("srv/db1").Data(kxtest::Numbers({5, 6})).Build();
    // Comparing the whole vector also shows that out is cut to the bytes written and not left at
    // the 8192 allowed.
    EXPECT_EQ(out, expected);
    EXPECT_EQ(r.total, static_cast<int>(expected.size()));
}

TEST(PrefixRecords, StopsAtTenPairsAndAtTheBuffer) {
    HostList eleven;
    for (int i = 0; i < 11; ++i)
        eleven.Name("d").Data(kxtest::Numbers({i}));
    std::vector<uint8_t> out;
    PrefixResult r = PrefixRecords(out, 8192, eleven.Build(), "s");
    // Eleven pairs take only 4 + 11 * 22 = 246 bytes, so the limit on pairs stops the copy here,
    // not the buffer. What was copied is still a well-formed list.
    EXPECT_FALSE(r.complete);
    std::vector<int32_t> hits;
    std::string token;
    ASSERT_EQ(ParseHits(hits, out, token), HitsStatus::Ok);
    EXPECT_EQ(hits.size(), 10u);

    const Bytes two = HostList()
                          .Name("d")
                          .Data(kxtest::Numbers({1}))
                          .Name("d")
                          .Data(kxtest::Numbers({2}))
                          .Build();
    // One prefixed pair is 4+1+1+2 + 12+2 = 22 bytes; room for one only.
    r = PrefixRecords(out, 4 + 22 + 21, two, "s");
    // The second pair lacks one byte: 47 are allowed and 4 + 44 = 48 are needed. A pair is copied
    // whole or not at all, so the total stays at 26 and the list remains readable.
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(r.total, 4 + 22);
    hits.clear();
    ASSERT_EQ(ParseHits(hits, out, token), HitsStatus::Ok);
    EXPECT_THAT(hits, ElementsAre(1));

    r = PrefixRecords(out, 4 + 44, two, "s");
    EXPECT_TRUE(r.complete);

    r = PrefixRecords(out, 4, HostList().Build(), "s");
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.total, 4);
    // With three bytes not even the total word fits, which is told apart from an incomplete copy
    // by a total of -1.
    EXPECT_EQ(PrefixRecords(out, 3, HostList().Build(), "s").total, -1);
}

TEST(LocalLists, LoginServerAndEchoListsHaveTheirFixedShapes) {
    EXPECT_EQ(LocalLoginList(), HostList().Name("").Data({}, 24).Build());
    // The fixed size is 4 for the total, 5 for the empty name with its NUL, and 12 for a data
    // entry without data.
    EXPECT_EQ(LocalLoginList().size(), 21u);

    // The first name has 23 characters and the list needs 21 bytes without any names, so a limit
    // of 40 is too small for it. The shorter "lib2" would fit there, yet it is left out as well.
    const std::vector<std::string> names{"10.0.0.5 main catalogue", "", "lib2"};
    Bytes packed = kxtest::Text("10.0.0.5 main catalogue");
    const Bytes lib2 = kxtest::Text("lib2");
    packed.insert(packed.end(), lib2.begin(), lib2.end());
    // The empty name adds nothing to the data, not even a NUL, so packed holds just the other two.
    EXPECT_EQ(ServerList(names, 8192), HostList().Name("").Data(packed, 0x200008).Build());
    // Names that do not fit are left out.
    EXPECT_EQ(ServerList(names, 40), HostList().Name("").Data({}, 0x200008).Build());
    EXPECT_TRUE(ServerList(names, 20).empty());

    const Bytes echo = EchoServerList("srv");
    EXPECT_EQ(echo, HostList().Name("srv").Build());
    EXPECT_EQ(echo.size(), 3u + 9u);
}

TEST(ParseHits, ReadsNumbersAndTheContinuationToken) {
    std::vector<int32_t> hits{1};
    std::string token = "old";
    const Bytes list = HostList()
                           .Name("s/a")
                           .Data(kxtest::Numbers({3, 7}))
                           .Name("s/a")
                           .Data(kxtest::Text("next-page"), 0x800000)
                           .Name("s/b")
                           .Data(kxtest::Numbers({9}), 0, 12)  // data four bytes further in
                           .Build();
    ASSERT_EQ(ParseHits(hits, list, token), HitsStatus::Ok);
    // Hits are appended, so the 1 from before the call stays in front, while the old token is
    // replaced.
    EXPECT_THAT(hits, ElementsAre(1, 3, 7, 9));
    EXPECT_EQ(token, "next-page");

    // The local lists: an echo gives nothing, the server list's names read as numbers.
    hits.clear();
    ASSERT_EQ(ParseHits(hits, EchoServerList("srv"), token), HitsStatus::Ok);
    EXPECT_TRUE(hits.empty());
    // The token of the earlier call is cleared when a list carries none, so a caller cannot go on
    // with a stale one.
    EXPECT_TRUE(token.empty());
    const std::vector<std::string> names{"10.0.0.5 main", " -42x"};
    ASSERT_EQ(ParseHits(hits, ServerList(names, 8192), token), HitsStatus::Ok);
    EXPECT_THAT(hits, ElementsAre(10, -42));
}

TEST(ParseHits, EmptyListsGiveNothingAndMalformedListsAreRefused) {
    Bytes noNul = HostList().Name("s").Data({'1', '2'}).Build();
    Bytes badOffset = HostList().Name("s").Data(kxtest::Numbers({1})).Build();
    // The offset word lies after the total (4), the name entry for "s" (4 + 1 + 1 = 6) and the
    // data entry's length word (4), at byte 14.
    std::memcpy(badOffset.data() + 4 + 6 + 4, "\xff\xff\xff\x7f", 4);  // data offset
    Bytes longToken =
        HostList().Name("s").Data(kxtest::Text(std::string(255, 't')), 0x800000).Build();
    Bytes tokenNoNul = HostList().Name("s").Data({'t'}, 0x800000).Build();
    // The list really has fewer than 64 bytes, so its total claims more than the buffer holds.
    Bytes pastTotal = HostList().Name("s").Data(kxtest::Numbers({1})).Build(64);
    Bytes shortData = HostList().Name("s").Build();
    // Adds a data entry of a length word alone. The total is then rewritten to cover it, so the
    // refusal comes from the entry and not from a wrong total.
    shortData.insert(shortData.end(), {1, 0, 0, 0});
    const uint32_t total = static_cast<uint32_t>(shortData.size());
    std::memcpy(shortData.data(), &total, 4);

    struct Case {
        const char* name;
        Bytes list;
        HitsStatus status;
    } cases[] = {
        {"total 4", HostList().Build(), HitsStatus::Ok},
        {"shorter than a word", Bytes{1, 0}, HitsStatus::Ok},
        {"decimal text without NUL", noNul, HitsStatus::Malformed},
        {"data offset past the entry", badOffset, HitsStatus::Malformed},
        {"token of 255 bytes", longToken, HitsStatus::Malformed},
        {"token without NUL", tokenNoNul, HitsStatus::Malformed},
        {"total past the buffer", pastTotal, HitsStatus::Malformed},
        {"data entry cut short", shortData, HitsStatus::Malformed},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> hits;
        std::string token;
        EXPECT_EQ(ParseHits(hits, c.list, token), c.status) << c.name;
        // Hits are checked only for accepted lists; for a malformed one the status alone is
        // tested.
        if (c.status == HitsStatus::Ok) {
            EXPECT_TRUE(hits.empty()) << c.name;
        }
    }
}

// The token starts after the first "||" in the text. A token that itself contains "||" is
// therefore replaced as a whole: "...||x||y" with T3 becomes "...||T3", not "...||x||T3".
TEST(SetToken, AppendsOrReplacesTheToken) {
    struct Case {
        const char* text;
        const char* token;
        const char* expected;
    } cases[] = {
        {"h/d/200$a/abc", "T1", "h/d/200$a/abc||T1"},
        {"h/d/200$a/abc||T1", "T2", "h/d/200$a/abc||T2"},
        {"h/d/200$a/abc||T1", "x||y", "h/d/200$a/abc||x||y"},
        {"h/d/200$a/abc||x||y", "T3", "h/d/200$a/abc||T3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SetToken(c.text, c.token), c.expected) << c.text;
}

// A key has to fill its "&" part up to the first "=", and the first such part wins. Values come
// back as written, without %-decoding, and may contain further "=" signs. A key with nothing after
// "=" gives an empty value, while a key without "=" counts as missing.
TEST(QueryValue, MatchesWholeKeysOnly) {
    struct Case {
        const char* query;
        const char* key;
        std::optional<std::string> value;
    } cases[] = {
        {"title=abc&isbn=123", "title", "abc"},
        {"title=abc&isbn=123", "isbn", "123"},
        {"subtitle=x&title=abc", "title", "abc"},
        {"subtitle=x", "title", std::nullopt},
        {"xhost=a&host=b", "host", "b"},
        {"title=a&title=b", "title", "a"},
        {"title=&isbn=1", "title", ""},
        {"title=a%20b=c", "title", "a%20b=c"},
        {"title&isbn=1", "title", std::nullopt},
        {"", "title", std::nullopt},
        {"&&title=z&", "title", "z"},
    };
    for (const Case& c : cases) {
        const auto got = QueryValue(c.query, c.key);
        EXPECT_EQ(got.has_value(), c.value.has_value()) << c.query;
        // Both sides are tested before they are read, so a mismatch in presence is reported above
        // without dereferencing an empty optional.
        if (got && c.value) {
            EXPECT_EQ(*got, *c.value) << c.query;
        }
    }
}

}  // namespace
}  // namespace kx5200
