#include "launcher/launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include <thread>

#include "platform/classchannel.h"
#include "platform/codepage.h"
#include "platform/com/client.h"
#include "platform/com/hresult.h"
#include "platform/fsutil.h"
#include "platform/instance.h"
#include "platform/module.h"

namespace hollin {

namespace fs = std::filesystem;

// The largest update file taken; a library is far smaller.
constexpr size_t kMaxUpdateFile = size_t{1} << 30;
// The ending of an update file's copy before it is renamed into place.
constexpr char kTemporarySuffix[] = ".update.tmp";

namespace {

// Creates or truncates `path` with exactly `mode` and writes all of `bytes`
// to disk.
std::error_code WriteWhole(const fs::path& path, std::string_view bytes, unsigned mode) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        return {errno, std::generic_category()};
    std::error_code ec;
    if (::fchmod(fd, mode) != 0)
        ec = {errno, std::generic_category()};
    while (!ec && !bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ec = {n < 0 ? errno : EIO, std::generic_category()};
            break;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    if (!ec && ::fsync(fd) != 0)
        ec = {errno, std::generic_category()};
    if (::close(fd) != 0 && !ec)
        ec = {errno, std::generic_category()};
    return ec;
}

}  // namespace

bool PrepareBrowserSandbox(uid_t effectiveUser) {
    if (effectiveUser != 0) {
        // Said only of a sandbox this launcher turned off for root.
        ::unsetenv(kSandboxOffForRoot);
        return false;
    }
    ::setenv(kEngineSandboxOff, "1", 0);
    ::setenv(kSandboxOffForRoot, "1", 1);
    return true;
}

LaunchRequest LaunchRequest::FromArgs(int argc, char** argv) {
    LaunchRequest r;
    if (argc > 1 && argv[1])
        r.address = argv[1];
    if (argc > 2 && argv[2])
        r.cookie = argv[2];
    if (argc > 3 && argv[3])
        r.referer = argv[3];
    return r;
}

namespace {

// One character (a code point: one or two UTF-16 units) as %-escapes of its
// UTF-8 bytes.
void AppendEscaped(std::string& out, std::u16string_view character) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const unsigned char b : platform::codepage::ToUtf8(character)) {
        out += '%';
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
}

bool IsLineBreak(char16_t c) {
    return c == u'\r' || c == u'\n';
}

std::string ToSystemText(std::string_view parameter) {
    namespace cp = platform::codepage;
    if (!cp::IsValidUtf8(parameter)) {
        std::string kept;
        for (const char c : parameter) {
            if (c != '\r' && c != '\n')
                kept += c;
        }
        return kept;
    }
    std::u16string text = cp::FromUtf8(parameter);
    std::erase_if(text, IsLineBreak);
    // Most texts are whole in GBK: one conversion that reads back equal.
    std::string whole = cp::ToGbk(text);
    if (cp::FromGbk(whole) == text)
        return whole;
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const bool pair = text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() &&
                          text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
        const std::u16string_view character(text.data() + i, pair ? 2 : 1);
        i += character.size();
        if (character[0] < 0x80) {
            out += static_cast<char>(character[0]);
            continue;
        }
        const std::string gbk = cp::ToGbk(character);
        if (cp::FromGbk(gbk) == character)
            out += gbk;
        else
            AppendEscaped(out, character);
    }
    return out;
}

std::error_code LastError() {
    return {errno, std::generic_category()};
}

}  // namespace

std::string EncodeRequest(const LaunchRequest& request) {
    return ToSystemText(request.address) + "\r\n" + ToSystemText(request.cookie) + "\r\n" +
           ToSystemText(request.referer) + "\r\n";
}

std::string RequestFileName(int64_t seconds, long nanoseconds, int pid) {
    // Time first, in fixed widths, so that the names sort in the order the
    // requests came; the process id keeps two launchers of the same instant apart.
    char name[64];
    std::snprintf(name, sizeof name, "%010lld%09ld-%d.url", static_cast<long long>(seconds),
                  nanoseconds, pid);
    return name;
}

std::error_code QueueRequest(const fs::path& binDir, const LaunchRequest& request) {
    const fs::path folder = binDir / kRequestFolder;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return LastError();
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::string name = RequestFileName(now.tv_sec, now.tv_nsec, static_cast<int>(::getpid()));
    return platform::fsutil::WriteFileAtomic(folder / name, EncodeRequest(request), 0600);
}

void RemoveLeftovers(const fs::path& binDir, std::chrono::seconds unfinishedAge) {
    std::error_code ec;
    // Only the first instance gets here, before the client runs: nothing of
    // ours is writing into Bin/ now.
    for (const auto& entry : fs::directory_iterator(binDir, ec)) {
        const std::string name = entry.path().filename().string();
        if ((TChecker::IsTemporaryName(name) || platform::fsutil::IsTemporaryName(name)) &&
            entry.is_regular_file(ec))
            fs::remove(entry.path(), ec);
    }
    const auto oldest = fs::file_time_type::clock::now() - unfinishedAge;
    for (const auto& entry : fs::directory_iterator(binDir / kRequestFolder, ec)) {
        const std::string name = entry.path().filename().string();
        if (!platform::fsutil::IsTemporaryName(name) || !entry.is_regular_file(ec))
            continue;
        const auto written = entry.last_write_time(ec);
        if (!ec && written < oldest)
            fs::remove(entry.path(), ec);
    }
}

HandOver NotifyRunningInstance(std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    const platform::messages::Message m{WM_NEWREQUEST, 0, 0};
    for (;;) {
        // The client answers once it has handled the request; a running
        // download does not hold the answer up.
        if (platform::classchannel::SendToClass(std::string_view(kClientWindowClass), m,
                                                std::chrono::seconds(30)))
            return HandOver::kTaken;
        // Nobody listens: the first instance may still be starting, or it is
        // closing. Once it has ended (the lock is free) nobody will.
        if (!platform::instance::NamedLock::IsHeld(kInstanceLock))
            return HandOver::kEnded;
        if (std::chrono::steady_clock::now() >= deadline)
            return HandOver::kNotTaking;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

Registration RegisterComServer(const fs::path& path, std::string* error) {
    platform::Module module;
    if (platform::com::Failed(platform::com::LoadServerModule(path, module, error)))
        return Registration::kLoadFailed;
    using RegisterFn = platform::com::HRESULT();
    auto* registerServer = module.Function<RegisterFn>("DllRegisterServer");
    if (registerServer == nullptr)
        return Registration::kNoEntry;
    return registerServer() == platform::com::S_OK ? Registration::kOk : Registration::kFailed;
}

void TChecker::EnsureFolder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
}

void TChecker::SetSource(const fs::path& folder) {
    sourceDir_ = folder;
    EnsureFolder(folder);
    fileNames_ = platform::fsutil::ListDir(folder, "*.*", platform::fsutil::EntryKind::Files);
}

fs::path TChecker::TemporaryFor(const fs::path& target) {
    return target.parent_path() / ("." + target.filename().string() + kTemporarySuffix);
}

bool TChecker::IsTemporaryName(std::string_view name) {
    return name.size() > 1 + std::string_view(kTemporarySuffix).size() && name.starts_with('.') &&
           name.ends_with(kTemporarySuffix);
}

std::error_code TChecker::CopyOneFile(const fs::path& source, const fs::path& target) {
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::make_error_code(std::errc::not_supported);
    std::optional<std::string> bytes = platform::fsutil::ReadFile(source, kMaxUpdateFile);
    if (!bytes)
        return std::make_error_code(std::errc::io_error);
    // Written beside the target, read back, and only then renamed over it: a
    // process that has the old file mapped keeps the old file, and a copy
    // that is not whole replaces nothing. A leftover of a killed run is
    // overwritten.
    const fs::path temporary = TemporaryFor(target);
    const auto drop = [&](std::error_code ec) {
        ::unlink(temporary.c_str());
        return ec;
    };
    if (std::error_code ec = WriteWhole(temporary, *bytes, st.st_mode & 0777))
        return drop(ec);
    const std::optional<std::string> placed =
        readBack_ ? readBack_(temporary) : platform::fsutil::ReadFile(temporary, kMaxUpdateFile);
    if (!placed || *placed != *bytes)
        return drop(std::make_error_code(std::errc::io_error));
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return drop(LastError());
    return {};
}

void TChecker::CopyAllTo(const fs::path& folder) {
    EnsureFolder(folder);
    for (const std::string& name : fileNames_) {
        const fs::path source = sourceDir_ / name;
        if (std::error_code ec = CopyOneFile(source, folder / name)) {
            failures_.push_back(name + ": " + ec.message());
            continue;
        }
        std::error_code ec;
        if (!fs::remove(source, ec) && ec)
            failures_.push_back(name + ": placed, but the update file stays: " + ec.message());
    }
}

}  // namespace hollin
