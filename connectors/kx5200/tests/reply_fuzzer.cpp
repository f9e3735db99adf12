// Feeds arbitrary bytes through everything a reply passes: the message
// decoder, the record-list check, the prefixing copy and the hit reader.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "connectors/kx5200/itemlist.h"
#include "connectors/kx5200/recordlist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kx5200;
    const std::span<const uint8_t> input(data, size);

    KxItemList reply;
    reply.ExpectType(ItemType::Int);
    reply.ExpectType(ItemType::Bytes);
    if (KxItemList::Decode(input, reply) == 2) {
        std::span<uint8_t> list = reply.MutableBytes(1);
        if (KxItemList::FixRecordList(list)) {
            std::vector<uint8_t> prefixed;
            PrefixRecords(prefixed, 8192, list, "server");
            std::vector<int32_t> hits;
            std::string token;
            ParseHits(hits, prefixed, token);
        }
    }

    // The hit reader and the check on their own, over the raw bytes.
    std::vector<int32_t> hits;
    std::string token;
    ParseHits(hits, input, token);
    std::vector<uint8_t> copy(input.begin(), input.end());
    KxItemList::FixRecordList(copy);
    std::vector<uint8_t> prefixed;
    PrefixRecords(prefixed, 256, input, "s");
    return 0;
}
