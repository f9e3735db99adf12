#include "platform/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>

#include "platform/codepage.h"
#include "platform/fsutil.h"
#include "platform/paths.h"

namespace platform::profile {
namespace fs = std::filesystem;
namespace cp = platform::codepage;
namespace {

enum class Encoding { Utf8, Gbk, Utf16Le };

struct Document {
    Encoding encoding = Encoding::Utf8;
    bool utf8Bom = false;
    bool crlf = false;
    bool finalNewline = true;
    std::vector<std::u16string> lines;
};

enum class LineKind { Other, Section, Key };

struct Line {
    LineKind kind = LineKind::Other;
    std::u16string_view name;   // section or key name, trimmed
    std::u16string_view value;  // raw text after "=", untrimmed
    bool hasValue = false;      // the line holds "="
};

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

std::u16string_view Trim(std::u16string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && (IsBlank(s.back()) || s.back() == u'\r'))
        s.remove_suffix(1);
    return s;
}

Line Classify(std::u16string_view text) {
    Line line;
    std::u16string_view t = Trim(text);
    if (t.empty() || t.front() == u';')
        return line;
    if (t.front() == u'[') {
        t.remove_prefix(1);
        const size_t close = t.find(u']');
        line.kind = LineKind::Section;
        line.name = Trim(t.substr(0, close));
        return line;
    }
    line.kind = LineKind::Key;
    const size_t eq = t.find(u'=');
    if (eq == std::u16string_view::npos) {
        line.name = t;
    } else {
        line.name = Trim(t.substr(0, eq));
        line.value = t.substr(eq + 1);
        line.hasValue = true;
    }
    return line;
}

std::u16string CleanValue(std::u16string_view raw) {
    std::u16string_view v = Trim(raw);
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front()) {
        v = v.substr(1, v.size() - 2);
    }
    return std::u16string(v);
}

// Missing files read as empty documents; nullopt only when the file exists
// but cannot be read (or is too large).
std::optional<Document> Load(const fs::path& file) {
    Document doc;
    std::error_code ec;
    if (!fs::exists(file, ec))
        return doc;
    std::optional<std::string> bytes = fsutil::ReadFile(file, kMaxFileSize);
    if (!bytes)
        return std::nullopt;
    std::u16string text;
    if (cp::HasUtf16LeBom(*bytes)) {
        doc.encoding = Encoding::Utf16Le;
        text = cp::DecodeUtf16Le(*bytes);
    } else if (bytes->starts_with("\xEF\xBB\xBF")) {
        doc.utf8Bom = true;
        text = cp::FromUtf8(std::string_view(*bytes).substr(3));
    } else if (cp::IsValidUtf8(*bytes)) {
        text = cp::FromUtf8(*bytes);
    } else {
        doc.encoding = Encoding::Gbk;
        text = cp::FromGbk(*bytes);
    }
    if (text.empty())
        return doc;
    doc.crlf = text.find(u"\r\n") != std::u16string::npos;
    doc.finalNewline = text.back() == u'\n';
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(u'\n', start);
        if (end == std::u16string::npos)
            end = text.size();
        std::u16string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == u'\r')
            line.pop_back();
        doc.lines.push_back(std::move(line));
        start = end + 1;
    }
    return doc;
}

std::string Encode(const Document& doc) {
    const std::u16string_view eol = doc.crlf ? u"\r\n" : u"\n";
    std::u16string text;
    for (size_t i = 0; i < doc.lines.size(); ++i) {
        text += doc.lines[i];
        if (i + 1 < doc.lines.size() || doc.finalNewline)
            text += eol;
    }
    switch (doc.encoding) {
        case Encoding::Utf16Le:
            return cp::EncodeUtf16Le(text, true);
        case Encoding::Gbk: {
            std::string gbk = cp::ToGbk(text);
            if (cp::FromGbk(gbk) == text)
                return gbk;
            // GBK cannot hold the text: keep every character by switching to UTF-8.
            return cp::ToUtf8(text);
        }
        case Encoding::Utf8:
            break;
    }
    return (doc.utf8Bom ? std::string("\xEF\xBB\xBF") : std::string()) + cp::ToUtf8(text);
}

bool Save(const fs::path& file, const Document& doc) {
    return !fsutil::WriteFileAtomic(file, Encode(doc));
}

// The range [begin, end) of lines that belong to the first section named
// `section` (begin is the header line); nullopt when there is none.
std::optional<std::pair<size_t, size_t>> FindSection(const Document& doc,
                                                     std::u16string_view section) {
    for (size_t i = 0; i < doc.lines.size(); ++i) {
        const Line l = Classify(doc.lines[i]);
        if (l.kind != LineKind::Section || !cp::EqualsNoCase(l.name, Trim(section)))
            continue;
        size_t end = i + 1;
        while (end < doc.lines.size() && Classify(doc.lines[end]).kind != LineKind::Section)
            ++end;
        return std::make_pair(i, end);
    }
    return std::nullopt;
}

std::optional<size_t> FindKey(const Document& doc, std::pair<size_t, size_t> range,
                              std::u16string_view key) {
    for (size_t i = range.first + 1; i < range.second; ++i) {
        const Line l = Classify(doc.lines[i]);
        if (l.kind == LineKind::Key && cp::EqualsNoCase(l.name, Trim(key)))
            return i;
    }
    return std::nullopt;
}

// Names that would change the structure of the file if written.
bool IsWritableName(std::u16string_view name, bool isSection) {
    const std::u16string_view t = Trim(name);
    if (t.empty())
        return false;
    for (char16_t c : name) {
        if (c == u'\r' || c == u'\n' || c == u'\0')
            return false;
        if (isSection && c == u']')
            return false;
        if (!isSection && c == u'=')
            return false;
    }
    if (!isSection && (t.front() == u'[' || t.front() == u';'))
        return false;
    return true;
}

// Read-modify-write cycles do not interleave: threads of this process take a
// mutex, processes take an flock on a lock file in the per-user runtime
// folder, named after a hash of the INI file's resolved path. The INI file
// itself cannot carry the lock, because each write replaces it by a rename (a
// writer locking the old file would not exclude one that opens the new one);
// a lock file beside it would leave a stray file next to every INI file.
std::mutex& WriteMutex() {
    static std::mutex m;
    return m;
}

// The lock file of an INI file in the runtime folder.
fs::path RuntimeLockFor(const fs::path& file) {
    std::error_code ec;
    fs::path key = fs::weakly_canonical(fs::absolute(file, ec), ec);
    if (ec)
        key = fs::absolute(file, ec).lexically_normal();
    // FNV-1a: the same name in every process, whatever the build.
    uint64_t h = 14695981039346656037ull;
    for (const unsigned char c : key.string()) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char name[40];
    std::snprintf(name, sizeof name, "ini-%016llx.lock", static_cast<unsigned long long>(h));
    return paths::RuntimeDir() / name;
}

// Where the runtime folder cannot hold it (a broken $XDG_RUNTIME_DIR), the
// lock file goes beside the INI file; it is removed after each write there too.
fs::path FallbackLockFor(const fs::path& file) {
    const fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    return dir / ("." + file.filename().string() + ".lock");
}

class WriteLock {
public:
    explicit WriteLock(const fs::path& file) : guard_(WriteMutex()) {
        if (!Take(RuntimeLockFor(file)))
            Take(FallbackLockFor(file));
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;
    ~WriteLock() {
        if (fd_ >= 0) {
            ::unlink(path_.c_str());  // still locked: nobody else holds this name now
            ::close(fd_);
        }
    }
    bool held() const { return fd_ >= 0; }

private:
    // The holder removes the lock file when it is done, so a writer that was
    // waiting may end up holding a file that is no longer linked: it then
    // starts again on the file now at that name. False (errno set) when the
    // lock file cannot be opened or locked.
    bool Take(const fs::path& lock) {
        for (;;) {
            const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd < 0)
                return false;
            int rc;
            do
                rc = ::flock(fd, LOCK_EX);
            while (rc != 0 && errno == EINTR);
            if (rc != 0) {
                const int e = errno;
                ::close(fd);
                errno = e;
                return false;
            }
            struct stat held {
            }, named{};
            if (::fstat(fd, &held) == 0 && ::stat(lock.c_str(), &named) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
                fd_ = fd;
                path_ = lock;
                return true;
            }
            ::close(fd);
        }
    }

    std::lock_guard<std::mutex> guard_;
    int fd_ = -1;
    fs::path path_;
};

// Changes the file under the write lock: `edit` changes the loaded document
// and says whether it changed anything; only a changed document is saved.
template <typename EditFn>
bool Edit(const fs::path& file, EditFn&& edit) {
    const WriteLock lock(file);
    if (!lock.held())
        return false;
    std::optional<Document> doc = Load(file);
    if (!doc)
        return false;
    return !edit(*doc) || Save(file, *doc);
}

}  // namespace

std::u16string GetString(const fs::path& file, std::u16string_view section, std::u16string_view key,
                         std::u16string_view def) {
    const std::optional<Document> doc = Load(file);
    if (!doc)
        return std::u16string(Trim(def));
    const auto range = FindSection(*doc, section);
    if (!range)
        return std::u16string(Trim(def));
    const auto at = FindKey(*doc, *range, key);
    if (!at)
        return std::u16string(Trim(def));
    // A key line without "=" names a key that has no value: Windows answers
    // the default for it.
    const Line line = Classify(doc->lines[*at]);
    if (!line.hasValue)
        return std::u16string(Trim(def));
    return CleanValue(line.value);
}

int GetInt(const fs::path& file, std::u16string_view section, std::u16string_view key, int def) {
    const std::u16string text = GetString(file, section, key, u"");
    if (text.empty())
        return def;
    std::u16string_view v = text;
    while (!v.empty() && IsBlank(v.front()))
        v.remove_prefix(1);
    bool negative = false;
    if (!v.empty() && (v.front() == u'-' || v.front() == u'+')) {
        negative = v.front() == u'-';
        v.remove_prefix(1);
    }
    long long n = 0;
    for (char16_t c : v) {
        if (c < u'0' || c > u'9')
            break;
        n = n * 10 + (c - u'0');
        if (n > static_cast<long long>(INT_MAX) + 1)
            n = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        n = -n;
    if (n > INT_MAX)
        n = INT_MAX;
    if (n < INT_MIN)
        n = INT_MIN;
    return static_cast<int>(n);
}

bool WriteString(const fs::path& file, std::u16string_view section, std::u16string_view key,
                 std::u16string_view value) {
    if (!IsWritableName(section, true) || !IsWritableName(key, false))
        return false;
    // A line break in a value would start a new line of the file.
    std::u16string clean(value);
    for (auto& c : clean) {
        if (c == u'\r' || c == u'\n' || c == u'\0')
            c = u' ';
    }
    return Edit(file, [&](Document& doc) {
        const auto range = FindSection(doc, section);
        if (!range) {
            if (!doc.lines.empty() && !Trim(doc.lines.back()).empty())
                doc.lines.emplace_back();
            doc.lines.push_back(u"[" + std::u16string(Trim(section)) + u"]");
            doc.lines.push_back(std::u16string(Trim(key)) + u"=" + clean);
            doc.finalNewline = true;
            return true;
        }
        if (const auto at = FindKey(doc, *range, key)) {
            const Line l = Classify(doc.lines[*at]);
            doc.lines[*at] = std::u16string(l.name) + u"=" + clean;
            return true;
        }
        // A new key goes after the section's last non-blank line.
        size_t insertAt = range->second;
        while (insertAt > range->first + 1 && Trim(doc.lines[insertAt - 1]).empty())
            --insertAt;
        doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(insertAt),
                         std::u16string(Trim(key)) + u"=" + clean);
        if (insertAt == doc.lines.size() - 1)
            doc.finalNewline = true;
        return true;
    });
}

bool DeleteKey(const fs::path& file, std::u16string_view section, std::u16string_view key) {
    return Edit(file, [&](Document& doc) {
        const auto range = FindSection(doc, section);
        if (!range)
            return false;
        bool changed = false;
        for (size_t i = range->second; i-- > range->first + 1;) {
            const Line l = Classify(doc.lines[i]);
            if (l.kind == LineKind::Key && cp::EqualsNoCase(l.name, Trim(key))) {
                doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(i));
                changed = true;
            }
        }
        return changed;
    });
}

bool DeleteSection(const fs::path& file, std::u16string_view section) {
    return Edit(file, [&](Document& doc) {
        bool changed = false;
        while (const auto range = FindSection(doc, section)) {
            doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(range->first),
                            doc.lines.begin() + static_cast<std::ptrdiff_t>(range->second));
            changed = true;
        }
        return changed;
    });
}

std::vector<std::pair<std::u16string, std::u16string>> GetSection(const fs::path& file,
                                                                  std::u16string_view section) {
    std::vector<std::pair<std::u16string, std::u16string>> out;
    const std::optional<Document> doc = Load(file);
    if (!doc)
        return out;
    const auto range = FindSection(*doc, section);
    if (!range)
        return out;
    for (size_t i = range->first + 1; i < range->second; ++i) {
        const Line l = Classify(doc->lines[i]);
        if (l.kind != LineKind::Key)
            continue;
        bool seen = false;
        for (const auto& kv : out)
            seen = seen || cp::EqualsNoCase(kv.first, l.name);
        if (!seen)
            out.emplace_back(std::u16string(l.name), CleanValue(l.value));
    }
    return out;
}

std::vector<std::u16string> GetKeys(const fs::path& file, std::u16string_view section) {
    std::vector<std::u16string> out;
    for (auto& kv : GetSection(file, section))
        out.push_back(std::move(kv.first));
    return out;
}

std::vector<std::u16string> GetSections(const fs::path& file) {
    std::vector<std::u16string> out;
    const std::optional<Document> doc = Load(file);
    if (!doc)
        return out;
    for (const auto& text : doc->lines) {
        const Line l = Classify(text);
        if (l.kind != LineKind::Section)
            continue;
        bool seen = false;
        for (const auto& s : out)
            seen = seen || cp::EqualsNoCase(s, l.name);
        if (!seen)
            out.emplace_back(l.name);
    }
    return out;
}

}  // namespace platform::profile
