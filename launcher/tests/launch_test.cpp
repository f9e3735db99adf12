// The launcher's steps without a window: the request file, the registration
// of in-process servers and the update step.
#include "launcher/launch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/fsutil.h"
#include "platform/tests/temp_dir.h"

namespace hollin {
namespace {

namespace fs = std::filesystem;

using TempFolder = platform::testing::TempDir;

void Write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Read(const fs::path& path) {
    return platform::fsutil::ReadFile(path, 1 << 20).value_or("<missing>");
}

TEST(WriteUrlFile, ThreeLinesOfTheBytesGivenReadableByTheUserOnly) {
    struct Case {
        std::vector<const char*> args;
        std::string expected;
    };
    const Case cases[] = {
        {{"Hollin"}, "\r\n\r\n\r\n"},
        {{"Hollin", "http://shop/a.iso"}, "http://shop/a.iso\r\n\r\n\r\n"},
        {{"Hollin", "http://shop/a.iso", "sid=1; k=\"v w\"", "http://shop/list", "extra"},
         "http://shop/a.iso\r\nsid=1; k=\"v w\"\r\nhttp://shop/list\r\n"},
        {{"Hollin", "", "\xB9\xDD"}, "\r\n\xB9\xDD\r\n\r\n"},  // GBK bytes pass unchanged
    };
    for (const Case& c : cases) {
        TempFolder dir;
        std::vector<char*> argv;
        for (const char* a : c.args)
            argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        const LaunchRequest r =
            LaunchRequest::FromArgs(static_cast<int>(c.args.size()), argv.data());
        ASSERT_FALSE(WriteUrlFile(dir.path(), r));
        EXPECT_EQ(Read(dir.path() / "URL"), c.expected);
        struct stat st {};
        ASSERT_EQ(::stat((dir.path() / "URL").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file carries cookies";
    }
}

TEST(RegisterComServer, ResultsOfTheStandInServers) {
    const fs::path dir = HOLLIN_STANDINS;
    const std::pair<const char*, Registration> cases[] = {
        {"libhollin_server_ok.so", Registration::kOk},
        {"libhollin_server_fails.so", Registration::kFailed},
        {"libhollin_server_noentry.so", Registration::kNoEntry},
        {"libhollin_server_refuses.so", Registration::kLoadFailed},
        {"missing.so", Registration::kLoadFailed},
    };
    for (const auto& [file, expected] : cases) {
        SCOPED_TRACE(file);
        std::string error;
        EXPECT_EQ(RegisterComServer(dir / file, &error), expected);
        if (expected == Registration::kLoadFailed)
            EXPECT_FALSE(error.empty());
    }
}

TEST(TChecker, PlacesPlainFilesAndKeepsWhatCannotBePlaced) {
    TempFolder app;
    const fs::path update = app.path() / "UPDATE";
    const fs::path bin = app.path() / "Bin";
    Write(update / "libQorp.so", "new module");
    Write(bin / "libQorp.so", "old module");
    Write(update / "Title.xml", "<x/>");
    Write(update / "sub" / "inner.txt", "stays");
    Write(update / "blocked.so", "cannot replace a folder");
    fs::create_directories(bin / "blocked.so");
    Write(app.path() / "elsewhere.so", "linked");
    fs::create_symlink(app.path() / "elsewhere.so", update / "link.so");
    ::chmod((update / "libQorp.so").c_str(), 0755);

    TChecker checker;
    checker.SetSource(update);
    EXPECT_EQ(checker.FileNames(),
              (std::vector<std::string>{"blocked.so", "libQorp.so", "link.so", "Title.xml"}));
    checker.CopyAllTo(bin);

    EXPECT_EQ(Read(bin / "libQorp.so"), "new module");
    EXPECT_EQ(Read(bin / "Title.xml"), "<x/>");
    struct stat st {};
    ASSERT_EQ(::stat((bin / "libQorp.so").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u) << "a library keeps its mode";
    EXPECT_FALSE(fs::exists(update / "libQorp.so"));
    EXPECT_FALSE(fs::exists(update / "Title.xml"));
    // A subfolder is neither copied nor removed.
    EXPECT_EQ(Read(update / "sub" / "inner.txt"), "stays");
    EXPECT_FALSE(fs::exists(bin / "sub"));
    // What could not be placed stays, and is said.
    EXPECT_TRUE(fs::exists(update / "blocked.so"));
    EXPECT_TRUE(fs::is_directory(bin / "blocked.so"));
    EXPECT_TRUE(fs::is_symlink(update / "link.so"));
    EXPECT_FALSE(fs::exists(bin / "link.so"));
    ASSERT_EQ(checker.Failures().size(), 2u);
    EXPECT_EQ(checker.Failures()[0].rfind("blocked.so: ", 0), 0u);
    EXPECT_EQ(checker.Failures()[1].rfind("link.so: ", 0), 0u);
    // No temporary file is left beside the targets.
    for (const auto& entry : fs::directory_iterator(bin))
        EXPECT_TRUE(entry.path().filename() == "libQorp.so" ||
                    entry.path().filename() == "Title.xml" ||
                    entry.path().filename() == "blocked.so")
            << entry.path();
}

TEST(TChecker, CreatesMissingFolders) {
    TempFolder app;
    TChecker checker;
    checker.SetSource(app.path() / "UPDATE");
    checker.CopyAllTo(app.path() / "Bin");
    EXPECT_TRUE(fs::is_directory(app.path() / "UPDATE"));
    EXPECT_TRUE(fs::is_directory(app.path() / "Bin"));
    EXPECT_TRUE(checker.Failures().empty());
}

}  // namespace
}  // namespace hollin
