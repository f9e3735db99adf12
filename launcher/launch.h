// The launcher's steps that need no window: the request file, the hand-over
// to a running client, the registration of the in-process servers and the
// update step.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace hollin {

/// The client's window class and its "a new request waits in Bin/URL" message.
inline constexpr char kClientWindowClass[] = "DroviIndex_2008";
inline constexpr uint32_t WM_NEWREQUEST = 0x9980;
/// The single-instance lock.
inline constexpr char kInstanceLock[] = "VELMORA2008";

/// \brief The three positional parameters (address, cookie, referer), as
/// given; missing ones are empty, further ones are ignored.
struct LaunchRequest {
    std::string address;
    std::string cookie;
    std::string referer;

    static LaunchRequest FromArgs(int argc, char** argv);
};

/// \brief Writes <bin>/URL: each parameter's bytes followed by CR LF. The file
/// carries cookies: it is replaced atomically and created readable by the
/// user only.
std::error_code WriteUrlFile(const std::filesystem::path& binDir, const LaunchRequest& request);

/// \brief Sends WM_NEWREQUEST to the running client's window and waits for its
/// answer. While the first instance is still starting (its window does not
/// listen yet) the hand-over is retried until `patience` has passed. False
/// when no client took the request.
bool NotifyRunningInstance(std::chrono::milliseconds patience);

enum class Registration { kOk, kLoadFailed, kNoEntry, kFailed };

/// \brief Loads an in-process server the way the COM layer does (its init
/// entry included), calls its DllRegisterServer and closes it again.
/// `error` says why a load failed.
Registration RegisterComServer(const std::filesystem::path& path, std::string* error = nullptr);

/// \brief Moves the pending update files into the program folder.
///
/// Only the plain files of the update folder are taken (subfolders stay).
/// Each is copied beside its target under a temporary name, checked against
/// the source, and renamed into place, so a library another process has
/// mapped is never truncated under it; the source is deleted only after
/// that. A file that cannot be placed stays in the update folder and is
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

private:
    std::error_code CopyOneFile(const std::filesystem::path& source,
                                const std::filesystem::path& target);

    std::filesystem::path sourceDir_;
    std::vector<std::string> fileNames_;
    std::vector<std::string> failures_;
};

}  // namespace hollin
