/*
 * Loads a connector library on first use and passes text through one of its exports by way of a
 * fixed-size buffer.
 */
#include "bridge/connector.h"

#include <algorithm>
#include <vector>

namespace fennwick {

std::optional<std::u16string> ConnectorLibrary::Call(const std::filesystem::path& folder,
                                                     const char* name, std::u16string_view input,
                                                     size_t units) {
    if (!module_.IsLoaded() && !module_.Load(folder / fileName_))
        return std::nullopt;
    using Export = int(char16_t*, const char16_t*);
    Export* call = module_.Function<Export>(name);
    if (!call)
        return std::nullopt;
    const std::u16string in(input);
    // Zero-filled, so "fail" in 8 units ends at index 4; with no terminator, all units are
    // returned.
    std::vector<char16_t> out(units, u'\0');
    call(out.data(), in.c_str());
    return std::u16string(out.begin(), std::find(out.begin(), out.end(), u'\0'));
}

}  // namespace fennwick
