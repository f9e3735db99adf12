// Feeds arbitrary bytes, split at arbitrary places, into the reply framing and
// checks that it stays within its limit and agrees with itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "connectors/kelvane/replyframe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const size_t limit = 64 + data[0] * 16;
    const size_t step = 1 + data[1] % 17;
    std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);

    kelvane::ReplyAssembler pieces(limit);
    for (size_t i = 0; i < bytes.size(); i += step)
        pieces.Feed(bytes.substr(i, step));
    kelvane::ReplyAssembler whole(limit);
    whole.Feed(bytes);

    if (pieces.state() != whole.state())
        std::abort();
    if (whole.state() == kelvane::ReplyAssembler::State::kComplete) {
        if (pieces.Text() != whole.Text())
            std::abort();
        if (whole.Text().size() + 1 > limit)
            std::abort();
    }
    pieces.Finish();
    whole.Finish();
    if (pieces.state() != whole.state())
        std::abort();
    if (whole.state() == kelvane::ReplyAssembler::State::kComplete &&
        whole.Text().size() + 1 > limit) {
        std::abort();
    }
    return 0;
}
