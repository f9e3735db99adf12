#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/com/client.h"
#include "platform/com/registry.h"
#include "platform/com/server.h"

namespace reg = platform::registry;
namespace com = platform::com;
namespace fs = std::filesystem;

namespace {

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/regtestXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ::setenv("OSTREL_SYSTEM_DIR", tmpl, 1);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

}  // namespace

TEST_F(RegistryTest, KeysAndNamesIgnoreCaseAndSurviveTheFile) {
    const std::u16string odd = u"line1\nline2 \\ back = eq @at 汉字";
    ASSERT_FALSE(reg::SetValue(u"HKEY_CLASSES_ROOT\\Zoom.Test\\CLSID", u"", u"{X}"));
    ASSERT_FALSE(reg::SetValue(u"HKEY_CLASSES_ROOT\\Zoom.Test", u"@Name=1", odd));
    ASSERT_FALSE(reg::SetValue(u"\\hkey_classes_root\\zoom.test\\\\", u"Second", u"2"));

    EXPECT_EQ(reg::GetValue(u"hkey_classes_root\\ZOOM.TEST\\clsid"), u"{X}");
    EXPECT_EQ(reg::GetValue(u"HKEY_CLASSES_ROOT\\Zoom.Test", u"@name=1"), odd);
    EXPECT_EQ(reg::GetValue(u"HKEY_CLASSES_ROOT\\Zoom.Test", u"second"), u"2");
    EXPECT_FALSE(reg::GetValue(u"HKEY_CLASSES_ROOT\\Zoom.Test").has_value());
    EXPECT_FALSE(reg::GetValue(u"HKEY_CLASSES_ROOT\\Other", u"").has_value());

    reg::Tree t = reg::Load();
    EXPECT_TRUE(t.HasKey(u"HKEY_CLASSES_ROOT"));
    EXPECT_EQ(t.SubKeys(u"HKEY_CLASSES_ROOT"), std::vector<std::u16string>{u"Zoom.Test"});
    EXPECT_EQ(t.Values(u"HKEY_CLASSES_ROOT\\Zoom.Test").size(), 2u);
    EXPECT_TRUE(fs::exists(dir_ / "registry.dat"));
    EXPECT_EQ((fs::status(dir_ / "registry.dat").permissions() & fs::perms::group_all),
              fs::perms::none);
}

TEST(RegistryFileForm, NamesThatLookLikeHeadersOrCommentsReadBack) {
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"[Name", u"value]"}, {u";Name", u"v"}, {u"@", u"v"}, {u"a=b", u"c\\"}, {u"x", u"\r\n["}};
    reg::Tree t;
    for (const auto& [name, value] : cases)
        t.Set(u"R\\K", name, value);
    const reg::Tree again = reg::Tree::Parse(t.Serialize());
    for (const auto& [name, value] : cases)
        EXPECT_EQ(again.Get(u"R\\K", name), value);
    EXPECT_EQ(again.Serialize(), t.Serialize());
}

TEST_F(RegistryTest, DeleteKeyTakesSubkeysButNotNeighbours) {
    ASSERT_FALSE(reg::Update([](reg::Tree& t) {
        t.Set(u"R\\A\\B", u"", u"1");
        t.Set(u"R\\A\\B\\C", u"x", u"2");
        t.Set(u"R\\AB", u"", u"3");
    }));
    ASSERT_FALSE(reg::DeleteKey(u"r\\a"));
    reg::Tree t = reg::Load();
    EXPECT_FALSE(t.HasKey(u"R\\A"));
    EXPECT_FALSE(t.HasKey(u"R\\A\\B\\C"));
    EXPECT_EQ(t.Get(u"R\\AB"), u"3");
}

TEST_F(RegistryTest, ConcurrentWritersKeepEachOthersKeys) {
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; ++i) {
        writers.emplace_back([i] {
            for (int j = 0; j < 10; ++j) {
                std::u16string key = u"K\\" + std::u16string(1, char16_t(u'a' + i));
                EXPECT_FALSE(reg::SetValue(key, std::u16string(1, char16_t(u'0' + j)), u"v"));
            }
        });
    }
    for (auto& w : writers)
        w.join();
    reg::Tree t = reg::Load();
    EXPECT_EQ(t.SubKeys(u"K").size(), 8u);
    for (const auto& k : t.SubKeys(u"K"))
        EXPECT_EQ(t.Values(u"K\\" + k).size(), 10u);
}

TEST_F(RegistryTest, AMalformedFileIsReadAroundAndAFailedWriteIsReported) {
    {
        std::ofstream f(dir_ / "registry.dat");
        f << "garbage line\n[A\\B]\n@=ok\nno separator\n[]\nx=y\n[unterminated\n";
    }
    EXPECT_EQ(reg::GetValue(u"A\\B"), u"ok");
    EXPECT_FALSE(reg::GetValue(u"", u"x").has_value());

    // A registry that cannot be replaced makes the write fail, and the
    // failure is reported (a folder in the file's place stops root as well).
    std::filesystem::remove(dir_ / "registry.dat");
    std::filesystem::create_directory(dir_ / "registry.dat");
    EXPECT_TRUE(reg::SetValue(u"A\\C", u"", u"new"));
    EXPECT_FALSE(reg::GetValue(u"A\\C").has_value());
}

TEST_F(RegistryTest, ClassRegistrationAndLookups) {
    const com::Guid clsid = com::GuidOf("{C5C862E5-1A6F-11D9-895C-0050BAC1BFD6}");
    const com::CoClass classes[] = {{clsid, u"test.Thing", nullptr}};
    ASSERT_FALSE(com::RegisterClasses(classes, "/nonexistent/libthing.so"));
    EXPECT_EQ(reg::GetValue(u"HKEY_CLASSES_ROOT\\CLSID\\{C5C862E5-1A6F-11D9-895C-0050BAC1BFD6}"
                            u"\\InProcServer32"),
              u"/nonexistent/libthing.so");
    EXPECT_EQ(reg::GetValue(u"HKEY_CLASSES_ROOT\\test.Thing"), u"test.Thing");

    com::Guid found;
    EXPECT_EQ(com::CLSIDFromProgID(u"TEST.THING", &found), com::S_OK);
    EXPECT_EQ(found, clsid);
    EXPECT_EQ(com::CLSIDFromProgID(u"test.Missing", &found), com::CO_E_CLASSSTRING);

    void* out = &out;
    EXPECT_EQ(com::CoCreateInstance(clsid, com::IID_IDispatch, &out), com::CO_E_DLLNOTFOUND);
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(com::LastLoadError().empty());
    EXPECT_EQ(com::CoCreateInstance(com::GuidOf("{C5C862E5-1A6F-11D9-895C-0050BAC1BFD7}"),
                                    com::IID_IDispatch, &out),
              com::REGDB_E_CLASSNOTREG);

    ASSERT_FALSE(com::UnregisterClasses(classes));
    EXPECT_FALSE(reg::Load().HasKey(u"HKEY_CLASSES_ROOT\\test.Thing"));
    EXPECT_FALSE(
        reg::Load().HasKey(u"HKEY_CLASSES_ROOT\\CLSID\\{C5C862E5-1A6F-11D9-895C-0050BAC1BFD6}"));
}
