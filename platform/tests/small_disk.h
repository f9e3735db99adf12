// Disks that refuse writing, for tests. A small disk of a test's own: a tmpfs of a few hundred
// kilobytes mounted on a folder, which the test fills up or makes read-only, to see what the system
// says when a real disk runs out of room or refuses writing. Mounting needs root (CAP_SYS_ADMIN);
// without it Mounted() is false and Why() says why, for GTEST_SKIP. Permission bits do not stand in
// for a read-only disk: root writes through them.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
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
#include <thread>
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

/// While it lives, `disk` turns read-only the first time `file` (on it) is
/// opened, before the opener goes on: a disk that refuses changes right after
/// it took a file. It answers the fanotify permission events of the file's
/// folder, which needs root; without them Watching() is false and Why() says why.
class ReadOnlyWhenOpened {
public:
    ReadOnlyWhenOpened(SmallDisk& disk, const std::filesystem::path& file)
        : disk_(disk), file_(file) {
        int stop[2];
        fan_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
        if (fan_ < 0 ||
            ::fanotify_mark(fan_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD,
                            file.parent_path().c_str()) != 0 ||
            ::pipe2(stop, O_CLOEXEC) != 0) {
            why_ = std::string("fanotify permission events cannot be had here: ") +
                   std::strerror(errno);
            return;
        }
        stopRead_ = stop[0];
        stopWrite_ = stop[1];
        watcher_ = std::thread([this] { Answer(); });
    }
    ~ReadOnlyWhenOpened() {
        if (watcher_.joinable()) {
            ::close(stopWrite_);
            watcher_.join();
            ::close(stopRead_);
        }
        if (fan_ >= 0)
            ::close(fan_);  // every event left unanswered is allowed
    }
    ReadOnlyWhenOpened(const ReadOnlyWhenOpened&) = delete;
    ReadOnlyWhenOpened& operator=(const ReadOnlyWhenOpened&) = delete;

    bool Watching() const { return watcher_.joinable(); }
    const std::string& Why() const { return why_; }

private:
    // Every open in the folder is allowed; the file's first one only once
    // the disk is read-only.
    void Answer() {
        bool turned = false;
        alignas(fanotify_event_metadata) char buffer[4096];
        for (;;) {
            pollfd p[2] = {{fan_, POLLIN, 0}, {stopRead_, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 && errno != EINTR)
                return;
            if (p[1].revents != 0)
                return;
            const ssize_t n = ::read(fan_, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (ssize_t left = n; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                if (event->fd < 0)
                    continue;
                std::error_code ec;
                const std::filesystem::path opened =
                    std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(event->fd), ec);
                if (!turned && !ec && opened == file_) {
                    turned = true;
                    disk_.ReadOnly(true);
                }
                const fanotify_response allow{event->fd, FAN_ALLOW};
                static_cast<void>(::write(fan_, &allow, sizeof allow));
                ::close(event->fd);
            }
        }
    }

    SmallDisk& disk_;
    std::filesystem::path file_;
    int fan_ = -1;
    int stopRead_ = -1;
    int stopWrite_ = -1;
    std::string why_;
    std::thread watcher_;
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
