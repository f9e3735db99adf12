// A catalogue connector library (libKelvane.so, libIKx5200.so) loaded from
// the application folder on first use and kept until the owner goes away.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/module.h"

namespace fennwick {

class ConnectorLibrary {
public:
    explicit ConnectorLibrary(std::string_view fileName) : fileName_(fileName) {}

    /// \brief Calls the export `name` (int name(char16_t* out, const char16_t* in))
    /// with `input` and an output buffer of `units` UTF-16 units, and returns
    /// the text written there up to its terminator (the whole buffer at
    /// most). None when the library cannot be loaded from `folder` (it is
    /// tried again next time) or lacks the export.
    std::optional<std::u16string> Call(const std::filesystem::path& folder, const char* name,
                                       std::u16string_view input, size_t units);

private:
    std::string fileName_;
    platform::Module module_;
};

}  // namespace fennwick
