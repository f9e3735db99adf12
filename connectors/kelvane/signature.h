// Ed25519 detached signatures of plug-in modules, checked against the public
// keys the administrator installed as trust anchor.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

using PublicKey = std::array<unsigned char, 32>;

/// \brief Standard base64 (with padding), and its inverse; nullopt for text
/// that is not base64.
std::string ToBase64(std::string_view bytes);
std::optional<std::string> FromBase64(std::string_view text);

/// \brief The keys of a trust-anchor file: one base64 key per line; blank
/// lines and lines starting with "#" are skipped, other lines that are not a
/// key are ignored. Empty when the file is missing.
std::vector<PublicKey> LoadTrustAnchor(const std::filesystem::path& file);

/// \brief True when `signatureBase64` is a valid signature of `bytes` by one of `keys`.
bool VerifySignature(std::string_view bytes, std::string_view signatureBase64,
                     const std::vector<PublicKey>& keys);

/// \brief The base64 signature of `bytes` with a 64-byte secret key.
std::string Sign(std::string_view bytes, std::string_view secretKey);

}  // namespace kelvane
