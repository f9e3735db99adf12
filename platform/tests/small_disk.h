// Disks that refuse writing, for tests. A small disk of a test's own: a tmpfs of a few hundred
// kilobytes mounted on a folder, which the test fills up or makes read-only, to see what the system
// says when a real disk runs out of room or refuses writing. Mounting needs root (CAP_SYS_ADMIN);
// without it Mounted() is false and Why() says why, for GTEST_SKIP. Permission bits do not stand in
// for a read-only disk: root writes through them.
#pragma once

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::testing {

class SmallDisk {
public:
    /// \brief Mounts a tmpfs of `bytes` on `at` (made when missing).
    SmallDisk(const std::filesystem::path& at, size_t bytes) : at_(at) {
        std::error_code ec;
        std::filesystem::create_directories(at_, ec);
        if (::geteuid() != 0) {
            why_ = "a small disk of its own needs root to mount (tmpfs)";
            return;
        }
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            why_ = std::string("tmpfs cannot be mounted here: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallDisk() {
        if (mounted_)
            ::umount2(at_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }
    const std::filesystem::path& Path() const { return at_; }

    /// \brief Bytes still free for a file.
    size_t Free() const {
        struct statvfs st {};
        return ::statvfs(at_.c_str(), &st) == 0 ? st.f_bavail * st.f_frsize : 0;
    }

    /// \brief Takes room with hidden filler files until at most `leave` bytes
    /// are free (0: the disk is full, a write of one byte fails).
    void Fill(size_t leave = 0) {
        const std::string block(4096, 'f');
        const std::filesystem::path file = at_ / (".filler" + std::to_string(fillers_.size()));
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        fillers_.push_back(file);
        while (Free() > leave) {
            const size_t n = std::min(block.size(), Free() - leave);
            if (::write(fd, block.data(), n) <= 0)
                break;
        }
        ::close(fd);
    }
    /// \brief Gives back the room Fill took.
    void Unfill() {
        std::error_code ec;
        for (const std::filesystem::path& f : fillers_)
            std::filesystem::remove(f, ec);
        fillers_.clear();
    }

    /// \brief Mounts the disk read-only (true) or writable again (false).
    bool ReadOnly(bool on) {
        const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (on ? MS_RDONLY : 0);
        return mounted_ && ::mount("tmpfs", at_.c_str(), "tmpfs", flags, nullptr) == 0;
    }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
    std::string why_;
    std::vector<std::filesystem::path> fillers_;
};

/// While it lives, the calling thread, and the threads it starts, work on
/// files as an unprivileged user (uid and gid 65534): permission bits then
/// hold for them even in a test run as root. Nothing changes in a process
/// that is not root, whose permission bits hold anyway.
class Unprivileged {
public:
    static constexpr unsigned kNobody = 65534;
    Unprivileged() : root_(::geteuid() == 0) {
        if (root_) {
            ::setfsgid(kNobody);
            ::setfsuid(kNobody);  // drops the capabilities that pass permission bits
        }
    }
    ~Unprivileged() {
        if (root_) {
            ::setfsuid(0);
            ::setfsgid(0);
        }
    }
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;

private:
    bool root_;
};

/// One way a disk refuses writing, and the error number it then gives.
struct Refusal {
    const char* name;
    std::function<void()> refuse;
    std::function<void()> allow;  // undoes refuse
    int cause;
};

/// \brief The ways `disk` refuses writing: full (ENOSPC), read-only (EROFS)
/// and, with `nobody`, to another user than the owner of its folders (EACCES).
inline std::vector<Refusal> RefusalsOf(SmallDisk& disk,
                                       std::optional<Unprivileged>* nobody = nullptr) {
    std::vector<Refusal> ways = {
        {"full", [&disk] { disk.Fill(); }, [&disk] { disk.Unfill(); }, ENOSPC},
        {"read-only", [&disk] { disk.ReadOnly(true); }, [&disk] { disk.ReadOnly(false); }, EROFS},
    };
    if (nobody) {
        ways.push_back({"no permission", [nobody] { nobody->emplace(); },
                        [nobody] { nobody->reset(); }, EACCES});
    }
    return ways;
}

}  // namespace platform::testing
