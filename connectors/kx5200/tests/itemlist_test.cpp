/*
 * Checks the encoding of requests, the decoding of replies and the in-place conversion of record
 * lists, byte by byte. Expected requests are written out as literals or computed sizes, and
 * replies come from the fake server's builders, so Decode is not tested against the output of
 * Encode. The remembered status word is shared state that outlives a single list: Decode stores it
 * and Encode sends it. Tests that depend on its starting value therefore set it first. Before
 * decoding, a list must be told the item types it should expect.
 */
#include "connectors/kx5200/itemlist.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "fake_server.h"

namespace kx5200 {
namespace {

using kxtest::Bytes;
using ::testing::ElementsAreArray;

TEST(KxItemListEncode, OpenSessionMatchesTheWireLayout) {
    // Four different bytes make both the position and the byte order of the status word visible:
    // they must appear unchanged at offsets 12 to 15.
    SetRememberedStatus(0x0A0B0C0D);
    KxItemList list;
    ASSERT_EQ(list.AddInt(0x01020304), 0);
    std::vector<uint8_t> out;
    // 16 header bytes, a length word of 4 and an int of 4 make 24, which is also the 0x18 in the
    // first word.
    ASSERT_EQ(KxItemList::Encode(KX_OPEN_SESSION, list, out), 24);
    const uint8_t expected[] = {0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x21, 0x00,
                                0x00, 0x00, 0x00, 0x01, 0x0A, 0x0B, 0x0C, 0x0D,
                                0x00, 0x00, 0x00, 0x04, 0x01, 0x02, 0x03, 0x04};
    EXPECT_THAT(out, ElementsAreArray(expected));

    // Encoding does not change the remembered word: a second request
    // without a reply in between carries the same one.
    std::vector<uint8_t> again;
    ASSERT_EQ(KxItemList::Encode(KX_OPEN_SESSION, list, again), 24);
    EXPECT_EQ(again, out);
    EXPECT_EQ(RememberedStatus(), 0x0A0B0C0Du);
}

TEST(KxItemListEncode, EachItemTypeHasItsLengthWordAndBigEndianData) {
    SetRememberedStatus(0);
    KxItemList list;
    ASSERT_EQ(list.AddShort(-2), 0);
    ASSERT_EQ(list.AddInt(-1), 0);
    ASSERT_EQ(list.AddString("ab"), 0);
    ASSERT_EQ(list.AddString(""), 0);
    // The zero in the middle shows that byte items are not cut at a NUL, and the expected length
    // of 3 that none is appended.
    const uint8_t raw[] = {9, 0, 8};
    ASSERT_EQ(list.AddBytes(raw), 0);
    std::vector<uint8_t> out;
    // Each term is an item's length word plus its data, for example 4 + 2 for the short and 4 + 3
    // for "ab" with its NUL. The sum is 49.
    ASSERT_EQ(KxItemList::Encode(KX_LOGIN, list, out), 16 + 6 + 8 + 7 + 5 + 7);
    const std::vector<uint8_t> items(out.begin() + 16, out.end());
    const uint8_t expected[] = {0, 0, 0, 2, 0xFF, 0xFE,              // short
                                0, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0xFF,  // int
                                0, 0, 0, 3, 'a',  'b',  0,           // text
                                0, 0, 0, 1, 0,                       // empty text
                                0, 0, 0, 3, 9,    0,    8};          // bytes
    EXPECT_THAT(items, ElementsAreArray(expected));
    // The item count is the word at offsets 8 to 11, so its lowest byte is at 11.
    EXPECT_EQ(out[11], 5);  // item count
}

// The two limits differ by one: a list takes 20 items, but Encode refuses 20 and accepts 19 at
// most, here 16 + 19 * 8 = 168 bytes.
TEST(KxItemListEncode, RefusesEmptyAndOverfullLists) {
    std::vector<uint8_t> out;
    KxItemList empty;
    EXPECT_EQ(KxItemList::Encode(KX_SEARCH, empty, out), -1);

    KxItemList full;
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(full.AddInt(i), 0);
    EXPECT_EQ(full.AddInt(20), -1);
    EXPECT_EQ(KxItemList::Encode(KX_SEARCH, full, out), -1);

    KxItemList nineteen;
    for (int i = 0; i < 19; ++i)
        nineteen.AddInt(i);
    EXPECT_EQ(KxItemList::Encode(KX_SEARCH, nineteen, out), 16 + 19 * 8);
}

TEST(KxItemListEncode, ByteItemsShareAPoolOf31999Bytes) {
    KxItemList list;
    const std::vector<uint8_t> big(31990, 'x');
    ASSERT_EQ(list.AddBytes(big), 0);
    // 31990 + 10 would be 32000, one too many. The refused text must not use up any of the pool,
    // or the 9 bytes added next would no longer fit.
    EXPECT_EQ(list.AddString(std::string(9, 'y')), -1);  // 10 bytes with the NUL
    EXPECT_EQ(list.AddString(std::string(8, 'y')), 0);   // exactly 31999
    EXPECT_EQ(list.AddBytes(std::vector<uint8_t>(1, 'z')), -1);
    EXPECT_EQ(list.AddInt(1), 0);  // fixed-size items need no pool
}

TEST(KxItemListDecode, ReadsDeclaredItemsAndRemembersTheStatus) {
    SetRememberedStatus(0);
    const Bytes reply = kxtest::Message(KX_SEARCH, 63, {kxtest::IntItem(-5), {'h', 'i', 0}});
    KxItemList list;
    // The types are declared in the order in which the items appear in the reply, and before
    // Decode is called.
    list.ExpectType(ItemType::Int);
    list.ExpectType(ItemType::Bytes);
    ASSERT_EQ(KxItemList::Decode(reply, list), 2);
    EXPECT_EQ(list.Value(0), -5);
    // The NUL stays part of a byte item. The explicit length 3 is needed because a string built
    // from the literal alone would stop at the NUL.
    EXPECT_EQ(std::string(list.Bytes(1).begin(), list.Bytes(1).end()), std::string("hi\0", 3));
    EXPECT_EQ(list.Status(), 63u);
    EXPECT_EQ(RememberedStatus(), 63u);

    // The next request carries it.
    KxItemList request;
    request.AddInt(1);
    std::vector<uint8_t> out;
    KxItemList::Encode(KX_OPEN_SESSION, request, out);
    // The status word is the last one in the header, so 63 sits in its lowest byte at offset 15.
    EXPECT_EQ(out[15], 63);
}

TEST(KxItemListDecode, ReadsShortItemsSigned) {
    // 0xFF9C is 65436 unsigned, and 65436 - 65536 = -100. The int after it shows that the short
    // took only its two data bytes.
    Bytes shortItem = {0xFF, 0x9C};  // -100
    const Bytes reply = kxtest::Message(KX_CLOSE_SESSION, 0, {shortItem, kxtest::IntItem(7)});
    KxItemList list;
    list.ExpectType(ItemType::Short);
    list.ExpectType(ItemType::Int);
    ASSERT_EQ(KxItemList::Decode(reply, list), 2);
    EXPECT_EQ(list.Value(0), -100);
    EXPECT_EQ(list.Value(1), 7);
}

TEST(KxItemListDecode, RefusesMalformedReplies) {
    // This reply is 30 bytes long: the header at 0, the int item at 16, the byte item's length
    // word at 24 and its two data bytes at 28. The offsets patched below refer to this layout.
    const Bytes good = kxtest::Message(KX_SEARCH, 0, {kxtest::IntItem(1), {'x', 0}});
    // Takes the message by value, so each case alters its own copy of the good reply.
    auto withWord = [](Bytes b, size_t at, uint32_t v) {
        b[at] = static_cast<uint8_t>(v >> 24);
        b[at + 1] = static_cast<uint8_t>(v >> 16);
        b[at + 2] = static_cast<uint8_t>(v >> 8);
        b[at + 3] = static_cast<uint8_t>(v);
        return b;
    };
    Bytes announcesTwenty = good;
    announcesTwenty[11] = 20;
    Bytes intOfTwoBytes = kxtest::Message(KX_SEARCH, 0, {{0, 1}, {'x', 0}});
    Bytes bytesPastEnd = withWord(good, 24, 0x100);  // the byte item's length
    Bytes onlyOneItem = kxtest::Message(KX_SEARCH, 0, {kxtest::IntItem(1)});
    // In 32 bits, 28 + 0xFFFFFFF0 wraps to 12, which would look like a position inside the 30-byte
    // message.
    Bytes hugeLength = withWord(good, 24, 0xFFFFFFF0u);  // wraps when added carelessly
    // 32000 data bytes are one more than the pool of 31999 holds, although the message itself is
    // well formed.
    Bytes overPool = kxtest::Message(KX_SEARCH, 0, {kxtest::IntItem(1), Bytes(32000, 'a')});
    Bytes totalTooSmall = withWord(good, 0, 15);
    Bytes totalPastMessage = withWord(good, 0, static_cast<uint32_t>(good.size() + 1));
    // The items must lie within the declared total, not merely within the buffer.
    Bytes shortTotal = withWord(good, 0, 24);

    struct Case {
        const char* name;
        Bytes message;
    } cases[] = {
        {"announces 20 items", announcesTwenty},
        {"int item of length 2", intOfTwoBytes},
        {"byte item past the end", bytesPastEnd},
        {"fewer items than declared", onlyOneItem},
        {"length word near 2^32", hugeLength},
        {"byte items beyond the pool", overPool},
        {"total below the header", totalTooSmall},
        {"total beyond the message", totalPastMessage},
        {"items beyond the total", shortTotal},
        {"shorter than a header", Bytes(good.begin(), good.begin() + 12)},
    };
    // Each case gets a new list with the same two declared types, so nothing left by one refusal
    // can influence the next.
    for (const Case& c : cases) {
        KxItemList list;
        list.ExpectType(ItemType::Int);
        list.ExpectType(ItemType::Bytes);
        EXPECT_EQ(KxItemList::Decode(c.message, list), -1) << c.name;
    }
}

TEST(KxItemListDecode, TwentyItemsAreRefusedEvenWhenTwoAreDeclared) {
    std::vector<Bytes> items(20, kxtest::IntItem(1));
    const Bytes reply = kxtest::Message(KX_SEARCH, 9, items);
    KxItemList list;
    list.ExpectType(ItemType::Int);
    list.ExpectType(ItemType::Int);
    EXPECT_EQ(KxItemList::Decode(reply, list), -1);
    EXPECT_EQ(RememberedStatus(), 9u);  // the header was read before the refusal

    std::vector<Bytes> nineteen(19, kxtest::IntItem(1));
    KxItemList again;
    again.ExpectType(ItemType::Int);
    again.ExpectType(ItemType::Int);
    // Nineteen items are within the limit. Only the two declared ones are counted in the result;
    // the other seventeen do not make the reply fail.
    EXPECT_EQ(KxItemList::Decode(kxtest::Message(KX_SEARCH, 0, nineteen), again), 2);
}

// Copies the bytes because the offsets used below, such as 11 and 15, are not aligned for a direct
// 32-bit read.
uint32_t Host(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

TEST(FixRecordList, ConvertsLengthOffsetAndFlagWordsToHostOrder) {
    std::vector<uint8_t> list = kxtest::WireList({{"db", kxtest::Numbers({12}), 0x18}});
    ASSERT_TRUE(KxItemList::FixRecordList(list));
    // The total is 4 + 7 + 15 = 26 bytes. The name entry starts at 4, the data entry at 4 + 7 =
    // 11, its offset and flag words follow at 15 and 19, and the data at 23 must remain untouched.
    EXPECT_EQ(Host(list, 0), list.size());
    EXPECT_EQ(Host(list, 4), 7u);  // name entry: word + "db" + NUL
    EXPECT_EQ(Host(list, 11), 15u);
    EXPECT_EQ(Host(list, 15), 8u);
    EXPECT_EQ(Host(list, 19), 0x18u);
    EXPECT_EQ(std::string(list.begin() + 23, list.end()), std::string("12\0", 3));
}

TEST(FixRecordList, AcceptsWellFormedAndRefusesMalformedLists) {
    using kxtest::Be32;
    // Writes the words big-endian and then the raw tail, which allows fields at odd positions.
    // After {21, 5} the tail's first zero is the NUL of an empty name, and the data entry's words
    // start right after it at offset 9.
    auto list = [](std::initializer_list<uint32_t> words, Bytes tail = {}) {
        Bytes b;
        for (uint32_t w : words)
            Be32(b, w);
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    // Entries that overrun are treated differently by kind. A name entry of 9 at offset 4 would
    // end at 13, past the total of 12, and simply ends the list with success. A data entry of 16
    // at offset 9 would end at 25, past 21, and makes the list fail.
    struct Case {
        const char* name;
        Bytes bytes;
        bool ok;
    } cases[] = {
        {"empty list", list({4}), true},
        {"one pair", kxtest::WireList({{"a", kxtest::Numbers({1, 2}), 0}}), true},
        {"name entry past the total ends the list", list({12, 9, 0}), true},
        {"total below 4", list({3}), false},
        {"total longer than the item", list({8}), false},
        {"name entry below 4", list({12, 3, 0}), false},
        {"data entry missing", list({9}, {0, 0, 0, 5, 0}), false},
        {"data entry below 12", list({4 + 5 + 12, 5}, {0, 0, 0, 0, 8, 0, 0, 0, 8, 0, 0, 0, 0}),
         false},
        {"data entry past the total",
         list({4 + 5 + 12, 5}, {0, 0, 0, 0, 16, 0, 0, 0, 8, 0, 0, 0, 0}), false},
        {"data offset past the entry",
         list({4 + 5 + 12, 5}, {0, 0, 0, 0, 12, 0, 0, 0, 9, 0, 0, 0, 0}), false},
        {"data offset near 2^32",
         list({4 + 5 + 12, 5}, {0, 0, 0, 0, 12, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 0}), false},
    };
    // Taken by non-const reference because FixRecordList rewrites the bytes it is given.
    for (Case& c : cases) {
        EXPECT_EQ(KxItemList::FixRecordList(c.bytes), c.ok) << c.name;
    }
}

}  // namespace
}  // namespace kx5200
