/*
 * Turns a name into a lock that one holder at a time can have, using flock on a file. The open
 * descriptor is the lock: TryAcquire locks it and hands it to a NamedLock, a move passes it on and
 * leaves -1 behind, and Release closes it. The file stays on disk afterwards, so IsHeld has to try
 * the lock itself instead of looking for the file.
 */
#include "platform/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/fsutil.h"
#include "platform/paths.h"

namespace platform::instance {
namespace fs = std::filesystem;

fs::path LockFile(std::string_view name, const fs::path& folder) {
    return folder / (std::string(name) + ".lock");
}

NamedLock::NamedLock(NamedLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

NamedLock& NamedLock::operator=(NamedLock&& other) noexcept {
    if (this != &other) {
        // The old descriptor must be closed before it is overwritten, or its lock would stay held
        // with nobody left to release it.
        Release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

NamedLock::~NamedLock() {
    Release();
}

void NamedLock::Release() {
    if (fd_ >= 0)
        ::close(fd_);  // closing the descriptor drops the flock
    fd_ = -1;
}

std::optional<NamedLock> NamedLock::TryAcquire(std::string_view name) {
    return TryAcquire(name, paths::RuntimeDir());
}

std::optional<NamedLock> NamedLock::TryAcquire(std::string_view name, const fs::path& folder) {
    if (!fsutil::IsSafeName(name))
        return std::nullopt;
    const fs::path file = LockFile(name, folder);
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return std::nullopt;
    int rc;
    do
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return NamedLock(fd);
}

bool NamedLock::IsHeld(std::string_view name) {
    return IsHeld(name, paths::RuntimeDir());
}

bool NamedLock::IsHeld(std::string_view name, const fs::path& folder) {
    if (!fsutil::IsSafeName(name))
        return false;
    const fs::path file = LockFile(name, folder);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;  // nobody has ever taken it
    // A second open file description conflicts even with our own lock.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    // The answer was taken before the close, which may change errno and also gives back a lock the
    // probe obtained.
    return held;
}

}  // namespace platform::instance
