#include "platform/com/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>

#include "platform/codepage.h"
#include "platform/fsutil.h"
#include "platform/lines.h"
#include "platform/paths.h"

namespace platform::registry {
namespace fs = std::filesystem;
namespace cp = platform::codepage;
namespace {

// Larger files are not ours: the registry holds class registrations and a
// few file types, a few kilobytes.
constexpr size_t kMaxFileSize = 32u << 20;

std::u16string Fold(std::u16string_view s) {
    return cp::AsciiLower(s);
}

// Key paths are kept without empty components or edge separators.
std::u16string NormalizeKey(std::u16string_view key) {
    std::u16string out;
    size_t i = 0;
    while (i < key.size()) {
        size_t j = key.find(u'\\', i);
        if (j == std::u16string_view::npos)
            j = key.size();
        if (j > i) {
            if (!out.empty())
                out.push_back(u'\\');
            for (char16_t c : key.substr(i, j - i)) {
                out.push_back((c == u'\r' || c == u'\n' || c == u'[' || c == u']') ? u'_' : c);
            }
        }
        i = j + 1;
    }
    return out;
}

std::string Escape(std::u16string_view text, bool isName) {
    std::u16string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u'\\') {
            out += u"\\\\";
        } else if (c == u'\n') {
            out += u"\\n";
        } else if (c == u'\r') {
            out += u"\\r";
        } else if (isName && (c == u'=' || (i == 0 && (c == u'@' || c == u'[' || c == u';')))) {
            // A name must not read back as the default value, a key header
            // or a comment.
            out.push_back(u'\\');
            out.push_back(c);
        } else {
            out.push_back(c);
        }
    }
    return cp::ToUtf8(out);
}

std::u16string Unescape(std::string_view text) {
    const std::u16string in = cp::FromUtf8(text);
    std::u16string out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == u'\\' && i + 1 < in.size()) {
            const char16_t n = in[++i];
            out.push_back(n == u'n' ? u'\n' : n == u'r' ? u'\r' : n);
        } else {
            out.push_back(in[i]);
        }
    }
    return out;
}

// Position of the first '=' not escaped by a backslash.
size_t FindSeparator(std::string_view line) {
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\') {
            ++i;
        } else if (line[i] == '=') {
            return i;
        }
    }
    return std::string_view::npos;
}

class FileLock {
public:
    FileLock(const fs::path& path, int op) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            error_ = std::error_code(errno, std::generic_category());
            return;
        }
        while (::flock(fd_, op) != 0) {
            if (errno != EINTR) {
                error_ = std::error_code(errno, std::generic_category());
                return;
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0)
            ::close(fd_);  // closing drops the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    std::error_code error() const { return error_; }

private:
    int fd_ = -1;
    std::error_code error_;
};

fs::path LockPath() {
    fs::path p = FilePath();
    p += ".lock";
    return p;
}

// The whole file from an open descriptor; none on a read error.
std::optional<std::string> ReadAllFrom(int fd, std::error_code& ec) {
    std::string data;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ec = std::error_code(errno, std::generic_category());
            break;
        }
        if (n == 0)
            break;
        if (data.size() + static_cast<size_t>(n) > kMaxFileSize) {
            ec = std::make_error_code(std::errc::file_too_large);
            break;
        }
        data.append(buf, static_cast<size_t>(n));
    }
    if (ec)
        return std::nullopt;
    return data;
}

std::optional<std::string> ReadAll(const fs::path& path, std::error_code& ec) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            ec = std::error_code(errno, std::generic_category());
        return std::nullopt;
    }
    auto data = ReadAllFrom(fd, ec);
    ::close(fd);
    return data;
}

// What tells one state of the file from another: writers replace the file
// by a rename, so a change gives another inode, and an edit in place another
// size or change time.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static FileStamp Of(const struct stat& st) {
        return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    }
    bool operator==(const FileStamp& o) const {
        return device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
               changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

// The registry as last read, shared by every lookup of the process: a lookup
// costs one stat of the file, and the file is read again only when it is
// another one than the one read.
struct ReadRegistry {
    fs::path file;
    std::optional<FileStamp> stamp;  // none: there was no file
    std::shared_ptr<const Tree> tree;
};

std::mutex& CacheMutex() {
    static std::mutex m;
    return m;
}

ReadRegistry& Cache() {
    static auto* cache = new ReadRegistry();  // lives to exit, as lookups may run until then
    return *cache;
}

// The file as it is now: its stamp, none when there is no file; an error
// other than a missing file is returned in `ec`.
std::optional<FileStamp> StampOf(const fs::path& file, std::error_code& ec) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0)
        return FileStamp::Of(st);
    if (errno != ENOENT)
        ec = std::error_code(errno, std::generic_category());
    return std::nullopt;
}

// Reads the file under the shared lock, with the stamp of what was read.
std::shared_ptr<const Tree> ReadTree(const fs::path& file, std::optional<FileStamp>& stamp) {
    FileLock lock(LockPath(), LOCK_SH);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        stamp.reset();
        return std::make_shared<const Tree>();
    }
    struct stat st {};
    const bool stamped = ::fstat(fd, &st) == 0;
    std::error_code ec;
    auto data = ReadAllFrom(fd, ec);
    ::close(fd);
    // A file that could not be read is read again next time.
    if (stamped && data)
        stamp = FileStamp::Of(st);
    else
        stamp.reset();
    return std::make_shared<const Tree>(data ? Tree::Parse(*data) : Tree());
}

// The registry's content now, read from the file only when it changed.
std::shared_ptr<const Tree> Current() {
    const fs::path file = FilePath();
    std::error_code ec;
    const std::optional<FileStamp> now = StampOf(file, ec);
    {
        std::lock_guard guard(CacheMutex());
        const ReadRegistry& cache = Cache();
        if (!ec && cache.tree && cache.file == file && cache.stamp == now)
            return cache.tree;
    }
    if (!ec && !now) {
        // No file: an empty registry, nothing to open.
        auto empty = std::make_shared<const Tree>();
        std::lock_guard guard(CacheMutex());
        Cache() = ReadRegistry{file, std::nullopt, empty};
        return empty;
    }
    std::optional<FileStamp> read;
    std::shared_ptr<const Tree> tree = ReadTree(file, read);
    if (read) {
        std::lock_guard guard(CacheMutex());
        Cache() = ReadRegistry{file, read, tree};
    }
    return tree;
}

}  // namespace

fs::path FilePath() {
    return platform::paths::SystemDir() / "registry.dat";
}

std::u16string Join(std::initializer_list<std::u16string_view> parts) {
    std::u16string out;
    for (auto p : parts) {
        if (!out.empty())
            out.push_back(u'\\');
        out += p;
    }
    return NormalizeKey(out);
}

std::optional<std::u16string> Tree::Get(std::u16string_view key, std::u16string_view name) const {
    auto k = keys_.find(Fold(NormalizeKey(key)));
    if (k == keys_.end())
        return std::nullopt;
    auto v = k->second.values.find(Fold(name));
    if (v == k->second.values.end())
        return std::nullopt;
    return v->second.second;
}

void Tree::CreateKey(std::u16string_view key) {
    const std::u16string path = NormalizeKey(key);
    size_t pos = 0;
    while (pos != std::u16string::npos && !path.empty()) {
        pos = path.find(u'\\', pos + 1);
        const std::u16string prefix = path.substr(0, pos);
        auto [it, inserted] = keys_.try_emplace(Fold(prefix));
        if (inserted)
            it->second.name = prefix;
    }
}

void Tree::Set(std::u16string_view key, std::u16string_view name, std::u16string_view value) {
    CreateKey(key);
    auto it = keys_.find(Fold(NormalizeKey(key)));
    if (it == keys_.end())
        return;  // an empty key path names nothing
    it->second.values[Fold(name)] = {std::u16string(name), std::u16string(value)};
}

bool Tree::DeleteValue(std::u16string_view key, std::u16string_view name) {
    auto k = keys_.find(Fold(NormalizeKey(key)));
    return k != keys_.end() && k->second.values.erase(Fold(name)) > 0;
}

bool Tree::DeleteKey(std::u16string_view key) {
    const std::u16string folded = Fold(NormalizeKey(key));
    if (folded.empty())
        return false;
    bool found = false;
    for (auto it = keys_.begin(); it != keys_.end();) {
        const std::u16string& k = it->first;
        if (k == folded || (k.size() > folded.size() && k.compare(0, folded.size(), folded) == 0 &&
                            k[folded.size()] == u'\\')) {
            it = keys_.erase(it);
            found = true;
        } else {
            ++it;
        }
    }
    return found;
}

bool Tree::HasKey(std::u16string_view key) const {
    return keys_.count(Fold(NormalizeKey(key))) > 0;
}

std::vector<std::u16string> Tree::SubKeys(std::u16string_view key) const {
    const std::u16string folded = Fold(NormalizeKey(key));
    std::vector<std::u16string> out;
    for (const auto& [k, v] : keys_) {
        if (k.size() <= folded.size() + 1 || k.compare(0, folded.size(), folded) != 0 ||
            k[folded.size()] != u'\\')
            continue;
        if (k.find(u'\\', folded.size() + 1) != std::u16string::npos)
            continue;
        out.push_back(v.name.substr(folded.size() + 1));
    }
    return out;
}

std::vector<std::pair<std::u16string, std::u16string>> Tree::Values(std::u16string_view key) const {
    std::vector<std::pair<std::u16string, std::u16string>> out;
    auto k = keys_.find(Fold(NormalizeKey(key)));
    if (k == keys_.end())
        return out;
    for (const auto& [folded, nv] : k->second.values)
        out.push_back(nv);
    return out;
}

std::string Tree::Serialize() const {
    std::string out;
    for (const auto& [folded, key] : keys_) {
        out += "[" + cp::ToUtf8(key.name) + "]\n";
        for (const auto& [vf, nv] : key.values) {
            out += nv.first.empty() ? std::string("@") : Escape(nv.first, true);
            out += "=" + Escape(nv.second, false) + "\n";
        }
        out += "\n";
    }
    return out;
}

Tree Tree::Parse(std::string_view text) {
    Tree tree;
    std::u16string current;
    bool inKey = false;
    for (const std::string_view line : platform::SplitLines(text)) {
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            current = NormalizeKey(cp::FromUtf8(line.substr(1, line.size() - 2)));
            inKey = !current.empty();
            if (inKey)
                tree.CreateKey(current);
            continue;
        }
        if (!inKey)
            continue;
        const size_t eq = FindSeparator(line);
        if (eq == std::string_view::npos)
            continue;
        const std::string_view rawName = line.substr(0, eq);
        const std::u16string name = rawName == "@" ? std::u16string() : Unescape(rawName);
        tree.Set(current, name, Unescape(line.substr(eq + 1)));
    }
    return tree;
}

Tree Load() {
    return *Current();
}

std::error_code Update(const std::function<void(Tree&)>& edit) {
    const fs::path file = FilePath();
    FileLock lock(LockPath(), LOCK_EX);
    if (lock.error())
        return lock.error();
    std::error_code ec;
    auto data = ReadAll(file, ec);
    if (ec)
        return ec;  // never overwrite a file we could not read
    Tree tree = data ? Tree::Parse(*data) : Tree();
    edit(tree);
    return platform::fsutil::WriteFileAtomic(file, tree.Serialize(), 0600);
}

std::optional<std::u16string> GetValue(std::u16string_view key, std::u16string_view name) {
    return Current()->Get(key, name);
}

std::error_code SetValue(std::u16string_view key, std::u16string_view name,
                         std::u16string_view value) {
    return Update([&](Tree& t) { t.Set(key, name, value); });
}

std::error_code DeleteKey(std::u16string_view key) {
    return Update([&](Tree& t) { t.DeleteKey(key); });
}

}  // namespace platform::registry
