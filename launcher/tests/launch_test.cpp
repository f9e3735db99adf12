// The launcher's steps without a window: the request queue, the registration
// of in-process servers, the update step and the clean-up after a killed run.
#include "launcher/launch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/fsutil.h"
#include "platform/tests/temp_dir.h"

namespace hollin {
namespace {

namespace fs = std::filesystem;

using TempFolder = platform::testing::TempDir;

// Creates the parent folders first, so a test can lay out a whole tree by writing its files alone.
// The stream is a temporary that closes at the end of the statement, so the next line of a test
// already finds the bytes in the file.
void Write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be read gives the text "<missing>", so a comparison fails with a readable
// value instead of stopping the test on an empty optional.
std::string Read(const fs::path& path) {
    return platform::fsutil::ReadFile(path, 1 << 20).value_or("<missing>");
}

// argv holds the caller's own pointers, not copies, so the strings must live until
// LaunchRequest::FromArgs has returned.
LaunchRequest FromArgs(const std::vector<const char*>& args) {
    std::vector<char*> argv;
    for (const char* a : args)
        argv.push_back(const_cast<char*>(a));
    // The closing null mirrors main's argv, where argv[argc] is null; the count passed below
    // leaves it out.
    argv.push_back(nullptr);
    return LaunchRequest::FromArgs(static_cast<int>(args.size()), argv.data());
}

// The queued requests' names, in the order the client takes them.
std::vector<std::string> Queued(const fs::path& bin) {
    // The pattern passes over files whose names end in ".tmp", so a request still being written is
    // not counted. The tests rely on the listing's order as it comes and do not sort it again.
    return platform::fsutil::ListDir(bin / kRequestFolder, "*.url",
                                     platform::fsutil::EntryKind::Files);
}

std::string Gbk(std::u16string_view text) {
    return platform::codepage::ToGbk(text);
}

// The process environment's value of `name`, nullopt when unset.
std::optional<std::string> Env(const char* name) {
    // The pointer from getenv may go stale at the next setenv or unsetenv, so the value is copied
    // into a string. A variable set to nothing gives an empty string, which differs from nullopt.
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

// The counterpart of Env: nullopt removes the variable, so a saved state can be put back exactly,
// including "not set".
void SetEnv(const char* name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

// The user id is an argument, so the root cases run under any account. The variables belong to the
// whole process; the checks are EXPECT, not ASSERT, so that a failed one still lets the body reach
// the restoring lines at its end.
TEST(PrepareBrowserSandbox, OffOnlyForRootAndNeverOverAUsersOwnSetting) {
    constexpr const char* kFlags = "QTWEBENGINE_CHROMIUM_FLAGS";
    struct Case {
        const char* what;
        uid_t user;
        std::optional<std::string> sandboxOff;  // the engine's variable as the user left it
        std::optional<std::string> marked;      // the client's mark, as inherited
        // Expected twice over: as the return value, and as whether the mark is set afterwards.
        // User 1000 who inherits the mark "1" must therefore get false and find the mark gone.
        bool offForRoot;
        std::optional<std::string> sandboxOffAfter;
    };
    const Case cases[] = {
        {"root", 0, std::nullopt, std::nullopt, true, "1"},
        {"root who set the engine's variable", 0, "yes", std::nullopt, true, "yes"},
        {"a user", 1000, std::nullopt, std::nullopt, false, std::nullopt},
        {"a user with the mark of a root parent", 1000, std::nullopt, "1", false, std::nullopt},
        {"a user who turned it off", 1000, "1", std::nullopt, false, "1"},
    };
    // Taken before the first case changes anything; the indexes 0, 1 and 2 are used in this same
    // order when restoring.
    const std::optional<std::string> saved[] = {Env(kEngineSandboxOff), Env(kSandboxOffForRoot),
                                                Env(kFlags)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both variables are set or cleared for each case, because the call leaves its own results
        // behind: after the first case the engine's variable is "1", which would otherwise look
        // like a user's choice in the next.
        SetEnv(kEngineSandboxOff, c.sandboxOff);
        SetEnv(kSandboxOffForRoot, c.marked);
        ::setenv(kFlags, "--enable-logging --v=1", 1);
        EXPECT_EQ(PrepareBrowserSandbox(c.user), c.offForRoot);
        EXPECT_EQ(Env(kEngineSandboxOff), c.sandboxOffAfter);
        // Only the presence of the mark is checked, not its text.
        EXPECT_EQ(Env(kSandboxOffForRoot).has_value(), c.offForRoot);
        EXPECT_EQ(Env(kFlags), "--enable-logging --v=1");
    }
    SetEnv(kEngineSandboxOff, saved[0]);
    SetEnv(kSandboxOffForRoot, saved[1]);
    SetEnv(kFlags, saved[2]);
}

// Each case goes through the whole path from arguments to file: FromArgs, QueueRequest, then the
// bytes and the modes on disk.
TEST(QueueRequest, ThreeLinesInTheSystemCodePageReadableByTheUserOnly) {
    struct Case {
        std::vector<const char*> args;
        std::string expected;
    };
    // Absent parameters still give their empty lines, so the line number alone tells a reader
    // which parameter it has; a fourth parameter such as "extra" is dropped. In the escape cases,
    // U+1100 is E1 84 80 in UTF-8 and so becomes %E1%84%80, while the neighbouring U+00E9 exists
    // in GBK and stays one character.
    const Case cases[] = {
        {{"Hollin", "http://shop/a.iso"}, "http://shop/a.iso\r\n\r\n\r\n"},
        {{"Hollin", "http://shop/a.iso", "sid=1; k=\"v w\"", "http://shop/list", "extra"},
         "http://shop/a.iso\r\nsid=1; k=\"v w\"\r\nhttp://shop/list\r\n"},
        // UTF-8 becomes GBK; what GBK lacks becomes %-escapes of its UTF-8.
        {{"Hollin", "http://shop/files/Qorp_\u4e66\u76ee2024.ISO", "\u540d=\u503c",
          "http://shop/\u76ee\u5f55?q=\U0001F600"},
         "http://shop/files/Qorp_" + Gbk(u"\u4e66\u76ee") + "2024.ISO\r\n" + Gbk(u"\u540d") + "=" +
             Gbk(u"\u503c") + "\r\nhttp://shop/" + Gbk(u"\u76ee\u5f55") + "?q=%F0%9F%98%80\r\n"},
        {{"Hollin", "http://shop/\u1100\u00e9.iso"},
         "http://shop/%E1%84%80" + Gbk(u"\u00e9") + ".iso\r\n\r\n\r\n"},
        // Bytes that are no UTF-8 are 8-bit text already.
        {{"Hollin", "", "\xB9\xDD"}, "\r\n\xB9\xDD\r\n\r\n"},
        // A line break inside a parameter would shift the lines after it.
        {{"Hollin", "http://shop/a.iso\r\nhttp://evil/", "a\nb"},
         "http://shop/a.isohttp://evil/\r\nab\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // A new folder for each case, so exactly one name can be in the queue.
        TempFolder bin;
        ASSERT_FALSE(QueueRequest(bin.path(), FromArgs(c.args)));
        const std::vector<std::string> names = Queued(bin.path());
        ASSERT_EQ(names.size(), 1u);
        const fs::path file = bin.path() / kRequestFolder / names[0];
        EXPECT_EQ(Read(file), c.expected);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        // The mask strips the file type bits that st_mode also carries.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file carries cookies";
        // The test does not create the request folder itself, so this is the mode QueueRequest
        // left it with.
        ASSERT_EQ(::stat((bin.path() / kRequestFolder).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

// The requests come back to back from one process, so their names must differ and sort correctly
// even at very short distances in time.
TEST(QueueRequest, RequestsQueueInTheOrderTheyCame) {
    TempFolder bin;
    const std::string addresses[] = {"http://shop/1.iso", "http://shop/2.iso", "http://shop/3.iso"};
    for (const std::string& a : addresses)
        ASSERT_FALSE(QueueRequest(bin.path(), FromArgs({"Hollin", a.c_str()})));
    const std::vector<std::string> names = Queued(bin.path());
    // Must hold before the loop, which uses the same index for addresses; a fourth name would read
    // past that array.
    ASSERT_EQ(names.size(), 3u);
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(Read(bin.path() / kRequestFolder / names[i]), addresses[i] + "\r\n\r\n\r\n");
}

// As plain text "10" sorts before "9", so numbers written without a fixed width would fail here,
// both in the seconds and in the nanoseconds.
TEST(QueueRequest, NamesSortInTheOrderOfTheirTimes) {
    // Times in the order the requests came, across changes in the number of
    // digits; the client takes the names in the order its listing sorts them.
    struct Made {
        // 64 bits are needed: the last row, 9999999999, does not fit in 32.
        int64_t seconds;
        long nanoseconds;
        int pid;
    };
    // Rows must stay in rising order of time, since the expected list is built in table order.
    // Some process ids run against it: 70000 at 10 s and 9 ns comes before 7 at 10 s and 10 ns, so
    // the id must not outweigh the time.
    const Made made[] = {
        {9, 999999999, 7},
        {10, 0, 7},
        {10, 9, 70000},
        {10, 10, 7},
        {10, 100000000, 7},
        {11, 5, 7},
        {1700000000, 9, 4194304},
        {1700000000, 10, 8},
        {1700000000, 999999999, 1},
        {1700000001, 0, 1},
        {9999999999, 1, 1},
    };
    TempFolder bin;
    const fs::path queue = bin.path() / kRequestFolder;
    std::vector<std::string> expected;
    for (const Made& m : made) {
        const std::string name = RequestFileName(m.seconds, m.nanoseconds, m.pid);
        EXPECT_FALSE(name.starts_with('.')) << name;
        EXPECT_TRUE(name.ends_with(".url")) << name;
        Write(queue / name, "http://shop/a.iso\r\n\r\n\r\n");
        expected.push_back(name);
    }
    // Comparing whole lists also catches equal names, as the second file would overwrite the first
    // and the listing would come out shorter.
    EXPECT_EQ(Queued(bin.path()), expected);
}

TEST(QueueRequest, AReaderPollingTheQueueOnlyEverSeesWholeRequests) {
    TempFolder bin;
    // Large requests, so that a write in place would be seen half done.
    const std::string cookie(256 * 1024, 'c');
    // done and seen are shared between running threads and therefore atomic. broken is a plain
    // vector: the reader alone writes it, and the test looks at it only after join.
    std::atomic<bool> done{false};
    std::atomic<int> seen{0};
    std::vector<std::string> broken;
    std::thread reader([&] {
        while (!done) {
            for (const std::string& name : Queued(bin.path())) {
                const auto bytes =
                    platform::fsutil::ReadFile(bin.path() / kRequestFolder / name, 1 << 20);
                if (!bytes)
                    continue;  // taken meanwhile
                ++seen;
                // Together with the check of the start, this finds a request cut off at either
                // end; the cookie's 262144 bytes stay well below the 1 << 20 passed to ReadFile.
                const std::string tail = "\r\n" + cookie + "\r\nhttp://shop/list\r\n";
                if (!bytes->starts_with("http://shop/") || !bytes->ends_with(tail))
                    broken.push_back(name + ": " + std::to_string(bytes->size()) + " bytes");
            }
        }
    });
    for (int i = 0; i < 40; ++i) {
        const std::string address = "http://shop/" + std::to_string(i) + ".iso";
        // EXPECT and not ASSERT: leaving the test here would destroy a thread that has not been
        // joined, which ends the process.
        EXPECT_FALSE(QueueRequest(
            bin.path(), FromArgs({"Hollin", address.c_str(), cookie.c_str(), "http://shop/list"})));
    }
    done = true;
    reader.join();
    // Without this the test would also pass if the reader had never caught a single file.
    EXPECT_GT(seen.load(), 0);
    EXPECT_EQ(broken, std::vector<std::string>{});
    // The reader only looks and removes nothing, so all 40 requests must still be there.
    EXPECT_EQ(Queued(bin.path()).size(), 40u);
}

// The names decide in the program folder: the temporary files there were written a moment ago and
// still go. In the queue two names of the same form differ only in age, and the fresh one stays.
TEST(RemoveLeftovers, TemporaryFilesOfAKilledLauncherGoOthersStay) {
    TempFolder app;
    const fs::path bin = app.path() / "Bin";
    const fs::path queue = bin / kRequestFolder;
    Write(bin / ".libDrovi.so.update.tmp", std::string(1 << 20, 'x'));  // a killed update
    Write(bin / ".update.tmp", "not a copy's name");
    Write(bin / "libDrovi.so", "library");
    Write(bin / ".Config.xml.0a1b2c3d4e5f.tmp", "a killed atomic write");
    Write(bin / ".hidden", "kept");
    // Has the dot and the ".tmp" but lacks the twelve hex digits of an atomic write's name, so it
    // counts as somebody's own file.
    Write(bin / ".notes.tmp", "kept");
    Write(queue / ".1-1.url.0a1b2c3d4e5f.tmp", "an old unfinished request");
    Write(queue / ".2-2.url.0a1b2c3d4e5f.tmp", "being written right now");
    Write(queue / "3-3.url", "http://shop/a.iso\r\n\r\n\r\n");
    // Set back by an hour so that it is told apart from ".2-2.url", which keeps the time of its
    // writing just now.
    fs::last_write_time(queue / ".1-1.url.0a1b2c3d4e5f.tmp",
                        fs::file_time_type::clock::now() - std::chrono::hours(1));

    RemoveLeftovers(bin);
    EXPECT_FALSE(fs::exists(bin / ".libDrovi.so.update.tmp"));
    EXPECT_FALSE(fs::exists(bin / ".Config.xml.0a1b2c3d4e5f.tmp"));
    EXPECT_FALSE(fs::exists(queue / ".1-1.url.0a1b2c3d4e5f.tmp"));
    for (const fs::path& kept :
         {bin / ".update.tmp", bin / "libDrovi.so", bin / ".hidden", bin / ".notes.tmp",
          queue / ".2-2.url.0a1b2c3d4e5f.tmp", queue / "3-3.url"})
        EXPECT_TRUE(fs::exists(kept)) << kept;
}

TEST(RegisterComServer, ResultsOfTheStandInServers) {
    const fs::path dir = HOLLIN_STANDINS;
    // A file that does not exist gives the same result as one that is there but does not load.
    const std::pair<const char*, Registration> cases[] = {
        {"libhollin_server_ok.so", Registration::kOk},
        {"libhollin_server_fails.so", Registration::kFailed},
        {"libhollin_server_noentry.so", Registration::kNoEntry},
        {"libhollin_server_refuses.so", Registration::kLoadFailed},
        {"missing.so", Registration::kLoadFailed},
    };
    for (const auto& [file, expected] : cases) {
        SCOPED_TRACE(file);
        // New for each case, so that a text found in it comes from this call and not from an
        // earlier one.
        std::string error;
        EXPECT_EQ(RegisterComServer(dir / file, &error), expected);
        if (expected == Registration::kLoadFailed)
            EXPECT_FALSE(error.empty());
    }
}

// The update folder mixes files that can be placed with three that cannot simply be copied: a
// subfolder, a file whose target is a folder, and a symbolic link. One pass must handle them all
// without the failures stopping the rest.
TEST(TChecker, PlacesPlainFilesAndKeepsWhatCannotBePlaced) {
    TempFolder app;
    const fs::path update = app.path() / "UPDATE";
    const fs::path bin = app.path() / "Bin";
    Write(update / "libQorp.so", "new module");
    Write(bin / "libQorp.so", "old module");
    Write(update / "Title.xml", "<x/>");
    Write(update / "sub" / "inner.txt", "stays");
    Write(update / "blocked.so", "cannot replace a folder");
    // A folder under the target's name, which a file cannot replace.
    fs::create_directories(bin / "blocked.so");
    Write(app.path() / "elsewhere.so", "linked");
    // The link's target exists, so it is held back for being a link and not because it leads
    // nowhere.
    fs::create_symlink(app.path() / "elsewhere.so", update / "link.so");
    ::chmod((update / "libQorp.so").c_str(), 0755);

    TChecker checker;
    checker.SetSource(update);
    // The order ignores case: compared by bytes, "Title.xml" would come first. The folder "sub" is
    // not listed.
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
    // ASSERT, because the next lines index into the list. The failures are expected in the order
    // of FileNames, each starting with the file's name and a colon.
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

// The hook set by SetReadBack stands in for a faulty disk and must be in place before CopyAllTo
// runs.
TEST(TChecker, ACopyThatDoesNotReadBackEqualReplacesNothingAndKeepsTheUpdate) {
    TempFolder app;
    const fs::path update = app.path() / "UPDATE";
    const fs::path bin = app.path() / "Bin";
    Write(update / "libQorp.so", "new module");
    Write(update / "Title.xml", "<x/>");
    Write(bin / "libQorp.so", "old module");

    TChecker checker;
    checker.SetSource(update);
    // The disk gives back something else for the library's copy.
    checker.SetReadBack([](const fs::path& placed) -> std::optional<std::string> {
        auto bytes = platform::fsutil::ReadFile(placed, 1 << 20);
        // Searches within the name instead of comparing it, so that a temporary copy whose name
        // merely contains the library's is matched too. Flipping bit 0x20 turns "new module" into
        // "New module": the length stays the same, so only a comparison of the contents can
        // notice.
        if (bytes && placed.filename().string().find("libQorp.so") != std::string::npos)
            (*bytes)[0] ^= 0x20;
        return bytes;
    });
    checker.CopyAllTo(bin);

    EXPECT_EQ(Read(update / "libQorp.so"), "new module") << "the update file stays";
    EXPECT_EQ(Read(bin / "libQorp.so"), "old module") << "the old library is not replaced";
    ASSERT_EQ(checker.Failures().size(), 1u);
    EXPECT_EQ(checker.Failures()[0].rfind("libQorp.so: ", 0), 0u);
    // The other file went its way; no temporary copy stays.
    EXPECT_EQ(Read(bin / "Title.xml"), "<x/>");
    EXPECT_FALSE(fs::exists(update / "Title.xml"));
    EXPECT_EQ(platform::fsutil::ListDir(bin, "*", platform::fsutil::EntryKind::All),
              (std::vector<std::string>{"libQorp.so", "Title.xml"}));
}

// Neither folder exists at the start. An absent update folder counts as nothing to do, not as a
// failure.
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
