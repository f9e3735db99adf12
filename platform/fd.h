// An owned POSIX file descriptor: closed when its owner goes, moved but never
// copied, so no descriptor is leaked or closed twice on any way out.
#pragma once

#include <unistd.h>

#include <utility>

namespace platform {

/// \brief A file or socket descriptor, closed on destruction.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& other) noexcept : fd_(other.Release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }

    /// \brief Gives the descriptor up without closing it.
    int Release() { return std::exchange(fd_, -1); }

    /// \brief Closes the descriptor held (if any) and takes `fd`.
    void Reset(int fd = -1) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

    /// \brief Closes now and returns close()'s result, for callers that
    /// must know whether written data reached the file; 0 when none is held.
    int Close() {
        const int fd = Release();
        return fd >= 0 ? ::close(fd) : 0;
    }

private:
    int fd_ = -1;
};

}  // namespace platform
