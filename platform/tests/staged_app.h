// The application folder as a user gets it, copied from the staged build for
// tests that start the real programs.
#pragma once

#include <filesystem>
#include <string>

namespace platform::testing {

/// \brief Copies the programs, the libraries and Bin/ of the staged build at
/// `from` to `to`, and makes the empty working folders; nothing that a run
/// leaves in Bin/ (the last request, the business categories) is copied.
inline void CopyStagedApp(const std::filesystem::path& from, const std::filesystem::path& to) {
    namespace fs = std::filesystem;
    for (const char* folder : {"Bin", "Main", "Download", "UPDATE", "Temp"})
        fs::create_directories(to / folder);
    for (const auto& e : fs::directory_iterator(from)) {
        if (e.is_regular_file())
            fs::copy_file(e.path(), to / e.path().filename());
    }
    for (const auto& e : fs::directory_iterator(from / "Bin")) {
        const std::string name = e.path().filename().string();
        if (e.is_regular_file() && name != "URL" && name != "Tree.bin")
            fs::copy_file(e.path(), to / "Bin" / name);
    }
}

}  // namespace platform::testing
