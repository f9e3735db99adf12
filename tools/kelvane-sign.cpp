// kelvane-sign: keys and signatures for Kelvane plug-in modules.
//
//   kelvane-sign keygen <secret-key-file> <public-key-file>
//       Writes a new Ed25519 key pair: the secret key (base64, mode 0600, never
//       replacing a file) and the public key line to add to the trust anchor.
//   kelvane-sign sign <secret-key-file> <module>
//       Prints the base64 signature of the module, as the provisioning server
//       sends it in its signature header.
//   kelvane-sign verify <trust-anchor-file> <module> <signature>
//       Exits with 0 when the signature checks against one of the keys.
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "connectors/kelvane/plugins.h"
#include "connectors/kelvane/signature.h"

namespace {

int Usage() {
    std::cerr << "usage: kelvane-sign keygen <secret-key-file> <public-key-file>\n"
                 "       kelvane-sign sign <secret-key-file> <module>\n"
                 "       kelvane-sign verify <trust-anchor-file> <module> <signature>\n";
    return 2;
}

bool WriteNew(const char* path, const std::string& text, mode_t mode) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ::close(fd) == 0 && ok;
    if (!ok)
        ::unlink(path);
    return ok;
}

int Keygen(const char* secretFile, const char* publicFile) {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    std::string secret =
        kelvane::ToBase64(std::string_view(reinterpret_cast<char*>(sk), sizeof sk));
    sodium_memzero(sk, sizeof sk);
    bool ok = WriteNew(secretFile, secret + "\n", 0600);
    sodium_memzero(secret.data(), secret.size());
    if (!ok) {
        std::cerr << "kelvane-sign: cannot create " << secretFile << "\n";
        return 1;
    }
    std::string pub = kelvane::ToBase64(std::string_view(reinterpret_cast<char*>(pk), sizeof pk));
    if (!WriteNew(publicFile, pub + "\n", 0644)) {
        std::cerr << "kelvane-sign: cannot create " << publicFile << "\n";
        return 1;
    }
    return 0;
}

int SignFile(const char* secretFile, const char* module) {
    std::optional<std::string> secretText = kelvane::ReadNoFollow(secretFile, 4096);
    std::optional<std::string> secret =
        secretText ? kelvane::FromBase64(*secretText) : std::nullopt;
    if (secretText)
        sodium_memzero(secretText->data(), secretText->size());
    if (!secret || secret->size() != crypto_sign_SECRETKEYBYTES) {
        std::cerr << "kelvane-sign: " << secretFile << " holds no secret key\n";
        return 1;
    }
    std::optional<std::string> bytes = kelvane::ReadNoFollow(module, kelvane::kMaxPluginSize);
    if (!bytes) {
        std::cerr << "kelvane-sign: cannot read " << module << "\n";
        sodium_memzero(secret->data(), secret->size());
        return 1;
    }
    std::cout << kelvane::Sign(*bytes, *secret) << "\n";
    sodium_memzero(secret->data(), secret->size());
    return 0;
}

int VerifyFile(const char* anchor, const char* module, const char* signature) {
    std::optional<std::string> bytes = kelvane::ReadNoFollow(module, kelvane::kMaxPluginSize);
    if (!bytes) {
        std::cerr << "kelvane-sign: cannot read " << module << "\n";
        return 1;
    }
    bool ok = kelvane::VerifySignature(*bytes, signature, kelvane::LoadTrustAnchor(anchor));
    std::cout << (ok ? "good signature" : "BAD signature") << "\n";
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (sodium_init() < 0)
            return 1;
        std::string cmd = argc > 1 ? argv[1] : "";
        if (cmd == "keygen" && argc == 4)
            return Keygen(argv[2], argv[3]);
        if (cmd == "sign" && argc == 4)
            return SignFile(argv[2], argv[3]);
        if (cmd == "verify" && argc == 5)
            return VerifyFile(argv[2], argv[3], argv[4]);
        return Usage();
    } catch (const std::exception& e) {
        std::cerr << "kelvane-sign: " << e.what() << "\n";
        return 1;
    }
}
