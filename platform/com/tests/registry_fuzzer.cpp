// The registry file may have been edited by hand: parsing and writing it back
// must accept anything.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/com/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto tree = platform::registry::Tree::Parse(text);
    const auto again = platform::registry::Tree::Parse(tree.Serialize());
    if (again.Serialize() != tree.Serialize())
        __builtin_trap();  // the file form is stable
    return 0;
}
