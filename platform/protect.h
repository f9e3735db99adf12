// Per-user protection of secrets kept in configuration files.
//
// A secret is sealed with a per-user 32-byte key (XSalsa20-Poly1305) and
// stored as base64 text of: a version byte, the 24-byte nonce, and the sealed
// UTF-8 bytes. The key lives in the file "protect.key" in the system folder;
// it is created (mode 0600, never replacing an existing key) by the first
// Protect only, never by a read. A stored value that does not unprotect (plain
// text, tampered, sealed with another user's key, no key file) is read as the
// password itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::protect {

/// \brief The key file of the current user: <system folder>/protect.key.
std::filesystem::path DefaultKeyFile();

/// \brief Seals `secret` and returns the base64 text to store. Creates the key
/// file when it does not exist yet.
/// \throws std::system_error when the key file cannot be read or created;
/// the secret is then never returned in clear.
std::string Protect(std::u16string_view secret);
std::string Protect(std::u16string_view secret, const std::filesystem::path& keyFile);

/// \brief Like Protect, but nullopt instead of an exception.
std::optional<std::string> TryProtect(std::u16string_view secret);

/// \brief The secret sealed in `stored`; a value that does not unprotect comes
/// back as itself, decoded as text (UTF-8 when valid, else GBK). Never creates
/// the key file.
std::u16string Unprotect(std::string_view stored);
std::u16string Unprotect(std::string_view stored, const std::filesystem::path& keyFile);

/// \brief The sealed secret, or nullopt when `stored` does not unprotect.
std::optional<std::u16string> TryUnprotect(std::string_view stored,
                                           const std::filesystem::path& keyFile);

}  // namespace platform::protect
