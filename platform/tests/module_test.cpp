#include "platform/module.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/tests/temp_dir.h"

namespace {

const char* const kSample = OSTREL_SAMPLE_MODULE;

TEST(Module, LoadsAndCallsAnExport) {
    platform::Module m(kSample);
    ASSERT_TRUE(m.IsLoaded()) << m.Error();
    auto* add = m.Function<int(int, int)>("SampleAdd");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(40, 2), 42);

    platform::Module moved = std::move(m);
    EXPECT_FALSE(m.IsLoaded());
    EXPECT_TRUE(moved.IsLoaded());
    EXPECT_EQ(moved.Function<int(int, int)>("SampleAdd")(1, 2), 3);
    moved.Close();
    EXPECT_FALSE(moved.IsLoaded());
}

TEST(Module, FailuresCarryTheLoadersText) {
    platform::testing::TempDir dir;
    platform::testing::WriteBytes(dir / "libBroken.so", "not an ELF file");
    struct Case {
        std::string path;
        std::string inError;
    } cases[] = {
        {(dir / "libMissing.so").string(), "libMissing.so"},
        {(dir / "libBroken.so").string(), "libBroken.so"},
        {"", "empty"},
    };
    for (const auto& c : cases) {
        platform::Module m(c.path);
        EXPECT_FALSE(m.IsLoaded());
        EXPECT_NE(m.Error().find(c.inError), std::string::npos) << m.Error();
        EXPECT_EQ(m.Symbol("SampleAdd"), nullptr);
    }

    platform::Module m(kSample);
    ASSERT_TRUE(m.IsLoaded());
    EXPECT_EQ(m.Symbol("NoSuchExport"), nullptr);
    EXPECT_NE(m.Error().find("NoSuchExport"), std::string::npos) << m.Error();
    EXPECT_NE(m.Symbol("SampleAdd"), nullptr);
    EXPECT_TRUE(m.Error().empty());
}

// Workers of one process share a module: lookups that find an export and
// lookups that miss, with the error text read meanwhile, all at once.
TEST(Module, LookupsFromSeveralThreadsAtOnce) {
    platform::Module m(kSample);
    ASSERT_TRUE(m.IsLoaded()) << m.Error();
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t) {
        workers.emplace_back([&m, &wrong, t] {
            for (int i = 0; i < 2000; ++i) {
                if ((i + t) % 2 == 0) {
                    auto* add = m.Function<int(int, int)>("SampleAdd");
                    if (add == nullptr || add(i, 1) != i + 1)
                        ++wrong;
                } else if (m.Symbol("NoSuchExport") != nullptr) {
                    ++wrong;
                }
                if (m.Error().size() > 4096)
                    ++wrong;
            }
        });
    }
    for (std::thread& w : workers)
        w.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
