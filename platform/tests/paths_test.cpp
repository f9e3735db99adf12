#include "platform/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "platform/tests/temp_dir.h"

namespace fs = std::filesystem;
namespace paths = platform::paths;

namespace {

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(Paths, FoldersFollowTheEnvironment) {
    platform::testing::TempDir dir;
    {
        ScopedEnv app("OSTREL_APP_DIR", dir.path().c_str());
        EXPECT_EQ(paths::AppDir(), dir.path());
    }
    {
        ScopedEnv app("OSTREL_APP_DIR", nullptr);
        EXPECT_EQ(paths::AppDir(), paths::ExeDir());
    }
    {
        const fs::path sys = dir / "sys" / "nested";
        ScopedEnv s("OSTREL_SYSTEM_DIR", sys.c_str());
        EXPECT_EQ(paths::SystemDir(), sys);
        struct stat st {};
        ASSERT_EQ(::stat(sys.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    {
        ScopedEnv s("OSTREL_SYSTEM_DIR", nullptr);
        ScopedEnv x("XDG_CONFIG_HOME", (dir / "cfg").c_str());
        EXPECT_EQ(paths::SystemDir(), dir / "cfg" / "ostrel");
    }
    {
        ScopedEnv r("XDG_RUNTIME_DIR", (dir / "run").c_str());
        EXPECT_EQ(paths::RuntimeDir(), dir / "run");
        EXPECT_TRUE(fs::is_directory(dir / "run"));
    }
    {
        // Without XDG_RUNTIME_DIR the folder used is always one of our own.
        ScopedEnv r("XDG_RUNTIME_DIR", nullptr);
        const fs::path fallback = fs::path("/tmp") / ("ostrel-" + std::to_string(::getuid()));
        const bool existed = fs::exists(fallback);
        const fs::path run = paths::RuntimeDir();
        EXPECT_EQ(run, fallback);
        struct stat st {};
        ASSERT_EQ(::lstat(run.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, ::getuid());
        EXPECT_EQ(st.st_mode & 077, 0u);
        std::error_code ec;
        if (!existed)
            fs::remove(fallback, ec);  // only while empty: nobody else's is touched
    }
}

TEST(Paths, ModuleDirOfAnAddress) {
    EXPECT_EQ(paths::ModuleDirOf(reinterpret_cast<const void*>(&paths::AppDir)),
              fs::weakly_canonical(OSTREL_BUILD_APP_DIR));
    EXPECT_TRUE(paths::ModuleDirOf(nullptr).empty());
}

}  // namespace
