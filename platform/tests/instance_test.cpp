#include "platform/instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/tests/temp_dir.h"

extern char** environ;

using platform::instance::NamedLock;

namespace {

TEST(NamedLock, HeldByAnotherProcessUntilItIsKilled) {
    platform::testing::TempDir dir;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto lock = NamedLock::TryAcquire("Hollin", dir.path());
        const char c = lock ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(c, 'y');

    EXPECT_TRUE(NamedLock::IsHeld("Hollin", dir.path()));
    EXPECT_FALSE(NamedLock::TryAcquire("Hollin", dir.path()).has_value());
    EXPECT_FALSE(NamedLock::IsHeld("Other", dir.path()));

    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(NamedLock::IsHeld("Hollin", dir.path()));
    auto mine = NamedLock::TryAcquire("Hollin", dir.path());
    EXPECT_TRUE(mine.has_value());
    EXPECT_TRUE(NamedLock::IsHeld("Hollin", dir.path()));
}

TEST(NamedLock, NotInheritedByChildProgramsAndReleasedByMove) {
    platform::testing::TempDir dir;
    auto lock = NamedLock::TryAcquire("Drovi", dir.path());
    ASSERT_TRUE(lock.has_value());

    pid_t pid = 0;
    char prog[] = "/bin/sleep";
    char arg[] = "30";
    char* argv[] = {prog, arg, nullptr};
    ASSERT_EQ(::posix_spawn(&pid, prog, nullptr, nullptr, argv, environ), 0);

    NamedLock moved = std::move(*lock);
    lock.reset();
    EXPECT_TRUE(NamedLock::IsHeld("Drovi", dir.path()));
    moved.Release();
    EXPECT_FALSE(NamedLock::IsHeld("Drovi", dir.path())) << "the child must not hold it";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TEST(NamedLock, UnsafeNamesAndFoldersFail) {
    platform::testing::TempDir dir;
    for (const char* bad : {"", "..", "a/b", "x\n"}) {
        EXPECT_FALSE(NamedLock::TryAcquire(bad, dir.path()).has_value()) << bad;
    }
    EXPECT_FALSE(NamedLock::TryAcquire("x", dir / "missing").has_value());
}

}  // namespace
