/*
 * Drives TDossier against real folders: a root and a list of parts, or a date, make up a path, and
 * the object creates, lists and deletes folders under that root. The root has to be set before
 * parts are added. A refused name or a failed EnsureFolder leaves an error that blocks later calls
 * until ClearParts or a new SetRoot. Several tests place files outside the root and make sure that
 * neither odd names nor links reach them.
 */
#include "client/workbench/settings/dossier.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/codepage.h"
#include "platform/tests/temp_dir.h"

namespace fs = std::filesystem;
namespace cp = platform::codepage;
using drovi::TDossier;
using platform::testing::TempDir;
using platform::testing::WriteBytes;

namespace {

std::u16string U(const fs::path& p) {
    return cp::FromUtf8(p.string());
}

TEST(Dossier, NothingHappensBeforeARoot) {
    TempDir dir;
    TDossier d;
    EXPECT_TRUE(d.HasError());
    EXPECT_EQ(d.ErrorText(), u"No Root.");
    d.AddPart(u"已下载");
    d.EnsureFolder();
    d.ClearParts();  // does not clear a missing root
    EXPECT_TRUE(d.HasError());
    EXPECT_EQ(d.GetPath(), u"");
    EXPECT_EQ(d.GetFilesText(), u"");
    EXPECT_EQ(d.GetFoldersText(), u"");
    // An empty root is an error of its own, with a different text from a root that was never set.
    d.SetRoot(u"");
    EXPECT_EQ(d.ErrorText(), u"Root is null.");
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Dossier, CustomLayoutListsOrderFilesSortedByMask) {
    TempDir dir;
    const fs::path root = dir / "Main";
    TDossier d;
    // The mode has to be set, since a new TDossier uses the dated layout.
    d.SetMode(TDossier::kCustom);
    d.SetRoot(U(root));
    EXPECT_FALSE(d.HasError());
    EXPECT_EQ(d.GetPath(), U(root) + u"/");
    d.ClearParts();
    d.AddPart(u"已查重");
    d.EnsureFolder();
    d.AddPart(u"新华书店");
    d.EnsureFolder();
    EXPECT_EQ(d.GetPath(), U(root) + u"/已查重/新华书店/");
    EXPECT_EQ(d.CustomPath(), u"已查重/新华书店/");
    EXPECT_EQ(d.LastPart(), u"新华书店");
    ASSERT_TRUE(fs::is_directory(root / "已查重" / "新华书店"));

    const fs::path folder = root / "已查重" / "新华书店";
    for (const char* f : {"b.mdb", "A.MDB", "c.txt", "noext", "a.mdb.bak"})
        WriteBytes(folder / f, "");
    // A folder whose name matches the mask must stay out of the file list; sub.mdb shows up only
    // among the folders.
    fs::create_directory(folder / "sub.mdb");
    fs::create_directory(folder / "Old");
    d.SetExtension(u"mdb");
    // The mask ignores case, so mdb finds A.MDB, and it applies to the end of the name, so
    // a.mdb.bak is left out. The last name also ends in CR LF.
    EXPECT_EQ(d.GetFilesText(), u"A.MDB\r\nb.mdb\r\n");
    d.SetExtension(u"");
    EXPECT_EQ(d.ExtMask(), u"*");
    EXPECT_EQ(d.GetFilesText(), u"A.MDB\r\na.mdb.bak\r\nb.mdb\r\nc.txt\r\nnoext\r\n");
    EXPECT_EQ(d.GetFoldersText(), u"Old\r\nsub.mdb\r\n");

    std::vector<std::u16string> list;
    // Here *.* also takes names without a dot: noext brings the count to 5.
    TDossier::ListFiles(list, U(folder) + u"/*.*");
    EXPECT_EQ(list.size(), 5u);
    // A missing folder empties the list instead of leaving the five names of the previous call.
    TDossier::ListFiles(list, U(root / "missing") + u"/*.*");
    EXPECT_TRUE(list.empty());
    // The last segment is cut off like a mask, so this lists the root itself.
    TDossier::ListFolders(list, U(root) + u"/whatever");
    EXPECT_EQ(list, std::vector<std::u16string>{u"已查重"});

    // Replaces the parts added so far. Backslashes separate as slashes do, and the trailing one
    // adds no empty part.
    d.SetCustomPath(u"已下载\\p1\\");
    EXPECT_EQ(d.Parts(), (std::vector<std::u16string>{u"已下载", u"p1"}));
    EXPECT_EQ(d.GetPath(), U(root) + u"/已下载/p1/");
}

TEST(Dossier, NamesThatLeaveTheRootAreRefusedUntilClearParts) {
    TempDir dir;
    const fs::path root = dir / "Main";
    fs::create_directories(root);
    fs::create_directory(dir / "Bin");
    WriteBytes(dir / "Bin" / "Config.xml", "keep");
    const std::u16string_view invalid = u"Invalid folder name.";
    const std::u16string_view cannot = u"Can not create the directory.";
    // Two groups with different texts: empty names, dots, a trailing dot and separators are
    // invalid names, while control characters and ? : | are reported as a folder that cannot be
    // created, already by AddPart.
    const struct {
        const char16_t* name;
        std::u16string_view error;
    } bad[] = {
        {u"..", invalid}, {u".", invalid},      {u"a/b", invalid}, {u"a\\b", invalid},
        {u"", invalid},   {u"trail.", invalid}, {u"x\ny", cannot}, {u"q?", cannot},
        {u"c:d", cannot}, {u"a|b", cannot},
    };
    for (const auto& [name, error] : bad) {
        TDossier d;
        d.SetMode(TDossier::kCustom);
        d.SetRoot(U(root));
        d.AddPart(name);
        EXPECT_TRUE(d.HasError()) << cp::ToUtf8(name);
        EXPECT_EQ(d.ErrorText(), error) << cp::ToUtf8(name);
        // While the error stands the path is empty rather than the root, so a caller that ignores
        // the error does not end up working in the root.
        EXPECT_EQ(d.GetPath(), u"");
        d.EnsureFolder();
        EXPECT_EQ(d.GetFoldersText(), u"");
        // With a valid root ClearParts drops the error; without a root, as in the first test, the
        // error stays.
        d.ClearParts();
        EXPECT_FALSE(d.HasError());
        EXPECT_EQ(d.GetPath(), U(root) + u"/");
    }
    TDossier d;
    d.SetRoot(U(root));
    d.SetCustomPath(u"../Bin");
    EXPECT_TRUE(d.HasError());
    // Setting the same root again also clears the error, so the deletes below run with none
    // pending.
    d.SetRoot(U(root));
    d.DeleteFolder(u"../Bin");
    d.DeleteFolder(u"..");
    EXPECT_TRUE(fs::exists(dir / "Bin" / "Config.xml"));

    // A category that is a link out of the root is not followed.
    fs::create_directory_symlink(dir / "Bin", root / "escape");
    d.SetMode(TDossier::kCustom);
    d.AddPart(u"escape");
    EXPECT_EQ(d.GetFilesText(), u"");
    d.DeleteFolder(u"escape");
    EXPECT_TRUE(fs::exists(dir / "Bin" / "Config.xml"));
    // Nor is a link among the parts of a deeper folder.
    fs::create_directory(dir / "Bin" / "p");
    WriteBytes(dir / "Bin" / "p" / "order.mdb", "keep");
    d.DeleteFolder(u"escape/p");
    EXPECT_TRUE(fs::exists(dir / "Bin" / "p" / "order.mdb"));
    // The refused deletes leave no error behind, unlike a refused part.
    EXPECT_FALSE(d.HasError());
}

TEST(Dossier, FailedEnsureFolderIsStickyUntilClearedOrNewRoot) {
    TempDir dir;
    WriteBytes(dir / "file", "");
    TDossier d;
    d.SetMode(TDossier::kCustom);
    d.SetRoot(U(dir / "file"));  // a file where the root folder should be
    d.AddPart(u"cat");
    d.EnsureFolder();
    EXPECT_TRUE(d.HasError());
    EXPECT_EQ(d.ErrorText(), u"Can not create the directory.");
    d.AddPart(u"other");
    // While an error stands AddPart changes nothing, so only the part from before the failure is
    // listed.
    EXPECT_EQ(d.Parts(), std::vector<std::u16string>{u"cat"});
    EXPECT_EQ(d.GetFilesText(), u"");
    d.SetRoot(U(dir / "Main"));
    d.AddPart(u"cat");
    d.EnsureFolder();
    EXPECT_FALSE(d.HasError());
    EXPECT_TRUE(fs::is_directory(dir / "Main" / "cat"));
}

TEST(Dossier, DeleteFolderRemovesFilesButNeverFollowsLinks) {
    TempDir dir;
    const fs::path root = dir / "Main";
    const fs::path provider = root / "已下载" / "p1";
    fs::create_directories(provider / "keep");
    WriteBytes(provider / "a.mdb", "x");
    WriteBytes(dir / "outside.txt", "precious");
    fs::create_symlink(dir / "outside.txt", provider / "link.txt");
    fs::create_directory_symlink(dir.path(), provider / "linkdir");
    TDossier d;
    d.SetRoot(U(root));
    d.DeleteFolder(u"已下载\\p1");
    EXPECT_FALSE(fs::exists(provider / "a.mdb"));
    // symlink_status looks at the link itself; a plain exists follows it and would miss a link
    // left behind with its target gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(provider / "link.txt")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(provider / "linkdir")));
    EXPECT_TRUE(fs::is_directory(provider / "keep")) << "a subfolder keeps the folder";
    EXPECT_EQ(platform::testing::ReadBytes(dir / "outside.txt"), "precious");
    EXPECT_FALSE(d.HasError());

    // Deleting is not recursive: the folder goes only once no subfolder is left in it, and its
    // parent stays even when that becomes empty.
    fs::remove(provider / "keep");
    d.DeleteFolder(u"已下载/p1");
    EXPECT_FALSE(fs::exists(provider));
    EXPECT_TRUE(fs::is_directory(root / "已下载"));
    d.DeleteFolder(u"已下载/none");  // nothing there, nothing reported
    EXPECT_FALSE(d.HasError());
}

TEST(Dossier, DatedLayout) {
    TempDir dir;
    TDossier d;
    d.SetDate(std::chrono::year(2008) / 8 / 5);
    EXPECT_EQ(d.YearText(), u"Y2008");
    EXPECT_EQ(d.MonthText(), u"M08");
    EXPECT_EQ(d.DayText(), u"D05");
    // The trailing slash is dropped from the root, and the date set before the root is kept.
    d.SetRoot(U(dir / "Main") + u"/");
    EXPECT_EQ(d.Root(), U(dir / "Main"));
    EXPECT_EQ(d.Mode(), TDossier::kDated);
    // The dated path has no slash at its end, unlike the custom one.
    EXPECT_EQ(d.GetPath(), U(dir / "Main") + u"/Y2008/M08/D05");
    d.EnsureFolder();
    EXPECT_TRUE(fs::is_directory(dir / "Main" / "Y2008" / "M08" / "D05"));
    d.SetDate(std::chrono::year(2010) / 12 / 31);
    EXPECT_EQ(d.GetPath(), U(dir / "Main") + u"/Y2010/M12/D31");
}

}  // namespace
