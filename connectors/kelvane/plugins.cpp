/*
 * Reads plug-in files, checks their signatures and loads them from memory, one module per name.
 * PluginTable::Load reads the file once into a string; that same string is verified and copied by
 * SealedCopy, and the loader gets the copy. The table's mutex is held for the whole load, so two
 * threads asking for one name cannot load it twice.
 */
#include "connectors/kelvane/plugins.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kelvane {

std::filesystem::path SignaturePathOf(const std::filesystem::path& module) {
    std::filesystem::path sig = module;
    sig += ".sig";
    return sig;
}

std::optional<std::string> ReadNoFollow(const std::filesystem::path& path, size_t maxSize) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    // fstat asks the open descriptor, not the path, so the answers describe the very file that is
    // read below.
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) > maxSize) {
        return std::nullopt;
    }
    std::string bytes;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        // The file may grow after the fstat, so the limit is checked again while reading.
        if (bytes.size() + static_cast<size_t>(n) > maxSize)
            return std::nullopt;
        bytes.append(buf, static_cast<size_t>(n));
    }
    return bytes;
}

namespace {

// A sealed in-memory copy of the bytes; nothing can change it once sealed.
Fd SealedCopy(std::string_view bytes) {
    Fd fd(::memfd_create("kelvane-plugin", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd.valid())
        return {};
    while (!bytes.empty()) {
        ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {};
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    // The copy must be complete by now, since F_SEAL_WRITE refuses later writes. F_SEAL_SEAL then
    // fixes the set of seals.
    if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) !=
        0) {
        return {};
    }
    return fd;
}

}  // namespace

PluginTable::Plugin* PluginTable::Load(const std::string& name, const std::filesystem::path& path,
                                       const std::vector<PublicKey>& keys) {
    std::lock_guard lock(mutex_);
    // A name already loaded returns at once, without a look at path or keys. A failed load is not
    // remembered, so the next call tries again.
    if (auto it = loaded_.find(name); it != loaded_.end())
        return it->second.get();

    std::optional<std::string> bytes = ReadNoFollow(path, kMaxPluginSize);
    std::optional<std::string> signature = ReadNoFollow(SignaturePathOf(path), 4096);
    if (!bytes || !signature || !VerifySignature(*bytes, *signature, keys))
        return nullptr;

    auto plugin = std::make_unique<Plugin>();
    plugin->memory = SealedCopy(*bytes);
    if (!plugin->memory.valid())
        return nullptr;
    std::string self = "/proc/self/fd/" + std::to_string(plugin->memory.get());
    if (!plugin->module.Load(self))
        return nullptr;
    plugin->createRequest = plugin->module.Function<CreateRequestFn>("CreateRequest");
    plugin->parseMessage = plugin->module.Function<ParseMessageFn>("ParseMessage");
    Plugin* raw = plugin.get();
    loaded_.emplace(name, std::move(plugin));
    return raw;
}

void PluginTable::Clear() {
    std::lock_guard lock(mutex_);
    // This destroys the plug-ins, so pointers that Load returned dangle afterwards; no caller may
    // still be using one.
    loaded_.clear();
}

}  // namespace kelvane
