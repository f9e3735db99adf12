/*
 * Encrypts short secrets with libsodium's secretbox under a key kept in a file, and stores them as
 * Base64 text. Protect reads the key, creating it on first use, and packs version, nonce and
 * sealed text into one buffer; TryUnprotect takes the same layout apart but does not create a key.
 * Protect throws on failure, TryProtect turns that into nullopt, and Unprotect falls back to the
 * stored text. The key file ties the calls together: a value opens only with the key that sealed
 * it.
 */
#include "platform/protect.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "platform/codepage.h"
#include "platform/fd.h"
#include "platform/paths.h"

namespace platform::protect {
namespace fs = std::filesystem;
namespace cp = platform::codepage;
namespace {

constexpr unsigned char kVersion = 1;
constexpr size_t kKeySize = crypto_secretbox_KEYBYTES;
constexpr size_t kNonceSize = crypto_secretbox_NONCEBYTES;
constexpr size_t kMacSize = crypto_secretbox_MACBYTES;
// Passwords are short; anything longer than this is not one of our values.
constexpr size_t kMaxStored = 64 * 1024;

// ReadKey accepts only files of exactly this length, so another size would make existing key files
// unreadable.
static_assert(kKeySize == 32);

// Key bytes wiped when they go out of scope.
struct Key {
    std::array<unsigned char, kKeySize> bytes{};
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

void InitSodium() {
    // Repeated calls are fine: sodium_init returns 1 when the library is already set up, and only
    // a negative result is a failure.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot be initialised");
}

// Reads an existing key; ENOENT when there is none, EINVAL when the file is
// not exactly one key.
std::error_code ReadKey(const fs::path& file, Key& key) {
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0)
        return {errno, std::generic_category()};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return {errno, std::generic_category()};
    if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kKeySize))
        return std::make_error_code(std::errc::invalid_argument);
    size_t got = 0;
    while (got < kKeySize) {
        const ssize_t n = ::read(fd.get(), key.bytes.data() + got, kKeySize - got);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file got shorter after fstat; a partial key is refused, not used with
        // zero bytes at its end.
        if (n <= 0)
            return std::make_error_code(std::errc::invalid_argument);
        got += static_cast<size_t>(n);
    }
    return {};
}

// Creates the key: written completely under a temporary name (O_EXCL, 0600)
// and then linked into place, so no reader ever sees half a key and an
// existing key is never replaced. When another process wins the race, its key
// is used.
std::error_code CreateKey(const fs::path& file, Key& key) {
    Key fresh;
    randombytes_buf(fresh.bytes.data(), fresh.bytes.size());
    // The process id and random number keep concurrent creators apart, threads included. The name
    // stays in the key's own folder because a hard link cannot cross file systems.
    const fs::path tmp = fs::path(file).concat(".new." + std::to_string(::getpid()) + "." +
                                               std::to_string(randombytes_random()));
    {
        Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd.get() < 0)
            return {errno, std::generic_category()};
        size_t put = 0;
        while (put < kKeySize) {
            const ssize_t n = ::write(fd.get(), fresh.bytes.data() + put, kKeySize - put);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                const std::error_code ec(n < 0 ? errno : EIO, std::generic_category());
                ::unlink(tmp.c_str());
                return ec;
            }
            put += static_cast<size_t>(n);
        }
        // Flushed before the link below, so the final name is not given to bytes that are still
        // unwritten.
        if (::fsync(fd.get()) != 0) {
            const std::error_code ec(errno, std::generic_category());
            ::unlink(tmp.c_str());
            return ec;
        }
    }
    // link fails with EEXIST where rename would replace the file, and a replaced key would leave
    // earlier values impossible to open.
    const int linked = ::link(tmp.c_str(), file.c_str());
    // Saved now because the unlink that follows may change errno.
    const int linkErr = errno;
    ::unlink(tmp.c_str());
    if (linked != 0) {
        if (linkErr == EEXIST)
            return ReadKey(file, key);
        return {linkErr, std::generic_category()};
    }
    key.bytes = fresh.bytes;
    return {};
}

std::string ToBase64(const unsigned char* data, size_t size) {
    // The library's length includes a NUL: 3 bytes need 5 here, cut to 4 characters below.
    std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::optional<std::string> FromBase64(std::string_view text) {
    // An upper bound, cut to the real length afterwards: 68 characters reserve 68 / 4 * 3 + 3 = 54
    // bytes and decode to at most 51.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(len);
    return out;
}

std::u16string AsText(std::string_view stored) {
    return cp::IsValidUtf8(stored) ? cp::FromUtf8(stored) : cp::FromGbk(stored);
}

}  // namespace

fs::path DefaultKeyFile() {
    return paths::SystemDir() / "protect.key";
}

std::string Protect(std::u16string_view secret) {
    return Protect(secret, DefaultKeyFile());
}

std::string Protect(std::u16string_view secret, const fs::path& keyFile) {
    InitSodium();
    Key key;
    std::error_code ec = ReadKey(keyFile, key);
    // Only a missing file leads to a new key; a damaged or unreadable one is reported to the
    // caller by the throw below.
    if (ec == std::errc::no_such_file_or_directory)
        ec = CreateKey(keyFile, key);
    if (ec)
        throw std::system_error(ec, "secret key " + keyFile.string());

    std::string plain = cp::ToUtf8(secret);
    // Version, nonce, MAC, then text: an 8-byte password takes 1 + 24 + 16 + 8 = 49 bytes, or 68
    // Base64 characters.
    std::string box(1 + kNonceSize + kMacSize + plain.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(box.data());
    out[0] = kVersion;
    // Each call needs a fresh nonce, since repeating one under the same key would break the
    // secrecy. The same password therefore gives different text each time.
    randombytes_buf(out + 1, kNonceSize);
    crypto_secretbox_easy(out + 1 + kNonceSize,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                          out + 1, key.bytes.data());
    sodium_memzero(plain.data(), plain.size());
    return ToBase64(out, box.size());
}

std::optional<std::string> TryProtect(std::u16string_view secret) {
    try {
        return Protect(secret);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::u16string> TryUnprotect(std::string_view stored, const fs::path& keyFile) {
    if (stored.size() > kMaxStored)
        return std::nullopt;
    InitSodium();
    const std::optional<std::string> raw = FromBase64(stored);
    // Exactly this size is an empty secret; anything shorter would make the subtractions below
    // wrap around.
    if (!raw || raw->size() < 1 + kNonceSize + kMacSize)
        return std::nullopt;
    const auto* in = reinterpret_cast<const unsigned char*>(raw->data());
    if (in[0] != kVersion)
        return std::nullopt;
    Key key;
    if (ReadKey(keyFile, key))
        return std::nullopt;
    // Counts the MAC and the encrypted text: of 49 bytes, 24 are sealed and 24 - 16 = 8 are plain
    // text.
    const size_t sealed = raw->size() - 1 - kNonceSize;
    std::string plain(sealed - kMacSize, '\0');
    // The MAC is verified first, so a changed value or a different key ends here instead of giving
    // garbage.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                   in + 1 + kNonceSize, sealed, in + 1, key.bytes.data()) != 0)
        return std::nullopt;
    if (!cp::IsValidUtf8(plain))
        return std::nullopt;
    std::u16string secret = cp::FromUtf8(plain);
    sodium_memzero(plain.data(), plain.size());
    return secret;
}

std::u16string Unprotect(std::string_view stored) {
    return Unprotect(stored, DefaultKeyFile());
}

// A value that does not open, such as a password stored as plain text, is returned as it stands.
// Callers that must tell the two cases apart need TryUnprotect.
std::u16string Unprotect(std::string_view stored, const fs::path& keyFile) {
    if (auto secret = TryUnprotect(stored, keyFile))
        return std::move(*secret);
    return AsText(stored);
}

}  // namespace platform::protect
