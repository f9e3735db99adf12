#include "bridge/launch.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/codepage.h"

extern char** environ;

namespace fennwick {
namespace {

std::string Argument(std::u16string_view text) {
    return platform::codepage::ToUtf8(text.substr(0, text.find(u'\0')));
}

// Launchers started and not yet seen to end. Each start collects those that
// ended meanwhile, so no ended launcher stays behind for long.
std::mutex& ChildrenMutex() {
    static std::mutex m;
    return m;
}
std::vector<pid_t>& Children() {
    static std::vector<pid_t> children;
    return children;
}

void CollectEnded(std::vector<pid_t>& children) {
    std::erase_if(children, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

}  // namespace

bool StartLauncher(const std::filesystem::path& launcher, std::u16string_view address,
                   std::u16string_view cookie, std::u16string_view referer) {
    std::string program = launcher.string();
    std::string args[] = {Argument(address), Argument(cookie), Argument(referer)};
    char* argv[] = {program.data(), args[0].data(), args[1].data(), args[2].data(), nullptr};

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return false;
    // Only the standard descriptors reach the launcher.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);

    std::lock_guard lock(ChildrenMutex());
    auto& children = Children();
    CollectEnded(children);
    if (rc != 0)
        return false;
    children.push_back(pid);
    return true;
}

}  // namespace fennwick
