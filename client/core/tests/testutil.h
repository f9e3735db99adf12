// Small helpers shared by the record core's tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/codepage.h"

namespace core::testing {

// Owns one directory for its lifetime. Copying is deleted because two owners would both remove the
// same tree.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // string. The pointer it returns leads into t, and path_ keeps its own copy.
        std::string t = (std::filesystem::temp_directory_path() / "core-test-XXXXXX").string();
        path_ = ::mkdtemp(t.data());
    }
    ~TempDir() {
        // The error_code overload reports a failed removal without throwing, which a destructor
        // must not do.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline void WriteBytes(const std::filesystem::path& p, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so a following read finds the
    // bytes written.
    std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string ReadBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// \brief Writes a template as the installation does: UTF-16LE with FF FE.
inline void WriteTemplate(const std::filesystem::path& p, std::u16string_view text) {
    WriteBytes(p, platform::codepage::EncodeUtf16Le(text, true));
}

inline std::u16string U16(const std::filesystem::path& p) {
    return platform::codepage::FromUtf8(p.string());
}

inline std::string Utf8(std::u16string_view s) {
    return platform::codepage::ToUtf8(s);
}

}  // namespace core::testing
