// The real workstation started by its launcher from a copy of the staged
// application folder, closed as a user closes it, with nothing loaded that
// the program itself would not load (the driver links only Qt Widgets).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/fsutil.h"
#include "platform/instance.h"
#include "platform/tests/staged_app.h"
#include "platform/tests/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the program with the environment, less the variables named in
// `unset`, and the variables of `extraEnv` in place of inherited ones; the
// exit status (128 + the signal when it was killed), -1 when it did not end.
int RunToEnd(const fs::path& program, const std::vector<std::string>& extraEnv,
             std::chrono::seconds limit, std::vector<std::string> unset = {}) {
    // The first of two entries of one name is the one a program sees.
    unset.push_back("OSTREL_APP_DIR");
    for (const std::string& e : extraEnv)
        unset.push_back(e.substr(0, e.find('=')));
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view v(*e);
        const auto named = [&v](const std::string& name) { return v.starts_with(name + "="); };
        if (std::none_of(unset.begin(), unset.end(), named))
            env.emplace_back(v);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return -1;
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(50ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A copy of the staged application in a temporary folder, with folders of
// its own for per-user state, and the environment that points at them.
struct StagedRun {
    StagedRun() {
        platform::testing::CopyStagedApp(OSTREL_BUILD_APP_DIR, app);
        for (const char* folder : {"sys", "run", "config", "home"})
            fs::create_directories(root / folder);
        ::chmod((root / "run").c_str(), 0700);
    }
    std::vector<std::string> Env() const {
        return {
            "OSTREL_SYSTEM_DIR=" + (root / "sys").string(),
            "XDG_RUNTIME_DIR=" + (root / "run").string(),
            "XDG_CONFIG_HOME=" + (root / "config").string(),
            "HOME=" + (root / "home").string(),
            "QT_QPA_PLATFORM=offscreen",
            "OSTREL_PROMPT_LOG=" + (root / "prompts.log").string(),
            "OSTREL_TEST_DRIVER=" HOLLIN_CLOSE_DRIVER,
        };
    }
    platform::testing::TempDir temp;
    const fs::path root = temp.path();
    const fs::path app = root / "app";
};

TEST(HollinExit, ClosingTheWindowEndsTheProgramCleanlyEveryTime) {
    const StagedRun staged;
    const fs::path& root = staged.root;
    const fs::path& app = staged.app;
    const fs::path buttons = root / "buttons.txt";
    std::vector<std::string> env = staged.Env();
    env.push_back("QTWEBENGINE_DISABLE_SANDBOX=1");
    env.push_back("OSTREL_CLOSE_DRIVER_OUT=" + buttons.string());
    // The first start on a fresh folder, and a later one.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("start " + std::to_string(run));
        fs::remove(buttons);
        EXPECT_EQ(RunToEnd(app / "Hollin", env, 180s), 0);
        EXPECT_FALSE(platform::instance::NamedLock::IsHeld("VELMORA2008", root / "run"))
            << "the lock is released";
        // Qt's own texts are in Chinese.
        EXPECT_EQ(platform::fsutil::ReadFile(buttons, 4096).value_or("<none>"),
                  "确定|是(&Y)|否(&N)|取消\n");
    }
    EXPECT_EQ(platform::fsutil::ReadFile(root / "prompts.log", 1 << 16).value_or(""), "");
}

// A fresh start as root, as `make run` does it, with nothing in the
// environment about the browser's sandbox: the engine has none for root.
TEST(HollinExit, AsRootTheWorkstationStartsWithoutBeingToldAboutTheSandbox) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root starts the browser without its sandbox";
    const StagedRun staged;
    const fs::path& root = staged.root;
    EXPECT_EQ(RunToEnd(staged.app / "Hollin", staged.Env(), 180s,
                       {"QTWEBENGINE_DISABLE_SANDBOX", "QTWEBENGINE_CHROMIUM_FLAGS",
                        "OSTREL_SANDBOX_OFF_FOR_ROOT"}),
              0);
    EXPECT_FALSE(platform::instance::NamedLock::IsHeld("VELMORA2008", root / "run"));
    EXPECT_EQ(platform::fsutil::ReadFile(root / "prompts.log", 1 << 16).value_or(""), "");
}

}  // namespace
