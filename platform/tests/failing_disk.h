// A disk that fails on read, for tests: a small ext4 file system on a loop
// device of a test's own, mounted on a folder. Fail() cuts the device short
// just before a file's first block, so that reading the file's data gives the
// block layer's EIO ("attempt to access beyond end of device"), as a disk with
// bad sectors does, while its name and size still read from memory. Needs
// root (loop devices, mount) and mke2fs; without them Ready() is false and
// Why() says why, for GTEST_SKIP.
#pragma once

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/fd.h"

extern char** environ;

namespace platform::testing {

class FailingDisk {
public:
    /// \brief Makes a file system of `bytes` in the image file `image` and
    /// mounts it on `at` (made when missing).
    FailingDisk(const std::filesystem::path& image, const std::filesystem::path& at, size_t bytes)
        : image_(image), at_(at) {
        std::error_code ec;
        std::filesystem::create_directories(at_, ec);
        if (::geteuid() != 0) {
            why_ = "a failing disk of its own needs root (a loop device, mount)";
            return;
        }
        if (!MakeFileSystem(bytes) || !Attach())
            return;
        if (::mount(device_.c_str(), at_.c_str(), "ext4", MS_NOSUID | MS_NODEV, nullptr) != 0) {
            why_ = "the loop device cannot be mounted here: " + Error();
            return;
        }
        mounted_ = true;
    }
    ~FailingDisk() {
        if (mounted_)
            ::umount2(at_.c_str(), MNT_DETACH);
        loop_.Reset();  // detached once unmounted (auto-clear)
        std::error_code ec;
        std::filesystem::remove(image_, ec);
    }
    FailingDisk(const FailingDisk&) = delete;
    FailingDisk& operator=(const FailingDisk&) = delete;

    bool Ready() const { return mounted_; }
    const std::string& Why() const { return why_; }

    /// \brief From now on the data of `file` (on this disk) cannot be read:
    /// it is written out and dropped from memory, and the device ends before
    /// its first block. False when that could not be done.
    bool Fail(const std::filesystem::path& file) {
        const Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd || ::fsync(fd.get()) != 0) {
            why_ = "the file cannot be written out: " + Error();
            return false;
        }
        // Room for the map and one extent, its first.
        alignas(fiemap) char room[sizeof(fiemap) + sizeof(fiemap_extent)] = {};
        auto* map = reinterpret_cast<fiemap*>(room);
        map->fm_length = FIEMAP_MAX_OFFSET;
        map->fm_flags = FIEMAP_FLAG_SYNC;
        map->fm_extent_count = 1;
        if (::ioctl(fd.get(), FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents != 1) {
            why_ = "where the file lies cannot be found: " + Error();
            return false;
        }
        ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
        const off_t end = static_cast<off_t>(map->fm_extents[0].fe_physical) & ~off_t{511};
        if (::truncate(image_.c_str(), end) != 0 ||
            ::ioctl(loop_.get(), LOOP_SET_CAPACITY, 0) != 0) {
            why_ = "the device cannot be cut short: " + Error();
            return false;
        }
        return true;
    }

private:
    static std::string Error() { return std::strerror(errno); }

    bool MakeFileSystem(size_t bytes) {
        std::filesystem::path mke2fs;
        for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin"}) {
            if (::access((std::filesystem::path(dir) / "mke2fs").c_str(), X_OK) == 0) {
                mke2fs = std::filesystem::path(dir) / "mke2fs";
                break;
            }
        }
        if (mke2fs.empty()) {
            why_ = "mke2fs is not installed (e2fsprogs)";
            return false;
        }
        {
            const Fd image(::open(image_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
            if (!image || ::ftruncate(image.get(), static_cast<off_t>(bytes)) != 0) {
                why_ = "the image cannot be made: " + Error();
                return false;
            }
        }
        const std::string program = mke2fs.string();
        const std::string file = image_.string();
        const char* argv[] = {program.c_str(), "-q", "-F", "-t", "ext4", file.c_str(), nullptr};
        pid_t child = 0;
        int status = 0;
        if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, const_cast<char* const*>(argv),
                          environ) != 0 ||
            ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            why_ = "mke2fs failed";
            return false;
        }
        return true;
    }

    bool Attach() {
        const Fd image(::open(image_.c_str(), O_RDWR | O_CLOEXEC));
        const Fd control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
        if (!image || !control) {
            why_ = "no loop devices here: " + Error();
            return false;
        }
        // Another process may take the free device first: ask again.
        for (int tries = 0; tries < 20; ++tries) {
            const int n = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
            if (n < 0)
                break;
            const std::string device = "/dev/loop" + std::to_string(n);
            Fd loop(::open(device.c_str(), O_RDWR | O_CLOEXEC));
            if (!loop)
                continue;
            loop_config config{};
            config.fd = static_cast<unsigned>(image.get());
            config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
            if (::ioctl(loop.get(), LOOP_CONFIGURE, &config) == 0) {
                device_ = device;
                loop_ = std::move(loop);
                return true;
            }
            if (errno != EBUSY)
                break;
        }
        why_ = "no loop device could be set up: " + Error();
        return false;
    }

    std::filesystem::path image_;
    std::filesystem::path at_;
    std::string device_;
    Fd loop_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace platform::testing
