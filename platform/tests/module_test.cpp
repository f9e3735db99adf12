#include "platform/module.h"

#include <gtest/gtest.h>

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

}  // namespace
