// Feeds arbitrary bytes to the reply parser in pieces whose sizes come from
// the input itself, with small limits so that every bound is reached.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/http/reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    platform::http::ReplyParser parser({.maxHeaderBytes = 4096, .maxBodyBytes = 1 << 20});
    parser.SetNoBodyExpected(data[0] & 1);
    const size_t step = 1 + data[1] % 64;
    std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
    while (!rest.empty()) {
        const size_t n = rest.size() < step ? rest.size() : step;
        parser.Feed(rest.substr(0, n));
        parser.TakeBody();
        rest.remove_prefix(n);
    }
    parser.FinishEof();
    return 0;
}
