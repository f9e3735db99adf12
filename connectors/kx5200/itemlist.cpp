/*
 * Turns typed item lists into messages and back. A message is a big-endian header with total
 * length, function, item count and status word, followed by items that each carry a length. To
 * send, a caller adds items and calls Encode; to receive, it declares the expected types in order
 * and calls Decode, which fills them in. The status word of a decoded header is remembered for the
 * whole process and goes out with the next encoded message. Record lists inside a Bytes item need
 * FixRecordList as a further step.
 */
#include "connectors/kx5200/itemlist.h"

#include <atomic>

#include "connectors/kx5200/words.h"

namespace kx5200 {
namespace {

// Shared across sessions: the latest Decode wins. Being atomic, it is read and written whole, but
// a load and a later store are not one step.
std::atomic<uint32_t> g_status{0};

}  // namespace

uint32_t RememberedStatus() {
    return g_status.load();
}
void SetRememberedStatus(uint32_t status) {
    g_status.store(status);
}

// Bytes are copied into the pool and the item keeps an offset, not a pointer, so it stays valid
// when the pool grows. On -1 the list is unchanged.
int KxItemList::Append(ItemType type, int32_t value, std::span<const uint8_t> data) {
    if (count_ >= kItemSlots)
        return -1;
    Item item;
    item.type = type;
    item.value = value;
    if (type == ItemType::Bytes) {
        // Subtracting avoids an overflowing sum; it relies on the pool never exceeding kPoolLimit,
        // which Decode checks too before it inserts.
        if (data.size() > kPoolLimit - pool_.size())
            return -1;
        item.offset = pool_.size();
        item.length = data.size();
        pool_.insert(pool_.end(), data.begin(), data.end());
    }
    items_[count_++] = item;
    return 0;
}

int KxItemList::AddShort(int16_t value) {
    return Append(ItemType::Short, value, {});
}
int KxItemList::AddInt(int32_t value) {
    return Append(ItemType::Int, value, {});
}

// The terminating zero is part of the item, so "ab" is stored with length 3; AddBytes adds none.
int KxItemList::AddString(std::string_view text) {
    std::vector<uint8_t> data(text.begin(), text.end());
    data.push_back(0);
    return Append(ItemType::Bytes, 0, data);
}

int KxItemList::AddBytes(std::span<const uint8_t> data) {
    return Append(ItemType::Bytes, 0, data);
}

int KxItemList::ExpectType(ItemType type) {
    if (count_ >= kItemSlots)
        return -1;
    items_[count_++] = Item{type, 0, 0, 0};
    return 0;
}

// The view points into the pool and may dangle once more bytes are added or the list is decoded
// again.
std::span<const uint8_t> KxItemList::Bytes(int index) const {
    const Item& item = items_.at(index);
    if (item.type != ItemType::Bytes)
        return {};
    return std::span<const uint8_t>(pool_).subspan(item.offset, item.length);
}

std::span<uint8_t> KxItemList::MutableBytes(int index) {
    const Item& item = items_.at(index);
    if (item.type != ItemType::Bytes)
        return {};
    return std::span<uint8_t>(pool_).subspan(item.offset, item.length);
}

int KxItemList::Encode(uint32_t function, const KxItemList& list, std::vector<uint8_t>& out) {
    // A list can be filled up to kItemSlots, but one that full is not sent; Decode applies the
    // same upper bound to the announced count.
    if (list.count_ <= 0 || list.count_ >= kItemSlots)
        return -1;
    // Reserves the header, which is filled in last because the total length, header included, is
    // known only then.
    out.assign(kHeaderSize, 0);
    for (int i = 0; i < list.count_; ++i) {
        const Item& item = list.items_[i];
        // A Short of 5 becomes 00 00 00 02 00 05, so it takes 6 bytes and an Int takes 8.
        switch (item.type) {
            case ItemType::Short:
                words::AppendBe32(out, 2);
                words::AppendBe16(out, static_cast<uint16_t>(item.value));
                break;
            case ItemType::Int:
                words::AppendBe32(out, 4);
                words::AppendBe32(out, static_cast<uint32_t>(item.value));
                break;
            case ItemType::Bytes: {
                words::AppendBe32(out, static_cast<uint32_t>(item.length));
                auto data = list.Bytes(i);
                out.insert(out.end(), data.begin(), data.end());
                break;
            }
        }
    }
    words::WriteBe32(out, 0, static_cast<uint32_t>(out.size()));
    words::WriteBe32(out, 4, function);
    words::WriteBe32(out, 8, static_cast<uint32_t>(list.count_));
    words::WriteBe32(out, 12, RememberedStatus());
    return static_cast<int>(out.size());
}

int KxItemList::Decode(std::span<const uint8_t> message, KxItemList& list) {
    if (message.size() < kHeaderSize)
        return -1;
    const uint32_t total = words::ReadBe32(message, 0);
    if (total < kHeaderSize || total > message.size())
        return -1;
    message = message.first(total);

    const uint32_t announced = words::ReadBe32(message, 8);
    // Kept before the items are checked, so the status survives a message whose items then fail to
    // decode.
    list.status_ = words::ReadBe32(message, 12);
    SetRememberedStatus(list.status_);
    // The count is bounded but not matched with the declared types, which drive the loop. Further
    // items go unread; too few make the loop run out of bytes and fail.
    if (announced >= static_cast<uint32_t>(kItemSlots))
        return -1;

    list.pool_.clear();
    size_t pos = kHeaderSize;
    for (int i = 0; i < list.count_; ++i) {
        Item& item = list.items_[i];
        // `pos` never passes the end, because each length is checked before it is added, so this
        // subtraction cannot wrap.
        if (message.size() - pos < 4)
            return -1;
        const uint32_t length = words::ReadBe32(message, pos);
        pos += 4;
        if (length > message.size() - pos)
            return -1;
        switch (item.type) {
            case ItemType::Short:
                if (length != 2)
                    return -1;
                item.value = static_cast<int16_t>(words::ReadBe16(message, pos));
                break;
            case ItemType::Int:
                if (length != 4)
                    return -1;
                item.value = static_cast<int32_t>(words::ReadBe32(message, pos));
                break;
            case ItemType::Bytes:
                if (length > kPoolLimit - list.pool_.size())
                    return -1;
                item.offset = list.pool_.size();
                item.length = length;
                list.pool_.insert(list.pool_.end(), message.begin() + pos,
                                  message.begin() + pos + length);
                break;
        }
        pos += length;
    }
    return list.count_;
}

// Converts the length, offset and flag words in place, so it must run once per list; on false the
// list may be half converted. After the total, name and data entries alternate. With a name entry
// of 8 and a data entry of 16 the total is 28, and `pos` goes 4, 12, 28. A total of 4 is a valid
// empty list.
bool KxItemList::FixRecordList(std::span<uint8_t> list) {
    if (list.size() < 4)
        return false;
    const uint32_t total = words::ReadBe32(list, 0);
    words::WriteHost32(list, 0, total);
    // The list must lie inside the item that carries it.
    if (total < 4 || total > list.size())
        return false;
    size_t pos = 4;
    while (pos < total) {
        // A name entry that does not fit ends the list without harm.
        if (total - pos < 4)
            break;
        const uint32_t nameLength = words::ReadBe32(list, pos);
        words::WriteHost32(list, pos, nameLength);
        // The length includes its own four bytes, so a smaller value cannot be an entry.
        if (nameLength < 4)
            return false;
        if (nameLength > total - pos)
            break;
        pos += nameLength;

        // A data entry must fit entirely: length, data offset, flags, data.
        if (total - pos < 12)
            return false;
        const uint32_t dataLength = words::ReadBe32(list, pos);
        const uint32_t dataOffset = words::ReadBe32(list, pos + 4);
        const uint32_t flags = words::ReadBe32(list, pos + 8);
        words::WriteHost32(list, pos, dataLength);
        words::WriteHost32(list, pos + 4, dataOffset);
        words::WriteHost32(list, pos + 8, flags);
        // The minimum of 12 also keeps `dataLength - 4` below from wrapping; an entry of 16 allows
        // offsets 0 to 12.
        if (dataLength < 12 || dataLength > total - pos)
            return false;
        // The data must start inside the entry.
        if (dataOffset > dataLength - 4)
            return false;
        pos += dataLength;
    }
    return true;
}

}  // namespace kx5200
