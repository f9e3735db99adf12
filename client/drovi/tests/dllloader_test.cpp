// The provider module loader against small modules built for the tests: each
// variant leaves out some of the six exports and logs its calls to a file.
#include "client/drovi/dllloader.h"

#include <gtest/gtest.h>

#include "platform/qt/messagewindow.h"
#include "testsupport.h"

namespace drovi {
namespace {

namespace fs = std::filesystem;
using testing::App;
using testing::PromptLog;
using testing::TempAppFolder;

// The caption expected on the loader's error boxes, whether the library or one of its exports
// could not be loaded.
const QString kCaption = QStringLiteral("动态链接库");

// Gives each test its own application folder and call log. The test modules find the log through
// an environment variable, so it has to be set before a loader opens any of them, and tests read
// it back through Calls().
class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        log_ = folder_.root() / "calls.log";
        ::setenv("DROVI_TEST_PROVIDER_LOG", log_.c_str(), 1);
    }
    // The variable belongs to the whole process, so it is cleared to keep modules loaded by later
    // tests from writing to this test's log.
    void TearDown() override { ::unsetenv("DROVI_TEST_PROVIDER_LOG"); }

    // Puts the test module `variant` into Bin/ under `file`.
    void Install(const char* variant, const std::string& file) {
        // Overwriting lets a test install one variant after another under the same name. `file`
        // may contain a subfolder, which must exist by then.
        fs::copy_file(
            fs::path(DROVI_TEST_MODULE_DIR) / ("libtestprov_" + std::string(variant) + ".so"),
            folder_.bin() / file, fs::copy_options::overwrite_existing);
    }
    // Gives the whole log so far, one line for each call. When no module has run there is no log
    // file, and the result is expected to be empty.
    std::string Calls() const { return testing::ReadFile(log_); }

    TempAppFolder folder_{false};
    fs::path log_;
};

TEST_F(LoaderTest, ModuleWithAllExportsIsCreatedWithTheOwnerWindowAndDestroyedBeforeUnloading) {
    Install("full", "full.so");
    PromptLog prompts;
    {
        // The 42 stands for the owner's window handle. It comes back in the log as "Create 42",
        // which proves that the loader passes it on to the module.
        TDllLoader loader(42);
        loader.LoadAll({QStringLiteral("甲供应商=full.so")}, folder_.bin());
        ASSERT_EQ(loader.Count(), 1);
        TDll dll = loader.FindByName(QStringLiteral("甲供应商"));
        ASSERT_NE(dll.Module, nullptr);
        ASSERT_NE(dll.GetURL, nullptr);
        EXPECT_STREQ(dll.GetURL(), "http://supplier.example/order");
        EXPECT_EQ(Calls(), "full Create 42\n");
        // `dll` is a local value, and its function pointers lead into the library. After this call
        // they must not be used any more, so GetURL is tried before it.
        loader.UnloadAll();
        EXPECT_EQ(loader.Count(), 0);
        // Destroy has to come before the unload, since its code lies in the library that goes
        // away.
        EXPECT_EQ(Calls(), "full Create 42\nfull Destroy\nfull unloaded\n");
    }
    EXPECT_TRUE(prompts.Seen().empty());
}

TEST_F(LoaderTest, EachMissingExportGetsItsOwnBoxInLookupOrderAndTheModuleIsNotRegistered) {
    struct Case {
        const char* variant;
        std::vector<QString> boxes;
    };
    // The last variant lacks two exports and expects two boxes, so the lookup goes on after the
    // first failure and reports the rest in its fixed order.
    const std::vector<Case> cases = {
        {"noCreate", {QStringLiteral("无法加载函数 \"Create()\" ！")}},
        {"noTypeTrans", {QStringLiteral("无法加载函数 \"TypeTrans()\" ！")}},
        {"noUploadOrder", {QStringLiteral("无法加载函数 \"UploadOrder()\" ！")}},
        {"noGetURL", {QStringLiteral("无法加载函数 \"GetURL()\" ！")}},
        {"noGetCookie", {QStringLiteral("无法加载函数 \"GetCookie()\" ！")}},
        {"noDestroy", {QStringLiteral("无法加载函数 \"Destroy()\" ！")}},
        {"noGetURLnoDestroy",
         {QStringLiteral("无法加载函数 \"GetURL()\" ！"),
          QStringLiteral("无法加载函数 \"Destroy()\" ！")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        // Clears the lines of the variant before, so that Calls() shows this one alone. Removing a
        // file that does not exist is no error, which covers the first round.
        fs::remove(log_);
        Install(c.variant, "mod.so");
        // Declared before the loader, so it is destroyed after it and also catches boxes that the
        // loader's destructor might raise.
        PromptLog prompts;
        TDllLoader loader(7);
        loader.LoadAll({QStringLiteral("P=mod.so")}, folder_.bin());
        EXPECT_EQ(loader.Count(), 0);
        EXPECT_EQ(loader.FindByName(QStringLiteral("P")).Module, nullptr);
        EXPECT_EQ(prompts.Texts(), c.boxes);
        for (const auto& seen : prompts.Seen()) {
            EXPECT_EQ(seen.kind, PromptKind::Error);
            EXPECT_EQ(seen.caption, kCaption);
        }
        // Never created, and closed again at once.
        EXPECT_EQ(Calls(), std::string(c.variant) + " unloaded\n");
    }
}

TEST_F(LoaderTest, LoadIndexesCountRegisteredModulesAndTheFirstOfTwoEqualNamesWins) {
    // Three copies of one module under different names, because opening the same file twice would
    // give the same library handle and the two "Same" entries could not be told apart.
    Install("full", "a.so");
    Install("full", "b.so");
    Install("full", "c.so");
    PromptLog prompts;
    TDllLoader loader(1);
    // Of the five lines, "Gone" fails with a box and the line without an equals sign is skipped
    // silently. The other three get the indexes 0, 1 and 2, so a failed line leaves no gap.
    loader.LoadAll(
        {QStringLiteral("Gone=missing.so"), QStringLiteral("no equals sign"),
         QStringLiteral("Same=a.so"), QStringLiteral("Same=b.so"), QStringLiteral("Other=c.so")},
        folder_.bin());
    ASSERT_EQ(loader.Count(), 3);
    const QString missing = QString::fromStdString((folder_.bin() / "missing.so").string());
    EXPECT_EQ(prompts.Texts(),
              std::vector<QString>{QStringLiteral("无法加载 \"%1\" ！").arg(missing)});
    EXPECT_EQ(prompts.Seen()[0].caption, kCaption);
    EXPECT_EQ(loader.IndexOf(QStringLiteral("Same")), 0);
    EXPECT_EQ(loader.IndexOf(QStringLiteral("Other")), 2);
    // Names are compared with regard to case, and an unknown name gives -1.
    EXPECT_EQ(loader.IndexOf(QStringLiteral("same")), -1);
    EXPECT_EQ(loader.FindByName(QStringLiteral("Same")).Module, loader.GetByIndex(0).Module);
    EXPECT_NE(loader.GetByIndex(1).Module, loader.GetByIndex(0).Module);
    // Valid indexes here are 0 to 2. One below or above gives an empty TDll, which callers
    // recognise by its null Module.
    EXPECT_EQ(loader.GetByIndex(-1).Module, nullptr);
    EXPECT_EQ(loader.GetByIndex(3).Module, nullptr);
    EXPECT_TRUE(loader.GetByIndex(3).Name.isEmpty());
}

TEST_F(LoaderTest, ModuleFilesOutsideBinAreRefusedWithoutBeingOpened) {
    Install("full", "full.so");
    fs::create_directories(folder_.bin() / "sub");
    Install("full", "sub/full.so");
    fs::copy_file(folder_.bin() / "full.so", folder_.path() / "outside.so");
    // The lines try a subfolder, a parent folder, an absolute path, a backslash, a bare ".." and
    // an empty name. A and C name files that do exist, so their refusal comes from the path and
    // not from a missing file.
    const std::vector<QString> lines = {
        QStringLiteral("A=sub/full.so"),
        QStringLiteral("B=../outside.so"),
        QStringLiteral("C=") + QString::fromStdString((folder_.path() / "outside.so").string()),
        QStringLiteral("D=sub\\full.so"),
        QStringLiteral("E=.."),
        QStringLiteral("F=")};
    PromptLog prompts;
    TDllLoader loader(1);
    loader.LoadAll(QStringList(lines.begin(), lines.end()), folder_.bin());
    EXPECT_EQ(loader.Count(), 0);
    // Each refused line gets its own box, even "F=" with nothing after the sign.
    EXPECT_EQ(prompts.Seen().size(), lines.size());
    for (const QString& text : prompts.Texts())
        EXPECT_TRUE(text.startsWith(QStringLiteral("无法加载 \""))) << text.toStdString();
    EXPECT_EQ(Calls(), "");  // nothing was loaded, so nothing ran
}

TEST(ProviderListTest, LinesEndWithCrLfLfOrCrAndAreReadInTheSystemCodePage) {
    // "乙" in GBK is D2 D2.
    const std::string bytes = "A=a.so\r\nB=b.so\nC=c.so\r\xD2\xD2=d.so\r\n\r\nE=e=f.so";
    const QStringList lines = ReadProviderLines(bytes);
    // CR LF counts as one line end, so only the second pair in a row gives an empty entry. The
    // last line is read although no line end follows it.
    EXPECT_EQ(lines, (QStringList{"A=a.so", "B=b.so", "C=c.so", QStringLiteral("乙=d.so"), "",
                                  "E=e=f.so"}));
    // The line is split at its first equals sign, so "E=e=f.so" gives the name "E" and the file
    // "e=f.so". An empty line gives no provider at all.
    auto last = ParseProviderLine(lines.last());
    ASSERT_TRUE(last);
    EXPECT_EQ(last->Name, "E");
    EXPECT_EQ(last->ModuleFile, "e=f.so");
    EXPECT_FALSE(ParseProviderLine(QString()));
}

}  // namespace
}  // namespace drovi

namespace drovi {
namespace {

// The supplier order module as shipped: its objects are gone before the
// library is, so nothing of its code runs after the unload.
TEST_F(LoaderTest, ShippedOrderModuleLoadsAndUnloadsCleanly) {
    fs::copy_file(fs::path(OSTREL_BUILD_APP_DIR) / "Bin" / "libQorp.so",
                  folder_.bin() / "libQorp.so");
    PromptLog prompts;
    // A real window supplies the owner handle here. It is declared before the loader and so
    // outlives it and the module that was given the handle.
    platform::qt::MessageWindow window;
    TDllLoader loader(window.handle());
    loader.LoadAll({QStringLiteral("Qorp=libQorp.so")}, folder_.bin());
    ASSERT_EQ(loader.Count(), 1);
    TDll dll = loader.GetByIndex(0);
    ASSERT_NE(dll.GetURL, nullptr);
    EXPECT_NE(dll.GetURL(), nullptr);
    loader.UnloadAll();
    testing::Spin(50);  // no event of the module is left to run
    EXPECT_TRUE(prompts.Seen().empty());
}

}  // namespace
}  // namespace drovi
