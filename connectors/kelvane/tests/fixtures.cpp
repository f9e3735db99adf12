/*
 * Supplies test keys and signed plug-ins. NewKey makes a libsodium key pair, ReadBytes and
 * WriteBytes move whole files without text conversion, and InstallPlugin combines them: it reads a
 * built module, writes it under the wanted name and signs the same bytes into a .sig file beside
 * it.
 */
#include "connectors/kelvane/tests/fixtures.h"

#include <sodium.h>

#include <fstream>
#include <stdexcept>

#include "connectors/kelvane/signature.h"

namespace kelvane::test {

SigningKey NewKey() {
    // sodium_init returns 1 when the library is already initialised, so only a negative value is a
    // failure and NewKey can be called repeatedly.
    if (sodium_init() < 0)
        throw std::runtime_error("sodium");
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    // The sizes are passed explicitly because raw key bytes may contain NUL.
    return {std::string(reinterpret_cast<char*>(sk), sizeof sk),
            ToBase64(std::string_view(reinterpret_cast<char*>(pk), sizeof pk))};
}

std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string PluginBytes(std::string_view plugin) {
    return ReadBytes(std::filesystem::path(KELVANE_PLUGIN_DIR) / (std::string(plugin) + ".so"));
}

void InstallPlugin(const std::filesystem::path& folder, std::string_view name,
                   std::string_view plugin, const SigningKey& key) {
    std::string bytes = PluginBytes(plugin);
    std::filesystem::path path = folder / (std::string(name) + ".so");
    WriteBytes(path, bytes);
    // The signature covers the content and not the file name, so one module can be installed under
    // several names with the same key.
    WriteBytes(path.string() + ".sig", Sign(bytes, key.secret));
}

}  // namespace kelvane::test
