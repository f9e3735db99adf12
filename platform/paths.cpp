/*
 * Finds folders by fallback: AppDir, SystemDir and RuntimeDir let an environment variable win,
 * then derive a path from the executable, the home folder or the user id. SystemDir and RuntimeDir
 * also create what they return but report no failure, so a caller notices one only when it uses
 * the path. Nothing is cached, so a changed variable takes effect at the next call.
 */
#include "paths.h"

#include <dlfcn.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace platform::paths {
namespace fs = std::filesystem;
namespace {

const char* EnvOrNull(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? v : nullptr;
}

fs::path HomeDir() {
    if (const char* h = EnvOrNull("HOME"))
        return h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/tmp";
}

// An existing folder keeps the mode it has. Only the last folder of a newly made path is set to
// 0700; its new parents get what the umask allows.
void EnsurePrivateDir(const fs::path& dir) {
    std::error_code ec;
    if (fs::exists(dir, ec))
        return;
    fs::create_directories(dir, ec);
    if (!ec)
        ::chmod(dir.c_str(), 0700);
}

}  // namespace

fs::path ExeDir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return fs::current_path(ec);
    return exe.parent_path();
}

fs::path AppDir() {
    if (const char* d = EnvOrNull("OSTREL_APP_DIR"))
        return d;
    return ExeDir();
}

fs::path SystemDir() {
    fs::path dir;
    if (const char* d = EnvOrNull("OSTREL_SYSTEM_DIR")) {
        dir = d;
    } else if (const char* x = EnvOrNull("XDG_CONFIG_HOME")) {
        dir = fs::path(x) / "ostrel";
    } else {
        dir = HomeDir() / ".config" / "ostrel";
    }
    EnsurePrivateDir(dir);
    return dir;
}

// A folder in /tmp may have been made by someone else before us: it is used
// only when it is a real folder (not a link) owned by this user and closed to
// others.
bool IsOwnPrivateDir(const fs::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    // Mode 0755 & 077 is 055, so such a folder is first closed with chmod and refused if that
    // fails.
    return (st.st_mode & 077) == 0 || ::chmod(dir.c_str(), 0700) == 0;
}

fs::path RuntimeDir() {
    if (const char* d = EnvOrNull("XDG_RUNTIME_DIR")) {
        EnsurePrivateDir(d);
        return d;
    }
    const fs::path dir = fs::path("/tmp") / ("ostrel-" + std::to_string(getuid()));
    EnsurePrivateDir(dir);
    if (IsOwnPrivateDir(dir))
        return dir;
    const fs::path own = HomeDir() / ".cache" / "ostrel-runtime";
    EnsurePrivateDir(own);
    return own;
}

fs::path ModuleDirOf(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || !info.dli_fname)
        return {};
    std::error_code ec;
    // Links are resolved, so a library loaded through one gives the folder of the real file.
    fs::path p = fs::weakly_canonical(info.dli_fname, ec);
    if (ec)
        p = info.dli_fname;
    return p.parent_path();
}

}  // namespace platform::paths
