// The launcher's steps that need no window: the request file, the hand-over
// to a running client, the registration of the in-process servers and the
// update step.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace hollin {

/// The client's window class and its "a new request waits in Bin/URL" message.
inline constexpr char kClientWindowClass[] = "DroviIndex_2008";
inline constexpr uint32_t WM_NEWREQUEST = 0x9980;
/// The single-instance lock.
inline constexpr char kInstanceLock[] = "VELMORA2008";

/// The browser engine runs without its sandbox while this variable is set,
/// whatever its value.
inline constexpr char kEngineSandboxOff[] = "QTWEBENGINE_DISABLE_SANDBOX";
/// Set by the launcher for the client when the browser runs without its
/// sandbox because the program runs as root; the client says so.
inline constexpr char kSandboxOffForRoot[] = "OSTREL_SANDBOX_OFF_FOR_ROOT";

/// \brief Readies the browser engine's sandbox in the environment, before the
/// application object exists. The engine will not start with its sandbox for
/// the effective user root (uid 0), so then the sandbox goes off; every other
/// user keeps it. A value the user gave the engine's variable is never
/// changed, and the engine's other flags are not touched. Marks the process
/// for the client (kSandboxOffForRoot) exactly when the sandbox is off because
/// of root; true then.
bool PrepareBrowserSandbox(uid_t effectiveUser);

/// \brief The three positional parameters (address, cookie, referer), as
/// given; missing ones are empty, further ones are ignored.
struct LaunchRequest {
    std::string address;
    std::string cookie;
    std::string referer;

    static LaunchRequest FromArgs(int argc, char** argv);
};

/// The folder under Bin/ where requests wait until the client takes them.
inline constexpr char kRequestFolder[] = "Requests";

/// \brief The request in the form the client reads: each parameter followed
/// by CR LF, as 8-bit text in the system code page (GBK). A parameter that is
/// UTF-8 is converted; a character GBK lacks becomes %-escapes of its UTF-8
/// bytes; CR and LF, which would split a line, are dropped. A parameter that
/// is not UTF-8 is taken as 8-bit text already and kept as it is.
std::string EncodeRequest(const LaunchRequest& request);

/// \brief The name a request made at `seconds` and `nanoseconds` of the real-
/// time clock by process `pid` is queued under. Compared as plain strings (as
/// the client sorts them), the names are in the order of their times.
std::string RequestFileName(int64_t seconds, long nanoseconds, int pid);

/// \brief Queues the request in <bin>/Requests/, one file per request, named
/// so that the names sort in the order the requests came. Each file is
/// written under a hidden temporary name and renamed into place, so a reader
/// only ever sees whole requests; it carries cookies and is readable by the
/// user only. The folder is created (mode 0700) when missing.
std::error_code QueueRequest(const std::filesystem::path& binDir, const LaunchRequest& request);

/// \brief Removes what a killed run left behind: the temporary copies of the
/// update step and of atomic writes in `binDir`, and hidden request files in
/// its request folder
/// that stayed unfinished for longer than `unfinishedAge` (a launcher that
/// runs beside this one may be writing a newer one).
void RemoveLeftovers(const std::filesystem::path& binDir,
                     std::chrono::seconds unfinishedAge = std::chrono::minutes(10));

/// How a hand-over to the running client ended.
enum class HandOver {
    kTaken,      ///< the client took the request
    kEnded,      ///< the client ended meanwhile: the instance lock is free
    kNotTaking,  ///< it still holds the lock but takes no requests (closing or starting)
};

/// \brief Sends WM_NEWREQUEST to the running client's window and waits for its
/// answer. While the first instance is still starting (its window does not
/// listen yet), or is closing (it listens no more), the hand-over is retried
/// until `patience` has passed or the instance has ended.
HandOver NotifyRunningInstance(std::chrono::milliseconds patience);

enum class Registration { kOk, kLoadFailed, kNoEntry, kFailed };

/// \brief Loads an in-process server the way the COM layer does (its init
/// entry included), calls its DllRegisterServer and closes it again.
/// `error` says why a load failed.
Registration RegisterComServer(const std::filesystem::path& path, std::string* error = nullptr);

/// \brief Moves the pending update files into the program folder.
///
/// Only the plain files of the update folder are taken (subfolders stay).
/// Each is copied beside its target under a temporary name, read back and
/// checked against the source, and only then renamed into place, so a library
/// another process has mapped is never truncated under it, and a copy that
/// does not read back equal replaces nothing; the source is deleted only
/// after that. A file that cannot be placed stays in the update folder and is
/// named in Failures().
class TChecker {
public:
    /// \brief The update folder (created when missing) and its plain files.
    void SetSource(const std::filesystem::path& folder);
    /// \brief Places every listed file into `folder` (created when missing).
    void CopyAllTo(const std::filesystem::path& folder);

    const std::vector<std::string>& FileNames() const { return fileNames_; }
    /// \brief One line per file that could not be placed, with the reason.
    const std::vector<std::string>& Failures() const { return failures_; }

    static void EnsureFolder(const std::filesystem::path& folder);

    /// \brief How a placed copy is read back for the check (tests replace it).
    using ReadBack = std::function<std::optional<std::string>(const std::filesystem::path&)>;
    void SetReadBack(ReadBack readBack) { readBack_ = std::move(readBack); }

    /// \brief The temporary name a file is copied under before it is renamed
    /// into place: hidden, beside the target.
    static std::filesystem::path TemporaryFor(const std::filesystem::path& target);
    static bool IsTemporaryName(std::string_view name);

private:
    std::error_code CopyOneFile(const std::filesystem::path& source,
                                const std::filesystem::path& target);

    std::filesystem::path sourceDir_;
    std::vector<std::string> fileNames_;
    std::vector<std::string> failures_;
    ReadBack readBack_;
};

}  // namespace hollin
