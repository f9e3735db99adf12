// The library-system server's message format and the item list from which
// requests are built and into which replies are read.
//
// A message is a 16-byte header (total length, function code, item count,
// status word) followed by items, each a length word and that many bytes;
// every integer is big-endian. Replies are read against a declared list of
// item types: the reply's own count only serves to refuse oversized replies.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kx5200 {

inline constexpr uint32_t KX_OPEN_SESSION = 0x2100;
inline constexpr uint32_t KX_CLOSE_SESSION = 0x2300;
inline constexpr uint32_t KX_LOGIN = 0x2500;
inline constexpr uint32_t KX_SEARCH = 0x2900;

inline constexpr size_t kHeaderSize = 16;
/// Item slots of a list; a message itself carries at most one less.
inline constexpr int kItemSlots = 20;
/// Byte items of one list together hold at most this many bytes.
inline constexpr size_t kPoolLimit = 31999;
/// The largest message a reply may announce: header, a length word per slot
/// and a full pool. Nothing longer can decode, so nothing longer is received.
inline constexpr size_t kMaxMessage = kHeaderSize + 4 * kItemSlots + kPoolLimit + 1;

enum class ItemType : uint8_t { Short = 0, Int = 1, Bytes = 2 };

/// \brief The status word of the last reply this process decoded (0 before
/// the first one); every request carries it.
uint32_t RememberedStatus();
void SetRememberedStatus(uint32_t status);

class KxItemList {
public:
    KxItemList() = default;

    /// \brief Appends an item; -1 when the list is full (20 items) or, for
    /// byte items, when the pool would pass 31999 bytes; else 0.
    int AddShort(int16_t value);
    int AddInt(int32_t value);
    /// \brief A text item: the text and a terminating NUL.
    int AddString(std::string_view text);
    int AddBytes(std::span<const uint8_t> data);
    /// \brief Declares the type of the next item a reply must carry.
    int ExpectType(ItemType type);

    int Count() const { return count_; }
    ItemType Type(int index) const { return items_.at(index).type; }
    /// \brief The value of a short or int item.
    int32_t Value(int index) const { return items_.at(index).value; }
    /// \brief The data of a byte item (empty for other items).
    std::span<const uint8_t> Bytes(int index) const;
    std::span<uint8_t> MutableBytes(int index);
    /// \brief The status word read by the last Decode.
    uint32_t Status() const { return status_; }

    /// \brief Builds the message for `function` into `out`; answers its
    /// length, or -1 for a list with no items or 20 or more.
    static int Encode(uint32_t function, const KxItemList& list, std::vector<uint8_t>& out);

    /// \brief Reads a reply into `list`, whose declared types decide what is
    /// read. Answers the number of items, or -1 for a message that is
    /// shorter than its header or its own total, announces 20 or more items,
    /// or does not carry the declared items. The status word is remembered
    /// process-wide once the header has been read.
    static int Decode(std::span<const uint8_t> message, KxItemList& list);

    /// \brief Checks a record list as received (big-endian) and turns its
    /// length, offset and flag words into host order in place; the texts and
    /// record numbers stay as they are. False for a malformed list.
    static bool FixRecordList(std::span<uint8_t> list);

private:
    struct Item {
        ItemType type = ItemType::Int;
        int32_t value = 0;
        size_t offset = 0;
        size_t length = 0;
    };
    int Append(ItemType type, int32_t value, std::span<const uint8_t> data);

    int count_ = 0;
    std::array<Item, kItemSlots> items_{};
    std::vector<uint8_t> pool_;
    uint32_t status_ = 0;
};

}  // namespace kx5200
