// Reading record text must terminate and stay in bounds for any input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/core/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string text;
    text.reserve(size / 2);
    for (size_t i = 0; i + 1 < size; i += 2) {
        text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    }
    core::TParse t;
    t.SetText(text);
    core::TParse again;
    again.SetText(t.GetXml());
    t.Prune();
    (void)t.GetXml();
    return 0;
}
