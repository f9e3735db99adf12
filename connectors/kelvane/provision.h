// Fetching a missing plug-in from the provisioning server.
//
// The reply carries the module as its body, its file name in a "filename="
// parameter, the OPAC address in its "Host" header and the module's Ed25519
// signature (base64) in the header named by kSignatureHeader. Nothing is stored
// unless the signature checks against the trust anchor; an existing plug-in
// file is never replaced.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/kelvane/httpclient.h"
#include "connectors/kelvane/signature.h"

namespace kelvane {

inline constexpr std::string_view kSignatureHeader = "X-Plugin-Signature";
inline constexpr size_t kProvisionLimit = 200000;

struct ProvisionSettings {
    std::string host;  ///< provisioning server; empty: provisioning is off
    int port = 80;
    std::filesystem::path folder;  ///< the plug-in folder
    std::filesystem::path ini;     ///< Kelvane.ini
    std::vector<PublicKey> keys;   ///< the trust anchor
    ClientTimeouts timeouts;
};

struct Provisioned {
    std::u16string name;  ///< lower case, a valid plug-in name
    std::u16string url;   ///< the OPAC address
};

/// \brief Percent-encodes every byte but letters, digits and "-._~".
std::string PercentEncode(std::string_view bytes);

/// \brief The provisioning request for a provider and customer.
std::string BuildProvisionRequest(const ProvisionSettings& settings, std::u16string_view provider,
                                  std::u16string_view custid);

/// \brief Fetches, verifies and stores the plug-in, and records it in
/// Kelvane.ini as [provider] custid = name,URL. nullopt on any failure; the
/// folder and Kelvane.ini are then as they were.
std::optional<Provisioned> ProvisionPlugin(const ProvisionSettings& settings,
                                           std::u16string_view provider,
                                           std::u16string_view custid);

}  // namespace kelvane
