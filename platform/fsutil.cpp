/*
 * File helpers that write, copy, move, read, list and check paths, reporting failures as error
 * codes or empty results. Writes and copies go through a uniquely named temporary in the target's
 * folder, which is filled, synced and closed before it is renamed into place, so the final name
 * does not show a half-written file. RemoveLeftoverTemporaries clears what an interrupted run left
 * behind and recognises it by the name format that CreateTemp uses, so the two must change
 * together. Moves fall back to copy, compare and delete when the paths lie on different file
 * systems.
 */
#include "platform/fsutil.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/fd.h"

namespace platform::fsutil {
namespace fs = std::filesystem;
namespace {

// The generic category makes codes built from errno compare with std::errc.
std::error_code Errno(int e) {
    return {e, std::generic_category()};
}
std::error_code LastErrno() {
    return Errno(errno);
}

// write may take fewer bytes than it was given, so the loop goes on with the rest; a signal before
// any byte was written only means trying again.
std::error_code WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return LastErrno();
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

// A bare name such as "a.txt" has an empty parent, which open would refuse, so it becomes ".".
fs::path FolderOf(const fs::path& path) {
    fs::path dir = path.parent_path();
    return dir.empty() ? fs::path(".") : dir;
}

// A rename is sure to survive a crash only after its folder is synced too. Failures are not
// reported: by then the file is already in place under its final name.
void SyncFolder(const fs::path& dir) {
    Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d)
        ::fsync(d.get());
}

constexpr std::string_view kTempSuffix = ".tmp";
// Two digits for each of the six random bytes in CreateTemp; IsTemporaryName counts on this
// length.
constexpr size_t kTempRandomDigits = 12;

// A new, empty, uniquely named file next to `target`; its name is returned in
// `tmp`. IsTemporaryName recognises the names made here.
Fd CreateTemp(const fs::path& target, unsigned mode, fs::path& tmp, std::error_code& ec) {
    // The temporary must share the target's folder, because rename does not work across file
    // systems.
    const fs::path dir = FolderOf(target);
    const std::string base = "." + target.filename().string();
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char rnd[6];
        if (::getrandom(rnd, sizeof rnd, 0) != static_cast<ssize_t>(sizeof rnd)) {
            // Names need only be unlikely to clash, so weaker random numbers will do; O_EXCL below
            // settles any clash.
            for (auto& b : rnd)
                b = static_cast<unsigned char>(std::rand());
        }
        // Holds the dot, 12 digits and the closing NUL, 14 characters in all.
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%02x%02x%02x%02x%02x%02x", rnd[0], rnd[1], rnd[2],
                      rnd[3], rnd[4], rnd[5]);
        tmp = dir / (base + suffix + std::string(kTempSuffix));
        // O_EXCL makes open fail on a name that exists, even a symbolic link, so another file is
        // never opened and overwritten.
        Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (fd) {
            ec.clear();
            return fd;
        }
        // Only a name clash is worth another attempt; an error such as a missing folder would come
        // back each time.
        if (errno != EEXIST) {
            ec = LastErrno();
            return Fd();
        }
    }
    ec = Errno(EEXIST);
    return Fd();
}

// Renames without replacing: renameat2 where the file system supports it,
// else a hard link (which fails on an existing name) and an unlink.
std::error_code RenameNoReplace(const fs::path& from, const fs::path& to) {
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) ==
        0)
        return {};
    const int e = errno;
    // These codes say that the kernel or file system lacks the flag. Any other, such as EEXIST or
    // EXDEV, is the real answer and goes to the caller.
    if (e != EINVAL && e != ENOSYS && e != ENOTSUP)
        return Errno(e);
#endif
    if (::link(from.c_str(), to.c_str()) != 0)
        return LastErrno();
    // If the old name cannot be removed, the new link is taken back so that the file does not end
    // up with two names. The error is saved first because the second unlink may change errno.
    if (::unlink(from.c_str()) != 0) {
        const std::error_code ec = LastErrno();
        ::unlink(to.c_str());
        return ec;
    }
    return {};
}

std::error_code CopyContent(int in, int out) {
    char buf[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return LastErrno();
        }
        if (n == 0)
            return {};
        if (auto ec = WriteAll(out, std::string_view(buf, static_cast<size_t>(n))))
            return ec;
    }
}

// True when both files hold the same bytes.
bool SameContent(const fs::path& a, const fs::path& b) {
    Fd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
    Fd fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fa || !fb)
        return false;
    char ba[32 * 1024];
    char bb[32 * 1024];
    for (;;) {
        ssize_t na;
        do
            na = ::read(fa.get(), ba, sizeof ba);
        while (na < 0 && errno == EINTR);
        if (na < 0)
            return false;
        // A read may return less than asked, so the second file is read until it has given as many
        // bytes as the first; ending sooner means it is shorter.
        size_t got = 0;
        while (got < static_cast<size_t>(na)) {
            const ssize_t nb = ::read(fb.get(), bb + got, static_cast<size_t>(na) - got);
            if (nb < 0 && errno == EINTR)
                continue;
            if (nb <= 0)
                return false;
            got += static_cast<size_t>(nb);
        }
        if (std::memcmp(ba, bb, got) != 0)
            return false;
        if (na == 0) {
            // The source ended: the copy must end too.
            ssize_t nb;
            // One more byte tells whether the second file is longer than the first.
            do
                nb = ::read(fb.get(), bb, 1);
            while (nb < 0 && errno == EINTR);
            return nb == 0;
        }
    }
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// Wildcard match with "*" and "?", iterative with one backtrack point.
bool Glob(std::string_view p, std::string_view s) {
    size_t pi = 0, si = 0, starP = std::string_view::npos, starS = 0;
    while (si < s.size()) {
        if (pi < p.size() && (p[pi] == '?' || Lower(p[pi]) == Lower(s[si]))) {
            ++pi;
            ++si;
        } else if (pi < p.size() && p[pi] == '*') {
            // Remembers the star and lets it match nothing at first.
            starP = pi++;
            starS = si;
        } else if (starP != std::string_view::npos) {
            // On a mismatch the last star takes one more character and matching resumes after it.
            // For "*ab" and "aab" the star first takes nothing and fails at the second a, then
            // takes one a and the rest fits.
            pi = starP + 1;
            si = ++starS;
        } else {
            return false;
        }
    }
    // Stars left at the end of the pattern can match nothing.
    while (pi < p.size() && p[pi] == '*')
        ++pi;
    return pi == p.size();
}

bool LessNoCase(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const char ca = Lower(a[i]), cb = Lower(b[i]);
        if (ca != cb)
            return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb);
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    // Names that differ only in case still need a fixed order, so the exact bytes decide.
    return a < b;
}

}  // namespace

std::error_code WriteFileAtomic(const fs::path& path, std::string_view bytes) {
    // The umask narrows 0666 for a new file; an existing file keeps its own permissions.
    return WriteFileAtomic(path, bytes, 0666);
}

// Replaces the whole file or leaves the old one as it was: until the rename, each failure removes
// only the temporary. A path that exists but is not a regular file is refused with EISDIR,
// whatever it is.
std::error_code WriteFileAtomic(const fs::path& path, std::string_view bytes, unsigned mode) {
    if (path.empty() || !path.has_filename())
        return Errno(EINVAL);
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode))
        return Errno(EISDIR);

    std::error_code ec;
    fs::path tmp;
    Fd fd = CreateTemp(path, mode, tmp, ec);
    if (!fd)
        return ec;
    // Callers pass LastErrno(), which is evaluated before this body runs, so the close and unlink
    // here cannot change the reported error.
    auto fail = [&](std::error_code e) {
        fd.Close();
        ::unlink(tmp.c_str());
        return e;
    };
    // The temporary was created with the caller's mode less the umask, so the old file's
    // permission bits are put on it explicitly.
    if (exists && ::fchmod(fd.get(), st.st_mode & 07777) != 0)
        return fail(LastErrno());
    if (auto e = WriteAll(fd.get(), bytes))
        return fail(e);
    // The data must reach the disk before the rename, or a crash could leave the new name on an
    // empty or partial file.
    if (::fsync(fd.get()) != 0)
        return fail(LastErrno());
    // close can report a late write error, so it is checked before the old file is replaced. Close
    // has given the descriptor up by then, so the second Close in fail does nothing.
    if (fd.Close() != 0)
        return fail(LastErrno());
    if (::rename(tmp.c_str(), path.c_str()) != 0)
        return fail(LastErrno());
    SyncFolder(FolderOf(path));
    return {};
}

namespace {

std::optional<std::string> ReadWhole(const fs::path& path, size_t maxSize, int flags) {
    // O_NONBLOCK: opening a FIFO placed where a file is expected must not hang;
    // it is refused below as not a regular file. Reads of regular files ignore it.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags));
    if (!fd)
        return std::nullopt;
    struct stat st {};
    // The check uses the open descriptor, so it concerns the very file that is read even if the
    // path is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    if (static_cast<unsigned long long>(st.st_size) > maxSize)
        return std::nullopt;
    std::string out;
    out.reserve(static_cast<size_t>(st.st_size));
    char buf[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            break;
        // The file may grow while we read it: the limit holds for what we keep.
        if (out.size() + static_cast<size_t>(n) > maxSize)
            return std::nullopt;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

}  // namespace

std::optional<std::string> ReadFile(const fs::path& path, size_t maxSize) {
    return ReadWhole(path, maxSize, 0);
}

// A symbolic link as the last part of the path makes open fail and gives none; links in the
// folders before it are still followed.
std::optional<std::string> ReadFileNoFollow(const fs::path& path, size_t maxSize) {
    return ReadWhole(path, maxSize, O_NOFOLLOW);
}

std::error_code CopyNoReplace(const fs::path& from, const fs::path& to) {
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));  // a FIFO must not hang
    if (!in)
        return LastErrno();
    struct stat st {};
    if (::fstat(in.get(), &st) != 0)
        return LastErrno();
    if (!S_ISREG(st.st_mode))
        return Errno(EISDIR);
    // Saves copying a whole file in vain. It is no guarantee, since the name may appear during the
    // copy; the rename without replacing at the end decides.
    if (::access(to.c_str(), F_OK) == 0)
        return Errno(EEXIST);

    std::error_code ec;
    fs::path tmp;
    // Passes on only the read, write and execute bits, less the umask; set-user-ID and similar
    // bits are dropped.
    Fd out = CreateTemp(to, st.st_mode & 0777, tmp, ec);
    if (!out)
        return ec;
    auto fail = [&](std::error_code e) {
        out.Close();
        ::unlink(tmp.c_str());
        return e;
    };
    if (auto e = CopyContent(in.get(), out.get()))
        return fail(e);
    if (::fsync(out.get()) != 0)
        return fail(LastErrno());
    if (out.Close() != 0)
        return fail(LastErrno());
    if (auto e = RenameNoReplace(tmp, to))
        return fail(e);
    SyncFolder(FolderOf(to));
    return {};
}

std::error_code MoveNoReplace(const fs::path& from, const fs::path& to) {
    std::error_code ec = RenameNoReplace(from, to);
    // EXDEV means that the two paths lie on different file systems, where neither a rename nor a
    // hard link can work.
    if (ec.value() == EXDEV) {
        struct stat st {};
        // lstat looks at the entry itself, so a symbolic link is not replaced by a copy of its
        // target. Links and folders keep the EXDEV error.
        if (::lstat(from.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return CopyThenDelete(from, to);
    }
    if (!ec)
        SyncFolder(FolderOf(to));
    return ec;
}

std::error_code CopyThenDelete(const fs::path& from, const fs::path& to) {
    if (auto ec = CopyNoReplace(from, to))
        return ec;
    // The source is deleted only after both files have been read back and found equal; otherwise
    // the copy is removed and the source stays.
    if (!SameContent(from, to)) {
        ::unlink(to.c_str());
        return Errno(EIO);
    }
    if (::unlink(from.c_str()) != 0)
        return LastErrno();
    return {};
}

bool IsLowerHex(std::string_view digits) {
    return !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

bool IsTemporaryName(std::string_view name) {
    // "." + target + "." + 12 hex digits + ".tmp", the target at least one character.
    constexpr size_t tail = 1 + kTempRandomDigits + kTempSuffix.size();
    // The shortest name has 19 characters: a dot, one target character and a tail of 17, as in
    // ".a.0123456789ab.tmp".
    if (name.size() < 2 + tail || name.front() != '.' || !name.ends_with(kTempSuffix))
        return false;
    const std::string_view random = name.substr(name.size() - tail, 1 + kTempRandomDigits);
    return random.front() == '.' && IsLowerHex(random.substr(1));
}

// Call this only while nothing writes below root: a temporary still in use has the same kind of
// name, and once it is unlinked its writer's rename fails. Files that cannot be removed are left
// out of the result.
std::vector<fs::path> RemoveLeftoverTemporaries(const fs::path& root) {
    std::vector<fs::path> removed;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    if (ec)
        return removed;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            break;
        std::error_code sec;
        // symlink_status: a link is never followed, so nothing outside root is touched.
        if (!fs::is_regular_file(it->symlink_status(sec)) || sec)
            continue;
        if (!IsTemporaryName(it->path().filename().string()))
            continue;
        if (::unlink(it->path().c_str()) == 0)
            removed.push_back(it->path());
    }
    return removed;
}

// An empty mask matches nothing; the masks "x." and "x.*" get rules of their own on top of Glob.
bool MatchMask(std::string_view mask, std::string_view name) {
    if (mask.empty())
        return false;
    if (mask.size() > 1 && mask.back() == '.') {
        // "x." asks for names without an extension.
        return name.find('.') == std::string_view::npos &&
               Glob(mask.substr(0, mask.size() - 1), name);
    }
    // For "*.*" and "README" this first try fails for want of a dot, and the shortened mask "*"
    // below then matches.
    if (Glob(mask, name))
        return true;
    // "x.*" also matches "x" itself, so "*.*" matches names without a dot.
    return mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*" &&
           Glob(mask.substr(0, mask.size() - 2), name);
}

// Returns names without their folder, sorted without regard to case. A folder that cannot be
// opened gives an empty list, just like one without matches.
std::vector<std::string> ListDir(const fs::path& dir, std::string_view mask, EntryKind kind) {
    std::vector<std::string> out;
    std::error_code ec;
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    if (ec)
        return out;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            break;
        const std::string name = it->path().filename().string();
        if (name == "." || name == "..")
            continue;
        std::error_code sec;
        const fs::file_status lst = it->symlink_status(sec);
        if (sec)
            continue;
        bool isFile = false, isFolder = false;
        if (fs::is_directory(lst)) {
            isFolder = true;
        } else if (fs::is_regular_file(lst)) {
            isFile = true;
        } else if (fs::is_symlink(lst)) {
            // A link counts as a file when it leads to one. Links to folders and broken links are
            // neither kind, so they are left out even for All.
            isFile = fs::is_regular_file(it->status(sec)) && !sec;
        }
        const bool wanted = (kind == EntryKind::Files && isFile) ||
                            (kind == EntryKind::Folders && isFolder) ||
                            (kind == EntryKind::All && (isFile || isFolder));
        if (wanted && MatchMask(mask, name))
            out.push_back(name);
    }
    std::sort(out.begin(), out.end(), LessNoCase);
    return out;
}

bool IsSafeName(std::string_view name) {
    // A longer name cannot be made: no folder or file would ever hold it.
    constexpr size_t kMaxComponentBytes = 255;
    if (name.empty() || name == "." || name == ".." || name.size() > kMaxComponentBytes)
        return false;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        // This also rejects NUL, which strchr below would otherwise find as the end of its list.
        // Bytes from 0x80 up pass, so UTF-8 names are allowed.
        if (c < 0x20 || c == 0x7F)
            return false;
        if (std::strchr("/\\<>:\"|?*", ch) != nullptr)
            return false;
    }
    const char last = name.back();
    return last != ' ' && last != '.';
}

bool IsUnder(const fs::path& root, const fs::path& path) {
    auto resolve = [](const fs::path& p, std::error_code& ec) {
        // Symbolic links and ".." are resolved as far as the path exists, so a path that does not
        // exist yet can be checked too.
        fs::path r = fs::weakly_canonical(fs::absolute(p, ec), ec).lexically_normal();
        // A trailing slash leaves an empty last part; it is dropped so that "/data/" and "/data"
        // compare equal, while "/" stays as it is.
        if (!r.has_filename() && r.has_relative_path())
            r = r.parent_path();
        return r;
    };
    std::error_code ec;
    const fs::path r = resolve(root, ec);
    if (ec)
        return false;
    const fs::path p = resolve(path, ec);
    if (ec)
        return false;
    const fs::path rel = p.lexically_relative(r);
    if (rel.empty())
        return false;
    // Compares whole path parts: from "/data", "/data2" is "../data2" and so outside. The root
    // itself gives "." and counts as under it.
    return *rel.begin() != "..";
}

}  // namespace platform::fsutil
