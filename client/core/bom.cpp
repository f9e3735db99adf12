/*
 * Lenient number parsing, text search and replacement, file copying, program paths, and two hooks
 * that let core code show messages and pump events. ExtractInt builds on ExtractFloat, and LastPos
 * on PosEx. Both hooks sit in one mutex-guarded object: the setters swap them under the lock,
 * while ShowInfo and PumpOneMessage copy one out and call it unlocked. With no hook set, ShowInfo
 * writes to stderr and PumpOneMessage returns false.
 */
#include "client/core/bom.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <limits>
#include <mutex>
#include <random>
#include <string>

#include "platform/codepage.h"
#include "platform/fd.h"
#include "platform/paths.h"

namespace core {
namespace fs = std::filesystem;

// Filters first and parses what is left, so digits around a dropped character join: "1,234.50"
// gives 1234.5. A minus counts only as the first kept character ("$-5" gives -5, "5-3" gives 53),
// and points after the first are skipped, so "1.2.3" gives 1.23.
double ExtractFloat(std::u16string_view text, double def) {
    std::string kept;
    for (char16_t c : text) {
        if ((c >= u'0' && c <= u'9') || c == u'-' || c == u'.')
            kept.push_back(static_cast<char>(c));
    }
    const bool negative = !kept.empty() && kept.front() == '-';
    std::string rest;
    bool point = false;
    bool digit = false;
    bool nonZeroInteger = false;
    for (char c : kept) {
        if (c == '-')
            continue;
        if (c == '.') {
            if (point)
                continue;
            point = true;
        } else {
            digit = true;
            if (!point && c != '0')
                nonZeroInteger = true;
        }
        rest.push_back(c);
    }
    // A point with no digit is not a number; the caller's default stands in
    // for it instead of an error escaping into an import.
    if (!digit)
        return def;
    double value = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    // from_chars reports too large and too small with the same error and leaves value alone. A
    // nonzero digit before the point tells them apart: 400 nines give the largest double, a point
    // with 400 zeros and a 1 gives 0.
    if (ec == std::errc::result_out_of_range) {
        value = nonZeroInteger ? std::numeric_limits<double>::max() : 0.0;
    } else if (ec != std::errc()) {
        return def;
    }
    return negative ? -value : value;
}

// Clamps before the cast, because converting a double outside the int32_t range is undefined.
// "3000000000" gives 2147483647, "-2.9" gives -2, and text without digits gives 0.
int32_t ExtractInt(std::u16string_view text) {
    const double v = ExtractFloat(text, 0);
    if (v >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);  // truncates toward zero
}

std::u16string RandomLetters(int n) {
    // One generator per thread, seeded on first use, so callers need no lock.
    thread_local std::mt19937 gen{std::random_device{}()};
    std::uniform_int_distribution<int> dist(0, 25);
    std::u16string out;
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<char16_t>(u'A' + dist(gen)));
    return out;
}

// Positions count from 1, which leaves 0 to mean "not found". PosEx(u"a", u"banana", 3) searches
// from index 2 and returns 4.
int PosEx(std::u16string_view sub, std::u16string_view text, int from) {
    if (sub.empty())
        return 0;
    if (from <= 0)
        from = 1;
    if (static_cast<size_t>(from) > text.size())
        return 0;
    const size_t p = text.find(sub, static_cast<size_t>(from) - 1);
    return p == std::u16string_view::npos ? 0 : static_cast<int>(p) + 1;
}

// Each search restarts one past the previous match's start, so overlaps count: "aa" in "aaa" gives
// 2.
int LastPos(std::u16string_view text, std::u16string_view sub) {
    int last = 0;
    for (int p = PosEx(sub, text, 1); p != 0; p = PosEx(sub, text, p + 1))
        last = p;
    return last;
}

std::u16string ReplaceAll(std::u16string_view text, std::u16string_view pattern,
                          std::u16string_view replacement) {
    // An empty pattern matches without advancing start, so the loop below would never end.
    if (pattern.empty())
        return std::u16string(text);
    std::u16string out;
    out.reserve(text.size());
    size_t start = 0;
    for (size_t p = text.find(pattern); p != std::u16string_view::npos;
         p = text.find(pattern, start)) {
        out.append(text.substr(start, p - start));
        out.append(replacement);
        // Continues behind the match in the source, so inserted text is not searched again and
        // replacing "a" with "aa" ends.
        start = p + pattern.size();
    }
    out.append(text.substr(start));
    return out;
}

// Takes a bare name, not a path, since separators are replaced too. Different names can become
// equal: "a b" and "a-b" both give "a_b".
std::u16string SafeFileName(std::u16string_view text) {
    static constexpr std::u16string_view kUnsafe = u"'\"?*-+\\/<>&(){}[]$%@!=:;,^~# ";
    std::u16string out(text);
    for (auto& c : out) {
        if (kUnsafe.find(c) != std::u16string_view::npos)
            c = u'_';
    }
    return out;
}

namespace {

using platform::Fd;

std::error_code LastError() {
    return {errno, std::generic_category()};
}

}  // namespace

// Writes to a temporary file and renames it over the destination, so readers see either the old
// file or the complete new one.
std::error_code CopyOneFile(const fs::path& source, const fs::path& destination) {
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        return LastError();
    struct stat st {};
    if (::fstat(in.get(), &st) != 0)
        return LastError();
    // Opening a directory read-only succeeds, so the type is checked here.
    if (!S_ISREG(st.st_mode))
        return std::make_error_code(std::errc::invalid_argument);

    fs::path dir = destination.parent_path();
    if (dir.empty())
        dir = ".";
    // rename cannot cross file systems, so the temporary file sits beside the destination:
    // "out/a.txt" uses "out/.a.txt." plus six characters.
    std::string tmpl = (dir / ("." + destination.filename().string() + ".XXXXXX")).string();
    Fd out(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (out.get() < 0)
        return LastError();
    // Taken only after mkostemp has written the real name into tmpl.
    const fs::path tmp = tmpl;
    // The caller's LastError() is evaluated before close and unlink can change errno.
    auto fail = [&](std::error_code ec) {
        ::close(out.Release());
        ::unlink(tmp.c_str());
        return ec;
    };

    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(LastError());
        }
        if (n == 0)
            break;
        // write may take fewer bytes than asked, so the rest is offered again.
        for (ssize_t off = 0; off < n;) {
            const ssize_t w = ::write(out.get(), buf + off, static_cast<size_t>(n - off));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return fail(LastError());
            }
            off += w;
        }
    }
    ::fchmod(out.get(), st.st_mode & 0777);
    // Synced before the rename, so that after a crash the final name does not stand for unwritten
    // data.
    if (::fsync(out.get()) != 0)
        return fail(LastError());
    // Closed explicitly because close can report a late write error. The descriptor is already
    // released, so this branch cannot use fail, which would close again.
    if (::close(out.Release()) != 0) {
        const auto ec = LastError();
        ::unlink(tmp.c_str());
        return ec;
    }
    if (::rename(tmp.c_str(), destination.c_str()) != 0) {
        const auto ec = LastError();
        ::unlink(tmp.c_str());
        return ec;
    }
    return {};
}

// The dots come on top of n: "abcdef" with 4 gives "abcd...", seven units.
std::u16string ShortenText(std::u16string_view text, int n) {
    if (n < 0)
        n = 0;
    if (text.size() > static_cast<size_t>(n)) {
        return std::u16string(text.substr(0, static_cast<size_t>(n))) + u"...";
    }
    return std::u16string(text);
}

// Both bounds are excluded: 1 is not between 1 and 3.
bool IsBetween(int value, int low, int high) {
    return low < value && value < high;
}

fs::path GetExeFileName() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec);
}

fs::path GetExeDir() {
    fs::path dir = platform::paths::AppDir();
    // Appending an empty name adds a trailing separator: "/opt/app" becomes "/opt/app/".
    return dir.has_filename() ? dir / "" : dir;
}

namespace {

struct Hooks {
    std::mutex mutex;
    ShowInfoHook showInfo;
    PumpHook pump;
};

Hooks& TheHooks() {
    static Hooks hooks;
    return hooks;
}

}  // namespace

// Returns the previous hook, so a caller can put it back later.
ShowInfoHook SetShowInfoHook(ShowInfoHook hook) {
    auto& h = TheHooks();
    std::lock_guard lock(h.mutex);
    std::swap(h.showInfo, hook);
    return hook;
}

PumpHook SetPumpHook(PumpHook hook) {
    auto& h = TheHooks();
    std::lock_guard lock(h.mutex);
    std::swap(h.pump, hook);
    return hook;
}

void ShowInfo(std::u16string_view text, std::u16string_view caption) {
    // Called from a copy with the mutex free, so the hook may itself call ShowInfo or replace
    // hooks without deadlock. A replaced hook may therefore still be running after its setter
    // returns.
    ShowInfoHook hook;
    {
        auto& h = TheHooks();
        std::lock_guard lock(h.mutex);
        hook = h.showInfo;
    }
    if (hook) {
        hook(text, caption);
        return;
    }
    const std::string line =
        platform::codepage::ToUtf8(caption) + ": " + platform::codepage::ToUtf8(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

bool PumpOneMessage() {
    PumpHook hook;
    {
        auto& h = TheHooks();
        std::lock_guard lock(h.mutex);
        hook = h.pump;
    }
    return hook ? hook() : false;
}

void PumpMessages() {
    // Bounded so that a pump that always reports work cannot hold the caller.
    for (int i = 0; i < 100000 && PumpOneMessage(); ++i) {
    }
}

}  // namespace core
