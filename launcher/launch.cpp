#include "launcher/launch.h"

#include <sys/stat.h>

#include <thread>

#include "platform/classchannel.h"
#include "platform/com/client.h"
#include "platform/com/hresult.h"
#include "platform/fsutil.h"
#include "platform/instance.h"
#include "platform/module.h"

namespace hollin {

namespace fs = std::filesystem;

// The largest update file taken; a library is far smaller.
constexpr size_t kMaxUpdateFile = size_t{1} << 30;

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

std::error_code WriteUrlFile(const fs::path& binDir, const LaunchRequest& request) {
    const std::string bytes =
        request.address + "\r\n" + request.cookie + "\r\n" + request.referer + "\r\n";
    return platform::fsutil::WriteFileAtomic(binDir / "URL", bytes, 0600);
}

bool NotifyRunningInstance(std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    const platform::messages::Message m{WM_NEWREQUEST, 0, 0};
    for (;;) {
        // The client answers once it has handled the request; a running
        // download does not hold the answer up.
        if (platform::classchannel::SendToClass(std::string_view(kClientWindowClass), m,
                                                std::chrono::seconds(30)))
            return true;
        // Nobody listens: the first instance may still be starting. Once it
        // has ended (the lock is free) nobody will.
        if (!platform::instance::NamedLock::IsHeld(kInstanceLock) ||
            std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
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

std::error_code TChecker::CopyOneFile(const fs::path& source, const fs::path& target) {
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::make_error_code(std::errc::not_supported);
    std::optional<std::string> bytes = platform::fsutil::ReadFile(source, kMaxUpdateFile);
    if (!bytes)
        return std::make_error_code(std::errc::io_error);
    // Written beside the target and renamed over it: a process that has the
    // old file mapped keeps the old file.
    if (std::error_code ec = platform::fsutil::WriteFileAtomic(target, *bytes, st.st_mode & 0777))
        return ec;
    // A file that was there keeps its mode through the write; the update's counts.
    std::error_code ec;
    fs::permissions(target, static_cast<fs::perms>(st.st_mode & 0777), ec);
    std::optional<std::string> placed = platform::fsutil::ReadFile(target, kMaxUpdateFile);
    if (!placed || *placed != *bytes)
        return std::make_error_code(std::errc::io_error);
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
