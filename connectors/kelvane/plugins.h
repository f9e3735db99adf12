// Loaded plug-in modules, one per name for the life of the process. A module
// is loaded only from bytes whose signature checked: the file and its
// signature are read, verified, copied into a sealed memory file, and that
// memory file is what the loader maps, so the file on disk can change
// afterwards without effect.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connectors/kelvane/signature.h"
#include "platform/module.h"
#include "platform/net/socket.h"

namespace kelvane {

using platform::net::Fd;

/// The plug-in's two exports; texts are GBK.
using CreateRequestFn = int(char* request, const char* path, const char* hostPort,
                            const char* query);
using ParseMessageFn = int(char* result, const char* reply);

inline constexpr size_t kMaxPluginSize = 64u << 20;

/// \brief The signature file kept beside a plug-in file.
std::filesystem::path SignaturePathOf(const std::filesystem::path& module);

class PluginTable {
public:
    struct Plugin {
        Fd memory;  // kept open so that its /proc/self/fd name stays unique
        platform::Module module;
        /// The exports, looked up once at load; nullptr when the module
        /// lacks one (it stays loaded, and every check through it fails).
        CreateRequestFn* createRequest = nullptr;
        ParseMessageFn* parseMessage = nullptr;
        /// A plug-in's exports may keep state of their own: they are called
        /// under this lock, one call at a time, but never across the network
        /// wait between them.
        std::mutex calls;
    };

    /// \brief The plug-in of that name: loaded before, or verified against
    /// `keys` and loaded from `path` now. nullptr when the file is missing, its
    /// signature does not check, or it does not load.
    Plugin* Load(const std::string& name, const std::filesystem::path& path,
                 const std::vector<PublicKey>& keys);

    /// \brief Frees every module.
    void Clear();

private:
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<Plugin>> loaded_;
};

/// \brief Reads a regular file without following a link; nullopt when it is
/// missing, not a regular file or larger than `maxSize`.
std::optional<std::string> ReadNoFollow(const std::filesystem::path& path, size_t maxSize);

}  // namespace kelvane
