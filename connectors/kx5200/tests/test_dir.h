// A private temporary folder for one test, removed afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace kxtest {

class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X in place, so the pattern has to be a writable string that
        // ends in them.
        std::string pattern = (std::filesystem::temp_directory_path() / "kx5200-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~TempDir() {
        // With an error code remove_all reports failure without throwing, which a destructor must
        // not do.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }

    std::filesystem::path Write(const std::string& name, const std::string& bytes) const {
        const auto file = path_ / name;
        // The temporary stream closes at the semicolon, so the bytes are written before the path
        // is returned.
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

private:
    std::filesystem::path path_;
};

}  // namespace kxtest
