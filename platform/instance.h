// A per-user named lock (the named mutex of a single-instance program).
//
// The lock is an exclusive flock on "<name>.lock" in the per-user runtime
// folder, opened close-on-exec so child programs do not inherit it. The
// kernel releases it when its holder exits, also when the holder is killed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::instance {

class NamedLock {
public:
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;
    NamedLock(NamedLock&& other) noexcept;
    NamedLock& operator=(NamedLock&& other) noexcept;
    ~NamedLock();

    /// \brief Takes the lock without waiting; nullopt when another holder has
    /// it, when `name` is not a safe file name, or when the lock file cannot be
    /// opened.
    static std::optional<NamedLock> TryAcquire(std::string_view name);
    static std::optional<NamedLock> TryAcquire(std::string_view name,
                                               const std::filesystem::path& folder);

    /// \brief True when some holder (this process included) has the lock.
    static bool IsHeld(std::string_view name);
    static bool IsHeld(std::string_view name, const std::filesystem::path& folder);

    /// \brief Gives the lock up early (the destructor does the same).
    void Release();

private:
    explicit NamedLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

/// \brief The file behind a lock name: <folder>/<name>.lock.
std::filesystem::path LockFile(std::string_view name, const std::filesystem::path& folder);

}  // namespace platform::instance
