// File-type association as the desktop sees it: the registry keys, the MIME
// package, the desktop entry and the user's default, in temporary homes.
#include "marc/fileassoc.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/com/registry.h"
#include "platform/fsutil.h"
#include "platform/tests/temp_dir.h"

namespace ravelt {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

// Holds a user's own choice of program for .ostrelt. The tests store a bare program name in its
// Application value, so "Hollin" there has to be matched with the last part of /opt/ostrel/Hollin.
const std::u16string kChoice =
    u"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\."
    u"ostrelt";

// Google Test builds a new fixture for each test, with its own TempDir and CFileAssoc. The members
// are constructed before SetUp runs, so assoc_ exists before the environment points at the
// temporary homes; the calls in the test bodies come after.
class FileAssoc : public ::testing::Test {
protected:
    // Environment variables carry the homes because child processes inherit them: the shell tools
    // started later then look in the same folders as the code under test. The last argument, 1,
    // replaces a value already set by the session or an earlier test.
    void SetUp() override {
        for (const char* d : {"data", "config", "system"})
            fs::create_directories(root_ / d);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        ::setenv("OSTREL_SYSTEM_DIR", (root_ / "system").c_str(), 1);
        // The desktop offers only programs that exist.
        for (const char* name : {"Hollin", "Viewer"}) {
            const fs::path program = root_ / "bin" / name;
            fs::create_directories(program.parent_path());
            platform::testing::WriteBytes(program, "#!/bin/sh\n");
            // Replaces the file's mode with read, write and execute for the owner, since a plain
            // written file would not count as a program.
            fs::permissions(program, fs::perms::owner_all);
        }
    }
    // Widens the path byte by byte, one UTF-16 unit for each, which gives the right text as long
    // as the path is ASCII.
    std::u16string Program(const std::string& name) const {
        const std::string path = (root_ / "bin" / name).string();
        return std::u16string(path.begin(), path.end());
    }
    // Returns what the command prints on standard output. The exit status is dropped, and a pipe
    // that can't be opened gives an empty string, so a failing tool shows up as a failed
    // comparison in the test.
    std::string Shell(const std::string& command) const {
        std::string out;
        FILE* p = ::popen(command.c_str(), "r");
        char buf[512];
        size_t n;
        while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        if (p)
            ::pclose(p);
        // Tools end their output with a newline; taking it off lets callers compare the result
        // with a plain name.
        while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
            out.pop_back();
        return out;
    }
    // A file that gives no value reads as "". A search for text that must be absent would then
    // pass as well, so the tests pair it with a search for text that must be present in the same
    // file.
    std::string Read(const fs::path& p) const {
        return platform::fsutil::ReadFile(p, 1 << 20).value_or("");
    }
    // The desktop as a file manager sees it: our homes before the system's
    // MIME database, asked through gio.
    std::string Gio(const std::string& arguments) const {
        // GIO_USE_VFS=local keeps gio on its built-in local file access. XDG_DATA_DIRS is set for
        // this command only, while the data and config homes are inherited from SetUp. Error
        // messages are dropped, so they can't mix with the answer.
        return Shell("GIO_USE_VFS=local XDG_DATA_DIRS=/usr/local/share:/usr/share gio " +
                     arguments + " 2>/dev/null");
    }
    // The type a file manager gives a file of that name holding a MARC record.
    std::string TypeOf(const std::string& name) const {
        const fs::path file = root_ / "files" / name;
        fs::create_directories(file.parent_path());
        // A supplier's record in GBK: not text to the sniffer, so only the
        // name can type it.
        platform::testing::WriteBytes(file, "00052nam  2200037   450 \x1e\xd6\xd0\xce\xc4\x1e\x1d");
        // The path stands in single quotes for the shell, so neither it nor the name passed in may
        // contain one.
        const std::string out = Gio("info -a standard::content-type '" + file.string() + "'");
        const std::string label = "standard::content-type: ";
        const size_t at = out.find(label);
        // The type is the last thing gio prints for this one attribute, so the rest of the trimmed
        // output is the answer. Without the label the whole output is returned, which puts it into
        // the failure message.
        return at == std::string::npos ? out : out.substr(at + label.size());
    }
    // The application a file manager opens a MIME type with.
    std::string DefaultFor(const std::string& mime) const {
        const std::string out = Gio("mime '" + mime + "'");
        const size_t line = out.find("Default application");
        // The search for the colon starts at the "Default application" line, so earlier text can't
        // match. If that line is absent, the start is npos and this search fails too.
        const size_t colon = out.find(": ", line);
        if (line == std::string::npos || colon == std::string::npos)
            return out;
        // Skips the colon and blank and stops before the newline. If Shell has trimmed the only
        // newline, find gives npos, the count becomes huge and substr cuts it at the end of the
        // text.
        return out.substr(colon + 2, out.find('\n', colon) - colon - 2);
    }

    platform::testing::TempDir temp_;
    // Refers to the path inside temp_, so temp_ must be declared first: members are initialised in
    // order of declaration.
    const fs::path& root_ = temp_.path();
    CFileAssoc assoc_;
};

// SetUp makes no program at /opt/ostrel/Hollin, so this test looks at the registry, the written
// files and xdg-mime and leaves the gio helpers alone.
TEST_F(FileAssoc, CreateMakesTheProgramTheOpenerTheDesktopKnows) {
    assoc_.CreateTypeAssociation(u".ostrelt", u"Ostrel.Order", u"/opt/ostrel/Hollin");
    EXPECT_EQ(assoc_.QueryTypeAssociation(u".ostrelt", u"Ostrel.Order", u"/opt/ostrel/Hollin"), 1);
    EXPECT_EQ(assoc_.QueryTypeAssociation(u".OSTRELT", u"ostrel.order", u"/OPT/ostrel/Hollin"), 1)
        << "names compared without case";
    EXPECT_EQ(assoc_.QueryTypeAssociation(u".ostrelt", u"Ostrel.Order", u"/usr/bin/other"), 0);
    // Path and argument are each quoted, so a blank in either doesn't split it.
    EXPECT_EQ(reg::GetValue(u"HKEY_CLASSES_ROOT\\Ostrel.Order\\shell\\Open\\Command"),
              u"\"/opt/ostrel/Hollin\" \"%1\"");

    // The file name shows how the id is formed: "Ostrel.Order" is put in lower case, its dot
    // becomes a hyphen, and "ostrel-" goes in front.
    const std::string desktop =
        Read(root_ / "data" / "applications" / "ostrel-ostrel-order.desktop");
    EXPECT_NE(desktop.find("Exec=\"/opt/ostrel/Hollin\" %f\n"), std::string::npos) << desktop;
    EXPECT_NE(desktop.find("MimeType=application/x-ostrel-ostrel-order;\n"), std::string::npos);
    const std::string package =
        Read(root_ / "data" / "mime" / "packages" / "ostrel-ostrel-order.xml");
    // The search stops after the pattern, so further attributes may follow in the glob element.
    EXPECT_NE(package.find("<glob pattern=\"*.ostrelt\""), std::string::npos) << package;

    // The desktop's own tools agree.
    const std::string env = "XDG_DATA_HOME='" + (root_ / "data").string() + "' XDG_CONFIG_HOME='" +
                            (root_ / "config").string() + "' XDG_DATA_DIRS='" +
                            (root_ / "data").string() + "' ";
    // With XDG_DATA_DIRS also set to the temporary data home, an entry installed on the machine
    // can't supply this answer.
    EXPECT_EQ(Shell(env + "xdg-mime query default application/x-ostrel-ostrel-order 2>/dev/null"),
              "ostrel-ostrel-order.desktop");
    // The MIME database was brought up to date with the extension's glob.
    EXPECT_NE(Read(root_ / "data" / "mime" / "globs2")
                  .find("application/x-ostrel-ostrel-order:*.ostrelt"),
              std::string::npos);
}

TEST_F(FileAssoc, AUserChoiceNamingTheProgramCountsAndIsRemovedWhenTheExtensionIsAnothers) {
    // The empty value name stands for the key's default value, which holds the type of the
    // extension. It names another type here, so the 1 below can come only from the user's choice.
    reg::SetValue(u"HKEY_CLASSES_ROOT\\.ostrelt", {}, u"Other.Type");
    reg::SetValue(kChoice, u"Application", u"Hollin");
    EXPECT_EQ(assoc_.QueryTypeAssociation(u".ostrelt", u"Ostrel.Order", u"/opt/ostrel/Hollin"), 1);

    assoc_.DeleteTypeAssociation(u".ostrelt", u"Ostrel.Order", u"/opt/ostrel/Hollin");
    EXPECT_EQ(reg::GetValue(kChoice, u"Application"), std::nullopt);
    EXPECT_EQ(reg::GetValue(u"HKEY_CLASSES_ROOT\\.ostrelt"), u"Other.Type")
        << "another's key stays";
    EXPECT_EQ(assoc_.QueryTypeAssociation(u".ostrelt", u"Ostrel.Order", u"/opt/ostrel/Hollin"), 0);

    // A choice naming another program is not ours to remove.
    reg::SetValue(kChoice, u"Application", u"Viewer");
    assoc_.DeleteTypeAssociation(u".ostrelt", u"Ostrel.Order", u"/opt/ostrel/Hollin");
    EXPECT_EQ(reg::GetValue(kChoice, u"Application"), u"Viewer");
}

TEST_F(FileAssoc, DeleteTakesBackOnlyItsOwnExtension) {
    assoc_.CreateTypeAssociation(u".ostrelt", u"Ostrel.Order", u"/opt/ostrel/Hollin");
    assoc_.CreateTypeAssociation(u".ostrelu", u"Ostrel.Order", u"/opt/ostrel/Hollin");
    reg::SetValue(u"HKEY_CLASSES_ROOT\\.other", {}, u"Other.Type");

    // The .other key names Other.Type, so a delete on behalf of Ostrel.Order must leave it alone.
    assoc_.DeleteTypeAssociation(u".other", u"Ostrel.Order", u"/opt/ostrel/Hollin");
    EXPECT_EQ(reg::GetValue(u"HKEY_CLASSES_ROOT\\.other"), u"Other.Type");

    assoc_.DeleteTypeAssociation(u".ostrelt", u"Ostrel.Order", u"/opt/ostrel/Hollin");
    EXPECT_FALSE(reg::GetValue(u"HKEY_CLASSES_ROOT\\.ostrelt"));
    EXPECT_EQ(assoc_.QueryTypeAssociation(u".ostrelt", u"Ostrel.Order", u"/opt/ostrel/Hollin"), 0);
    EXPECT_EQ(assoc_.QueryTypeAssociation(u".ostrelu", u"Ostrel.Order", u"/opt/ostrel/Hollin"), 1);
    // Both extensions share one package file, so the delete has to rewrite it with .ostrelu alone,
    // not remove it.
    const std::string package =
        Read(root_ / "data" / "mime" / "packages" / "ostrel-ostrel-order.xml");
    EXPECT_EQ(package.find("*.ostrelt"), std::string::npos);
    EXPECT_NE(package.find("*.ostrelu"), std::string::npos);
    // The type's own key and desktop entry stay.
    EXPECT_TRUE(reg::GetValue(u"HKEY_CLASSES_ROOT\\Ostrel.Order\\shell\\Open\\Command"));
    EXPECT_TRUE(fs::exists(root_ / "data" / "applications" / "ostrel-ostrel-order.desktop"));
}

TEST_F(FileAssoc, OurGlobsWinOverTheSystemsForTheClaimedExtensionInEitherCase) {
    const std::u16string hollin = Program("Hollin");
    // An assertion, not an expectation: if the system had no claim on .iso, there would be nothing
    // to win over and the later checks would prove little.
    ASSERT_EQ(TypeOf("before.iso"), "application/x-cd-image") << "the system claims .iso";
    assoc_.CreateTypeAssociation(u".iso", u"Marc.Record", hollin.c_str());
    // ".c" has case-sensitive globs of the system's (*.c and *.C).
    assoc_.CreateTypeAssociation(u".c", u"Marc.Record", hollin.c_str());
    const std::string mime = CFileAssoc::MimeTypeOf(u"Marc.Record");
    // REC.C is the hard case: the system's *.C matches it exactly, so a claim on .c that covered
    // lower case alone would lose it.
    for (const char* name : {"rec.iso", "REC.ISO", "Rec.Iso", "rec.c", "REC.C"})
        EXPECT_EQ(TypeOf(name), mime) << name;
    EXPECT_EQ(DefaultFor(mime), CFileAssoc::DesktopIdOf(u"Marc.Record") + ".desktop");

    // Given back, the extensions are the system's again.
    assoc_.DeleteTypeAssociation(u".iso", u"Marc.Record", hollin.c_str());
    EXPECT_EQ(TypeOf("REC.ISO"), "application/x-cd-image");
}

TEST_F(FileAssoc, TypeNamesBecomeDistinctStableIds) {
    const std::u16string hollin = Program("Hollin");
    const std::u16string viewer = Program("Viewer");
    // The last four names differ in their separator: dot, hyphen, blank and underscore. Turning
    // each of these into a hyphen would give one id for all four, and the set would hold three
    // ids, not six.
    const std::u16string names[] = {u"马克文件",     u"书目文件",     u"Ostrel.Order",
                                    u"Ostrel-Order", u"Ostrel Order", u"ostrel_order"};
    std::set<std::string> ids;
    for (const std::u16string& name : names) {
        const std::string id = CFileAssoc::DesktopIdOf(name);
        EXPECT_EQ(CFileAssoc::MimeTypeOf(name), "application/x-" + id);
        EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos)
            << id;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), std::size(names));
    // Stable across runs and builds: the id is a function of the name alone,
    // and the name's letter case does not matter (nor does it to the registry).
    EXPECT_EQ(CFileAssoc::DesktopIdOf(u"马克文件"), "ostrel-_9a6c_514b_6587_4ef6");
    EXPECT_EQ(CFileAssoc::DesktopIdOf(u"OSTREL.order"), "ostrel-ostrel-order");
    // A long name still makes a file name the system can hold.
    const std::string longId = CFileAssoc::DesktopIdOf(std::u16string(127, u'书'));
    EXPECT_LE(longId.size() + std::string(".desktop").size(), 255u);
    // The two names differ in their last character alone, so simply cutting off the tail would
    // give both the same id.
    EXPECT_NE(longId, CFileAssoc::DesktopIdOf(std::u16string(126, u'书') + u"马"));

    // Two such types live side by side on the desktop.
    assoc_.CreateTypeAssociation(u".mrc", u"马克文件", hollin.c_str());
    assoc_.CreateTypeAssociation(u".bib", u"书目文件", viewer.c_str());
    EXPECT_EQ(TypeOf("rec.mrc"), CFileAssoc::MimeTypeOf(u"马克文件"));
    EXPECT_EQ(TypeOf("rec.bib"), CFileAssoc::MimeTypeOf(u"书目文件"));
    EXPECT_EQ(DefaultFor(CFileAssoc::MimeTypeOf(u"马克文件")),
              CFileAssoc::DesktopIdOf(u"马克文件") + ".desktop");
    EXPECT_EQ(DefaultFor(CFileAssoc::MimeTypeOf(u"书目文件")),
              CFileAssoc::DesktopIdOf(u"书目文件") + ".desktop");
    const std::string entry =
        Read(root_ / "data" / "applications" / (CFileAssoc::DesktopIdOf(u"书目文件") + ".desktop"));
    // The entry shows the user the name as it was given, not the id made from it.
    EXPECT_NE(entry.find("Name=书目文件\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Exec=\"" + (root_ / "bin" / "Viewer").string() + "\" %f\n"),
              std::string::npos)
        << entry;
}

TEST_F(FileAssoc, AnExtensionMovedToAnotherTypeLeavesTheFirst) {
    const std::u16string hollin = Program("Hollin");
    assoc_.CreateTypeAssociation(u".ostrelt", u"Alpha", hollin.c_str());
    assoc_.CreateTypeAssociation(u".ostrelu", u"Alpha", hollin.c_str());
    // Upper case names the same extension, so this call moves .ostrelt from Alpha to Zeta without
    // a delete in between. Create itself has to take the glob out of Alpha's package, or both
    // types would claim the file.
    assoc_.CreateTypeAssociation(u".OSTRELT", u"Zeta", hollin.c_str());
    EXPECT_EQ(TypeOf("rec.ostrelt"), CFileAssoc::MimeTypeOf(u"Zeta"));
    EXPECT_EQ(TypeOf("rec.ostrelu"), CFileAssoc::MimeTypeOf(u"Alpha")) << "the other stays";
    const std::string alpha = Read(root_ / "data" / "mime" / "packages" / "ostrel-alpha.xml");
    EXPECT_EQ(alpha.find("ostrelt"), std::string::npos) << alpha;
    EXPECT_NE(alpha.find("ostrelu"), std::string::npos) << alpha;

    // A type left without extensions has no package.
    assoc_.CreateTypeAssociation(u".ostrelu", u"Zeta", hollin.c_str());
    EXPECT_FALSE(fs::exists(root_ / "data" / "mime" / "packages" / "ostrel-alpha.xml"));
    EXPECT_EQ(TypeOf("rec.ostrelu"), CFileAssoc::MimeTypeOf(u"Zeta"));
}

TEST_F(FileAssoc, CreateClearsTheUsersEarlierChoiceForTheExtension) {
    const std::u16string hollin = Program("Hollin");
    const std::u16string viewer = Program("Viewer");
    reg::SetValue(u"HKEY_CLASSES_ROOT\\.ostrelt", {}, u"Other.Type");
    reg::SetValue(kChoice, u"Application", u"Viewer");
    // No command was registered for Other.Type, so the choice is what makes this 1.
    EXPECT_EQ(assoc_.QueryTypeAssociation(u".ostrelt", u"Other.Type", viewer.c_str()), 1);
    // On the desktop the user had taken our program off the type's list.
    const std::string mime = CFileAssoc::MimeTypeOf(u"Ostrel.Order");
    const std::string desktopId = CFileAssoc::DesktopIdOf(u"Ostrel.Order") + ".desktop";
    // The list names two programs, so the test can tell removing our id from dropping the whole
    // line.
    platform::testing::WriteBytes(
        root_ / "config" / "mimeapps.list",
        "[Removed Associations]\n" + mime + "=viewer.desktop;" + desktopId + ";\n");

    assoc_.CreateTypeAssociation(u".ostrelt", u"Ostrel.Order", hollin.c_str());
    EXPECT_EQ(reg::GetValue(kChoice, u"Application"), std::nullopt);
    // Both grounds for the old answer are gone: the choice is cleared and the extension's key now
    // names Ostrel.Order.
    EXPECT_EQ(assoc_.QueryTypeAssociation(u".ostrelt", u"Other.Type", viewer.c_str()), 0);
    EXPECT_EQ(assoc_.QueryTypeAssociation(u".ostrelt", u"Ostrel.Order", hollin.c_str()), 1);
    EXPECT_EQ(TypeOf("rec.ostrelt"), mime);
    EXPECT_EQ(DefaultFor(mime), desktopId);
    const std::string list = Read(root_ / "config" / "mimeapps.list");
    // Looks for the id with its semicolon, the form it had in the removed list. A line that ends
    // in the bare id doesn't match.
    EXPECT_EQ(list.find(desktopId + ";"), std::string::npos) << list;
    EXPECT_NE(list.find("viewer.desktop;"), std::string::npos)
        << "the rest of the user's list stays";
}

}  // namespace
}  // namespace ravelt
