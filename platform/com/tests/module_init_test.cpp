// A module's init entry decides whether it loads, both when objects are
// created through the registry and when a program loads it to register it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/com/client.h"
#include "platform/tests/temp_dir.h"

namespace com = platform::com;
namespace fs = std::filesystem;

namespace {

constexpr com::Guid kClsidProbe = com::GuidOf("{0B8E0A52-58E4-4C43-9F1B-5C1E2A7D3A02}");

class ModuleInit : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("OSTREL_SYSTEM_DIR", system_.path().c_str(), 1);
        // A copy of its own, so no other test has loaded this path before.
        fs::copy_file(COM_INIT_MODULE, module_);
    }
    void TearDown() override {
        ::unsetenv("COM_TEST_INIT_RESULT");
        ::unsetenv("OSTREL_SYSTEM_DIR");
    }
    platform::testing::TempDir system_;
    fs::path module_ = system_ / "libcominit.so";
};

TEST_F(ModuleInit, AFailingInitEntryIsAFailedLoadAndTheNextLoadTriesAgain) {
    ::setenv("COM_TEST_INIT_RESULT", "0x80004005", 1);
    platform::Module module;
    std::string error;
    EXPECT_EQ(com::LoadServerModule(module_, module, &error), com::E_FAIL);
    EXPECT_FALSE(module.IsLoaded());
    EXPECT_NE(error.find(com::kInitEntryName), std::string::npos) << error;

    ::unsetenv("COM_TEST_INIT_RESULT");
    ASSERT_EQ(com::LoadServerModule(module_, module, &error), com::S_OK);
    ASSERT_TRUE(module.IsLoaded());
    auto registerServer = module.Function<com::HRESULT()>("DllRegisterServer");
    ASSERT_NE(registerServer, nullptr);
    ASSERT_EQ(registerServer(), com::S_OK);
    module.Close();

    // Created through the registry: refused while the entry fails, made
    // once it succeeds.
    ::setenv("COM_TEST_INIT_RESULT", "0x80004005", 1);
    void* out = nullptr;
    EXPECT_EQ(com::CoCreateInstance(kClsidProbe, com::IID_IDispatch, &out), com::CO_E_DLLNOTFOUND);
    EXPECT_EQ(out, nullptr);
    EXPECT_NE(com::LastLoadError().find(com::kInitEntryName), std::string::npos);

    ::unsetenv("COM_TEST_INIT_RESULT");
    com::HRESULT hr = com::E_FAIL;
    auto probe = com::CreateInstance<com::IDispatch>(kClsidProbe, com::IID_IDispatch, &hr);
    ASSERT_EQ(hr, com::S_OK);
    com::Variant answer;
    EXPECT_EQ(com::CallByName(probe.Get(), u"answer", {}, &answer), com::S_OK);
    EXPECT_EQ(answer.ToInt(), 42);
}

TEST_F(ModuleInit, AMissingLibraryIsReportedWithTheLoadersText) {
    platform::Module module;
    std::string error;
    EXPECT_EQ(com::LoadServerModule(system_ / "libnothere.so", module, &error),
              com::CO_E_DLLNOTFOUND);
    EXPECT_FALSE(module.IsLoaded());
    EXPECT_NE(error.find("libnothere.so"), std::string::npos) << error;
}

}  // namespace
