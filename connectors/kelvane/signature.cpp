/*
 * Signs byte strings with Ed25519 through libsodium and checks such signatures against a list of
 * public keys. Keys and signatures are stored as base64 text; FromBase64 decodes both, and the
 * exact length is checked before the bytes are used. VerifySignature and Sign make sure through
 * Ready that the library is initialised. With an empty key list no signature verifies.
 */
#include "connectors/kelvane/signature.h"

#include <sodium.h>

#include <cstring>
#include <stdexcept>

#include "platform/fsutil.h"

namespace kelvane {
namespace {

constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;

// sodium_init returns 1 when the library was already initialised, so only a negative value is a
// failure. The static makes the call happen once, even when threads arrive together.
bool Ready() {
    static const bool ok = sodium_init() >= 0;
    return ok;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

}  // namespace

std::string ToBase64(std::string_view bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), kVariant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), kVariant);
    // The encoded length includes the terminating NUL: 3 bytes reserve 5 characters, of which 4
    // are text.
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::optional<std::string> FromBase64(std::string_view text) {
    text = Trim(text);
    // Large enough for the decoded bytes: a 32-byte key is 44 characters, which gives 11 * 3 + 3 =
    // 36.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    size_t len = 0;
    const char* end = nullptr;
    // Because an end pointer is passed, libsodium reports success even when it stops early at a
    // foreign character; comparing the pointer with the end of the text catches that.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &len, &end, kVariant) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(len);
    return out;
}

std::vector<PublicKey> LoadTrustAnchor(const std::filesystem::path& file) {
    std::vector<PublicKey> keys;
    std::optional<std::string> text = platform::fsutil::ReadFile(file, 1 << 20);
    if (!text)
        return keys;
    std::string_view rest = *text;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = Trim(rest.substr(0, nl));
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        if (line.empty() || line.front() == '#')
            continue;
        std::optional<std::string> raw = FromBase64(line);
        if (!raw || raw->size() != crypto_sign_PUBLICKEYBYTES)
            continue;
        PublicKey key;
        std::memcpy(key.data(), raw->data(), key.size());
        keys.push_back(key);
    }
    return keys;
}

bool VerifySignature(std::string_view bytes, std::string_view signatureBase64,
                     const std::vector<PublicKey>& keys) {
    if (!Ready())
        return false;
    std::optional<std::string> sig = FromBase64(signatureBase64);
    // The library takes no length for the signature and reads crypto_sign_BYTES from the pointer,
    // so a shorter one must not get there.
    if (!sig || sig->size() != crypto_sign_BYTES)
        return false;
    for (const PublicKey& key : keys) {
        if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig->data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        bytes.size(), key.data()) == 0) {
            return true;
        }
    }
    return false;
}

// Throws std::invalid_argument for a key of the wrong length, and also when the library cannot be
// initialised.
std::string Sign(std::string_view bytes, std::string_view secretKey) {
    if (!Ready() || secretKey.size() != crypto_sign_SECRETKEYBYTES) {
        throw std::invalid_argument("not an Ed25519 secret key");
    }
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()),
                         bytes.size(), reinterpret_cast<const unsigned char*>(secretKey.data()));
    return ToBase64(std::string_view(reinterpret_cast<const char*>(sig), sizeof sig));
}

}  // namespace kelvane
