// Keys, signed plug-ins and settings files for tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kelvane::test {

struct SigningKey {
    std::string secret;     ///< 64 raw bytes
    std::string publicB64;  ///< a trust-anchor line
};

SigningKey NewKey();

std::string ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, std::string_view bytes);

/// \brief The bytes of a test plug-in built beside the tests ("testopac", "noexports").
std::string PluginBytes(std::string_view plugin);

/// \brief Puts a test plug-in into `folder` as <name>.so with its signature by `key`.
void InstallPlugin(const std::filesystem::path& folder, std::string_view name,
                   std::string_view plugin, const SigningKey& key);

}  // namespace kelvane::test
