/*
 * Exercises the file helpers on real files in a temporary folder for each test: writing, bounded
 * reading, copying and moving, sweeping up temporaries, masks, listing, and checks of names and
 * paths. Writes, copies and moves return an error value that tests true on failure, hence
 * ASSERT_FALSE for success. Most failure cases also look at what is left on disk, since a refused
 * operation must leave source, target and folder as they were. Entries and AllFiles give sorted
 * listings for that, in which a forgotten temporary shows up as an extra name.
 */
#include "platform/fsutil.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

#include "platform/tests/temp_dir.h"

namespace fs = std::filesystem;
using namespace platform::fsutil;
using platform::testing::ReadBytes;
using platform::testing::TempDir;
using platform::testing::WriteBytes;

namespace {

// Root passes over permission bits, so checks that rely on a read-only folder would fail under it
// and are skipped.
bool RunningAsRoot() {
    return ::geteuid() == 0;
}

// Directory order is unspecified, so the names are sorted before comparing. Hidden names are
// included, which is what makes a leftover temporary visible.
std::vector<std::string> Entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FsUtilWrite, AtomicWriteReplacesKeepsModeAndLeavesNoTemporary) {
    TempDir dir;
    const fs::path file = dir / "Config.xml";
    ASSERT_FALSE(WriteFileAtomic(file, "first"));
    ::chmod(file.c_str(), 0640);
    // The explicit length of 7 carries the NUL into the content; without it the string would end
    // at "sec".
    ASSERT_FALSE(WriteFileAtomic(file, std::string("sec\0ond", 7)));
    EXPECT_EQ(ReadBytes(file), std::string("sec\0ond", 7));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The replacement is a new write over a file set to 0640, and it must take on that mode and
    // not a default one.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"Config.xml"});

    // For a file that does not exist yet, the mode comes from the third argument.
    ASSERT_FALSE(WriteFileAtomic(dir / "secret", "k", 0600));
    ASSERT_EQ(::stat((dir / "secret").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FsUtilWrite, FailuresAreReportedAndChangeNothing) {
    TempDir dir;
    // A missing parent folder is an error; it is not created on the way.
    EXPECT_TRUE(WriteFileAtomic(dir / "missing" / "x.ini", "v"));
    fs::create_directory(dir / "sub");
    EXPECT_TRUE(WriteFileAtomic(dir / "sub", "v")) << "a folder is not replaced";
    EXPECT_TRUE(fs::is_directory(dir / "sub"));
    if (!RunningAsRoot()) {
        WriteBytes(dir / "sub" / "keep", "old");
        ::chmod((dir / "sub").c_str(), 0500);
        // Mode 0500 forbids new entries in the folder, so the write has to fail with the old
        // content intact. The mode is put back afterwards so that the folder can be cleaned up.
        EXPECT_TRUE(WriteFileAtomic(dir / "sub" / "keep", "new"));
        ::chmod((dir / "sub").c_str(), 0700);
        EXPECT_EQ(ReadBytes(dir / "sub" / "keep"), "old");
        EXPECT_EQ(Entries(dir / "sub"), std::vector<std::string>{"keep"});
    }
}

TEST(FsUtilRead, ReadFileBoundsAndMissing) {
    TempDir dir;
    WriteBytes(dir / "f", "0123456789");
    // The limit is inclusive: ten bytes fit a limit of 10. Over the limit the result is nullopt,
    // not a shortened text.
    EXPECT_EQ(ReadFile(dir / "f", 10), "0123456789");
    EXPECT_EQ(ReadFile(dir / "f", 9), std::nullopt);
    EXPECT_EQ(ReadFile(dir / "none", 100), std::nullopt);
    EXPECT_EQ(ReadFile(dir.path(), 100), std::nullopt);
    WriteBytes(dir / "empty", "");
    // An empty file is a successful read of "", distinct from the nullopt of a failure, even with
    // a limit of 0.
    EXPECT_EQ(ReadFile(dir / "empty", 0), "");
    // A FIFO where a file should be is refused at once instead of blocking.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // A plain open for reading would wait here for a writer that never comes.
    EXPECT_EQ(ReadFile(dir / "fifo", 100), std::nullopt);
    // The copy reports is_a_directory for a FIFO too, as for anything that is not a regular file
    // it can copy.
    EXPECT_EQ(CopyNoReplace(dir / "fifo", dir / "copy"), std::errc::is_a_directory);
    EXPECT_FALSE(fs::exists(dir / "copy"));
}

TEST(FsUtilRead, ReadFileNoFollowRefusesLinks) {
    TempDir dir;
    WriteBytes(dir / "f", "plain");
    fs::create_symlink(dir / "f", dir / "link");
    // This link's target is resolved against the link's own folder, so it reaches the same file as
    // the absolute link above.
    fs::create_symlink("f", dir / "relative");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "fifo", dir / "fifolink");
    EXPECT_EQ(ReadFileNoFollow(dir / "f", 100), "plain");
    // "fifolink" combines both grounds for refusal, a link and a target that is not a regular
    // file; "none" does not exist.
    for (const char* name : {"link", "relative", "fifo", "fifolink", "none"})
        EXPECT_EQ(ReadFileNoFollow(dir / name, 100), std::nullopt) << name;
    EXPECT_EQ(ReadFileNoFollow(dir.path(), 100), std::nullopt);
    EXPECT_EQ(ReadFileNoFollow(dir / "f", 4), std::nullopt);
    EXPECT_EQ(ReadFile(dir / "link", 100), "plain") << "ReadFile itself follows links";
}

TEST(FsUtilMove, CopyAndMoveNeverReplace) {
    TempDir dir;
    WriteBytes(dir / "a.mdb", "order");
    WriteBytes(dir / "b.mdb", "other");

    EXPECT_EQ(CopyNoReplace(dir / "a.mdb", dir / "b.mdb"), std::errc::file_exists);
    EXPECT_EQ(MoveNoReplace(dir / "a.mdb", dir / "b.mdb"), std::errc::file_exists);
    // The delete step must not run when the copy was refused, or the only copy of "order" would be
    // lost; both files are read back below.
    EXPECT_EQ(CopyThenDelete(dir / "a.mdb", dir / "b.mdb"), std::errc::file_exists);
    EXPECT_EQ(ReadBytes(dir / "b.mdb"), "other");
    EXPECT_EQ(ReadBytes(dir / "a.mdb"), "order");

    ASSERT_FALSE(CopyNoReplace(dir / "a.mdb", dir / "c.mdb"));
    EXPECT_EQ(ReadBytes(dir / "c.mdb"), "order");
    EXPECT_TRUE(fs::exists(dir / "a.mdb"));

    ASSERT_FALSE(MoveNoReplace(dir / "c.mdb", dir / "d.mdb"));
    EXPECT_FALSE(fs::exists(dir / "c.mdb"));
    EXPECT_EQ(ReadBytes(dir / "d.mdb"), "order");

    fs::create_directory(dir / "next");
    ASSERT_FALSE(CopyThenDelete(dir / "d.mdb", dir / "next" / "d.mdb"));
    EXPECT_FALSE(fs::exists(dir / "d.mdb"));
    EXPECT_EQ(ReadBytes(dir / "next" / "d.mdb"), "order");

    // A missing source has its own error code, so a caller can tell it from a target that is
    // taken.
    EXPECT_EQ(CopyThenDelete(dir / "gone", dir / "x"), std::errc::no_such_file_or_directory);
    EXPECT_TRUE(CopyNoReplace(dir / "a.mdb", dir / "nofolder" / "a.mdb"));
    EXPECT_TRUE(fs::exists(dir / "a.mdb"));
    // The whole folder is compared: neither the refused copies nor the failed ones left a
    // temporary, an "x" or a "nofolder" behind.
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"a.mdb", "b.mdb", "next"}));
}

TEST(FsUtilMove, CopyThenDeleteKeepsSourceWhenTargetFolderIsReadOnly) {
    TempDir dir;
    WriteBytes(dir / "a.mdb", "order");
    // Files cannot be created in /proc even by root, so this failure is tested for every user,
    // before the permission case that root has to skip.
    EXPECT_TRUE(CopyThenDelete(dir / "a.mdb", "/proc/ostrel-a.mdb"));
    EXPECT_EQ(ReadBytes(dir / "a.mdb"), "order");
    if (RunningAsRoot())
        return;  // root ignores folder permissions
    fs::create_directory(dir / "ro");
    ::chmod((dir / "ro").c_str(), 0500);
    EXPECT_TRUE(CopyThenDelete(dir / "a.mdb", dir / "ro" / "a.mdb"));
    ::chmod((dir / "ro").c_str(), 0700);
    EXPECT_EQ(ReadBytes(dir / "a.mdb"), "order");
    // The failed copy must leave nothing in the target folder either, not even a partial file.
    EXPECT_TRUE(fs::is_empty(dir / "ro"));
}

// Every file under `root`, as paths relative to it.
std::vector<std::string> AllFiles(const fs::path& root) {
    std::vector<std::string> files;
    // The iterator does not descend into linked folders. Folders are not listed themselves, so an
    // empty one goes unnoticed, while a link to a file counts as a file.
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_directory())
            files.push_back(e.path().lexically_relative(root).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(FsUtilSweep, OnlyOurTemporariesAreRemovedFromEveryFolder) {
    struct Case {
        const char* file;
        bool ours;
    };
    // A name is ours when it is a dot, a target name that is not empty, a dot, twelve lower-case
    // hex digits and ".tmp". In the first case the target name is "order.mdb" and the digits are
    // 0123456789ab. Each false case breaks one part of that form.
    const Case cases[] = {
        {"已查重/Shop/.order.mdb.0123456789ab.tmp", true},
        {"已下载/Shop/.a.0a1b2c3d4e5f.tmp", true},
        {".Config.xml.ffffffffffff.tmp", true},
        {"已查重/Shop/order.mdb", false},
        {"已查重/Shop/.order.mdb", false},                   // a hidden file of the user
        {"已查重/Shop/order.mdb.0123456789ab.tmp", false},   // not hidden
        {"已查重/Shop/.order.mdb.0123456789AB.tmp", false},  // capital hex: not made here
        {"已查重/Shop/.x-0123456789ab.tmp", false},          // no dot before the digits
        // Twelve lower-case letters, or digits with one, are no random part of ours.
        {"已查重/Shop/.thesis.doc.autosavecopy.tmp", false},
        {"已查重/Shop/.order.mdb.0123456789ag.tmp", false},
        {"已查重/Shop/.order.mdb.0123456789a.tmp", false},  // 11 digits
        {"已查重/Shop/..0123456789ab.tmp", false},          // no target name
        {"已查重/Shop/.order.mdb.0123456789ab.tmp.keep", false},
        {"已查重/Shop/.order.mdb-journal", false},
    };
    TempDir dir;
    const fs::path root = dir / "Main";
    std::vector<std::string> kept;
    std::vector<fs::path> expectRemoved;
    for (const Case& c : cases) {
        fs::create_directories((root / c.file).parent_path());
        WriteBytes(root / c.file, "x");
        // The name test is checked alone here, the sweep as a whole further down; both must agree
        // on these regular files.
        EXPECT_EQ(IsTemporaryName((root / c.file).filename().string()), c.ours) << c.file;
        if (c.ours)
            expectRemoved.push_back(root / c.file);
        else
            kept.push_back(c.file);
    }
    // A link named like a temporary stays, and so does what it points at.
    WriteBytes(dir / "outside.tmp", "keep");
    // The name fits the form, so only a look at the entry's type can spare it.
    fs::create_symlink(dir / "outside.tmp", root / ".link.000000000000.tmp");
    kept.push_back(".link.000000000000.tmp");
    // A folder named like one is no file of ours either.
    fs::create_directories(root / ".dir.000000000000.tmp" / "in");
    WriteBytes(root / ".dir.000000000000.tmp" / "in" / "order.mdb", "x");
    kept.push_back(".dir.000000000000.tmp/in/order.mdb");

    // The sweep returns the paths it removed, in no order the test relies on, so both lists are
    // sorted before they are compared.
    std::vector<fs::path> removed = RemoveLeftoverTemporaries(root);
    std::sort(removed.begin(), removed.end());
    std::sort(expectRemoved.begin(), expectRemoved.end());
    EXPECT_EQ(removed, expectRemoved);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(AllFiles(root), kept);
    EXPECT_EQ(ReadBytes(dir / "outside.tmp"), "keep");
    // A root that does not exist is nothing to sweep, not an error.
    EXPECT_TRUE(RemoveLeftoverTemporaries(dir / "missing").empty());
}

// A copy-then-delete killed at any moment leaves the source or the copy whole
// (or both), and perhaps a temporary that the sweep removes; never a half file
// under either name.
TEST(FsUtilSweep, AKilledCopyThenDeleteLeavesWholeFilesAndOnlyTemporariesToSweep) {
    TempDir dir;
    const fs::path root = dir / "Main";
    const fs::path from = root / "已下载" / "Shop" / "order.mdb";
    const fs::path to = root / "已查重" / "Shop" / "order.mdb";
    fs::create_directories(from.parent_path());
    fs::create_directories(to.parent_path());
    // At 8 MiB the copy takes long enough for a kill to land inside it. The bytes vary with their
    // position (0 for the first, 0xBB for the second), so a cut, shifted or zero-filled file
    // differs from the original.
    std::string content(8 << 20, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 2654435761u) >> 13);

    // How long one whole move takes here: the kills are spread over it.
    WriteBytes(from, content);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_FALSE(CopyThenDelete(from, to));
    const auto whole = std::chrono::steady_clock::now() - start;
    // A target left from the timing run would make the first round fail with file_exists before
    // copying anything.
    fs::remove(to);

    constexpr int kRounds = 15;
    int leftTemporaries = 0;
    int leftBoth = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        WriteBytes(from, content);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit, so it runs no destructors; a normal return would let its
        // copy of dir clean up the folder the parent is still using.
        if (child == 0)
            ::_exit(CopyThenDelete(from, to) ? 1 : 0);
        // The delay grows with the round, from 0 in round 0 to 14/15 of the measured time in round
        // 14. A child that has already finished keeps its process id until it is waited for, so
        // the kill cannot hit another process.
        std::this_thread::sleep_for(whole * round / kRounds);
        ::kill(child, SIGKILL);
        int status = 0;
        // Waiting makes sure that the child no longer touches the files before they are examined.
        // Its status is not checked, as both a finished and a killed child are valid outcomes.
        ASSERT_EQ(::waitpid(child, &status, 0), child);

        // Sweeping comes first, so that the listing below can demand nothing but whole files.
        const std::vector<fs::path> removed = RemoveLeftoverTemporaries(root);
        leftTemporaries += removed.empty() ? 0 : 1;
        std::vector<std::string> expected;
        for (const fs::path& p : {from, to}) {
            if (fs::exists(p)) {
                // The comparison is made outside the macro's operands, so a failure prints a bool
                // and not 8 MiB of bytes.
                EXPECT_EQ(ReadBytes(p) == content, true) << p;
                expected.push_back(p.lexically_relative(root).string());
            }
        }
        ASSERT_FALSE(expected.empty()) << "the order is gone";
        // Both names exist when the kill falls after the copy is in place but before the source is
        // deleted.
        leftBoth += expected.size() == 2 ? 1 : 0;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(AllFiles(root), expected);
        // The next round needs a free target; the source is written anew at its start.
        fs::remove(to);
    }
    // Where the kills land depends on the machine's timing, so these counts are printed and not
    // asserted.
    std::cout << "kills leaving a temporary: " << leftTemporaries << ", both files: " << leftBoth
              << " of " << kRounds << "\n";
}

// Matching ignores case and follows the old Windows rules for dots: "*.*" takes names without a
// dot, "*." takes only those, and "abc.*" takes "abc" itself. "?" stands for exactly one
// character, so "a?c.iso" does not match "ac.iso". A star may have to stretch further on a second
// try, as "*a*b" does over "xxaxxb".
TEST(FsUtilMask, WindowsMasks) {
    struct Case {
        const char* mask;
        const char* name;
        bool match;
    } cases[] = {
        {"*.*", "README", true},      {"*.*", "a.b.c", true},         {"*", "x", true},
        {"*.mdb", "Order.MDB", true}, {"*.mdb", "order.mdbx", false}, {"*.mdb", "mdb", false},
        {"a?c.iso", "abc.ISO", true}, {"a?c.iso", "ac.iso", false},   {"*.", "README", true},
        {"*.", "a.txt", false},       {"abc.*", "abc", true},         {"abc.*", "abcd", false},
        {"*a*b", "xxaxxb", true},     {"*a*b", "xxaxxbc", false},     {"", "a", false},
        {"??", "ab", true},           {"??", "abc", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MatchMask(c.mask, c.name), c.match) << c.mask << " vs " << c.name;
    }
}

TEST(FsUtilList, SortedFilteredAndNeverFollowingFolderLinks) {
    TempDir dir;
    for (const char* f : {"b.mdb", "A.mdb", "c.txt", "NOEXT"})
        WriteBytes(dir / f, "x");
    fs::create_directory(dir / "Zed");
    fs::create_directory(dir / "alpha.d");
    // The link has no dot in its name, so it would pass the "*." mask below as well as "*.*"; it
    // is absent because of its type, not its name.
    fs::create_directory_symlink(dir / "Zed", dir / "linkdir");
    fs::create_symlink(dir / "c.txt", dir / "linkfile.txt");

    // Sorting ignores case: by byte value "NOEXT" would come before "b.mdb". A link to a file is
    // listed as a file.
    EXPECT_EQ(ListDir(dir.path(), "*.*", EntryKind::Files),
              (std::vector<std::string>{"A.mdb", "b.mdb", "c.txt", "linkfile.txt", "NOEXT"}));
    EXPECT_EQ(ListDir(dir.path(), "*.MDB", EntryKind::Files),
              (std::vector<std::string>{"A.mdb", "b.mdb"}));
    EXPECT_EQ(ListDir(dir.path(), "*.*", EntryKind::Folders),
              (std::vector<std::string>{"alpha.d", "Zed"}));
    // "alpha.d" drops out because its name has a dot; masks apply to folders as they do to files.
    EXPECT_EQ(ListDir(dir.path(), "*.", EntryKind::All),
              (std::vector<std::string>{"NOEXT", "Zed"}));
    EXPECT_TRUE(ListDir(dir / "missing", "*.*", EntryKind::All).empty());
}

TEST(FsUtilNames, SafeNames) {
    // Dots are allowed at the start and in the middle; only a name that ends in one is refused, as
    // the list below shows.
    for (const char* ok : {"Order 1.mdb", "新华书店", "a..b", ".hidden", "x-y_z(1)"}) {
        EXPECT_TRUE(IsSafeName(ok)) << ok;
    }
    // Besides path separators and the two dot names, this covers characters Windows reserves,
    // control characters, and a trailing dot or space.
    for (const char* bad :
         {"", ".", "..", "a/b", "a\\b", "../x", "a:b", "a*b", "a?b", "a\"b", "a<b", "a>b", "a|b",
          "tab\t", "nl\nx", "del\x7f", "trailing.", "trailing "}) {
        EXPECT_FALSE(IsSafeName(bad)) << bad;
    }
    // The length is given because a plain C string would end at the NUL and test only "a".
    EXPECT_FALSE(IsSafeName(std::string_view("a\0b", 3)));
    // One component holds at most 255 bytes, however the text is written.
    EXPECT_TRUE(IsSafeName(std::string(255, 'a')));
    EXPECT_FALSE(IsSafeName(std::string(256, 'a')));
}

TEST(FsUtilNames, PathsStayUnderTheirRoot) {
    TempDir dir;
    const fs::path root = dir / "Main";
    fs::create_directories(root / "cat");
    fs::create_directory(dir / "Bin");
    // This link sits inside the root but leads to a sibling folder, which the text of a path
    // through it does not reveal.
    fs::create_directory_symlink(dir / "Bin", root / "escape");

    EXPECT_TRUE(IsUnder(root, root));
    // The path need not exist: "new" and the file under it are not there, as when a target is
    // checked before it is created.
    EXPECT_TRUE(IsUnder(root, root / "cat" / "new" / "x.mdb"));
    EXPECT_TRUE(IsUnder(root / "", root / "cat"));
    EXPECT_TRUE(IsUnder(root, root / "cat" / ".." / "cat"));
    EXPECT_FALSE(IsUnder(root, root / ".."));
    // The path begins with the root's text, yet its two ".." steps lead from "cat" out to the
    // root's parent.
    EXPECT_FALSE(IsUnder(root, root / "cat" / ".." / ".." / "Bin"));
    // "MainX" starts with the letters of "Main" but is another folder, so a comparison of bare
    // string prefixes would be wrong.
    EXPECT_FALSE(IsUnder(root, dir / "MainX"));
    // Links are resolved before the comparison; this path really lies in "Bin".
    EXPECT_FALSE(IsUnder(root, root / "escape" / "Config.xml"));
}

}  // namespace
