// Downloads handed over to the launcher: each text arrives as one argument,
// whatever it holds, and no shell ever sees it.
#include <gtest/gtest.h>

#include "bridge_app.h"

namespace {

namespace com = platform::com;
namespace fs = std::filesystem;
using bridgetest::BridgeApp;
using com::Variant;

TEST(Download, EachTextReachesTheLauncherAsOneArgument) {
    BridgeApp app;
    ASSERT_EQ(app.Register(), com::S_OK);
    auto check = app.Create(u"Fennwick.CheckDup");
    auto hook = app.Create(u"Fennwick.MenuHook");

    // 2 + 9998 makes 10000 characters, so a cookie cut short on the way would show.
    const std::string longCookie = "k=" + std::string(9998, 'c');
    EXPECT_EQ(bridgetest::Call(check, u"downLoad",
                               {Variant(u"http://shop.example/a b.ISO?x=\"1\"&y=2"),
                                Variant(u"k=" + std::u16string(9998, u'c')),
                                Variant(u"say \\\"hi\\\" $(touch pwned) `id`; 书")})
                  .ToInt(),
              0);
    const auto runs = app.LauncherRuns(1);
    ASSERT_EQ(runs.size(), 1u);
    // Spaces, quotes, backslashes, substitutions and a non-ASCII character must come back
    // unchanged; a shell reading the line would split or expand them.
    EXPECT_EQ(runs[0],
              (std::vector<std::string>{"http://shop.example/a b.ISO?x=\"1\"&y=2", longCookie,
                                        "say \\\"hi\\\" $(touch pwned) `id`; 书"}));
    // The launcher inherits this process's current folder, so an executed touch would leave its
    // file here.
    EXPECT_FALSE(fs::exists("pwned"));
    std::vector<fs::path> recorded;
    for (const auto& e : fs::directory_iterator(app.dir())) {
        if (e.path().filename().string().starts_with("run."))
            recorded.push_back(e.path());
    }
    // Otherwise the next LauncherRuns(1) would be satisfied at once by the first run's file. Paths
    // are gathered before removal, so the folder does not change while it is being listed.
    for (const fs::path& file : recorded)
        fs::remove(file);

    EXPECT_EQ(
        bridgetest::Call(hook, u"sendUrl", {Variant(u""), Variant(u" "), Variant(u"\"")}).ToInt(),
        0);
    const auto hooked = app.LauncherRuns(1);
    ASSERT_EQ(hooked.size(), 1u);
    // Empty and blank texts still take their places, so the argument count stays three.
    EXPECT_EQ(hooked[0], (std::vector<std::string>{"", " ", "\""}));
}

TEST(Download, ALauncherThatCannotStartIsNotReported) {
    BridgeApp app;
    ASSERT_EQ(app.Register(), com::S_OK);
    auto hook = app.Create(u"Fennwick.MenuHook");
    // Removed only once the object exists, because the module refuses to load without a launcher.
    fs::remove(app.dir() / "Hollin");
    EXPECT_EQ(
        bridgetest::Call(hook, u"sendUrl", {Variant(u"u"), Variant(u"c"), Variant(u"r")}).ToInt(),
        0);
}

}  // namespace
