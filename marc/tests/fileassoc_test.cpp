// File-type association as the desktop sees it: the registry keys, the MIME
// package, the desktop entry and the user's default, in temporary homes.
#include "marc/fileassoc.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/com/registry.h"
#include "platform/fsutil.h"
#include "platform/tests/temp_dir.h"

namespace ravelt {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

const std::u16string kChoice =
    u"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\."
    u"ostrelt";

class FileAssoc : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* d : {"data", "config", "system"})
            fs::create_directories(root_ / d);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        ::setenv("OSTREL_SYSTEM_DIR", (root_ / "system").c_str(), 1);
    }
    std::string Shell(const std::string& command) const {
        std::string out;
        FILE* p = ::popen(command.c_str(), "r");
        char buf[512];
        size_t n;
        while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        if (p)
            ::pclose(p);
        while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
            out.pop_back();
        return out;
    }
    std::string Read(const fs::path& p) const {
        return platform::fsutil::ReadFile(p, 1 << 20).value_or("");
    }

    platform::testing::TempDir temp_;
    const fs::path& root_ = temp_.path();
    CFileAssoc assoc_;
};

TEST_F(FileAssoc, CreateMakesTheProgramTheOpenerTheDesktopKnows) {
    assoc_.CreateTypeAssociation(u".ostrelt", u"Ostrel.Order", u"/opt/ostrel/Hollin");
    EXPECT_EQ(assoc_.QueryTypeAssociation(u".ostrelt", u"Ostrel.Order", u"/opt/ostrel/Hollin"), 1);
    EXPECT_EQ(assoc_.QueryTypeAssociation(u".OSTRELT", u"ostrel.order", u"/OPT/ostrel/Hollin"), 1)
        << "names compared without case";
    EXPECT_EQ(assoc_.QueryTypeAssociation(u".ostrelt", u"Ostrel.Order", u"/usr/bin/other"), 0);
    EXPECT_EQ(reg::GetValue(u"HKEY_CLASSES_ROOT\\Ostrel.Order\\shell\\Open\\Command"),
              u"\"/opt/ostrel/Hollin\" \"%1\"");

    const std::string desktop =
        Read(root_ / "data" / "applications" / "ostrel-ostrel-order.desktop");
    EXPECT_NE(desktop.find("Exec=\"/opt/ostrel/Hollin\" %f\n"), std::string::npos) << desktop;
    EXPECT_NE(desktop.find("MimeType=application/x-ostrel-ostrel-order;\n"), std::string::npos);
    const std::string package =
        Read(root_ / "data" / "mime" / "packages" / "ostrel-ostrel-order.xml");
    EXPECT_NE(package.find("<glob pattern=\"*.ostrelt\"/>"), std::string::npos) << package;

    // The desktop's own tools agree.
    const std::string env = "XDG_DATA_HOME='" + (root_ / "data").string() + "' XDG_CONFIG_HOME='" +
                            (root_ / "config").string() + "' XDG_DATA_DIRS='" +
                            (root_ / "data").string() + "' ";
    EXPECT_EQ(Shell(env + "xdg-mime query default application/x-ostrel-ostrel-order 2>/dev/null"),
              "ostrel-ostrel-order.desktop");
    // The MIME database was brought up to date with the extension's glob.
    EXPECT_NE(Read(root_ / "data" / "mime" / "globs2")
                  .find("application/x-ostrel-ostrel-order:*.ostrelt"),
              std::string::npos);
}

TEST_F(FileAssoc, AUserChoiceNamingTheProgramCountsAndIsRemovedWhenTheExtensionIsAnothers) {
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

    assoc_.DeleteTypeAssociation(u".other", u"Ostrel.Order", u"/opt/ostrel/Hollin");
    EXPECT_EQ(reg::GetValue(u"HKEY_CLASSES_ROOT\\.other"), u"Other.Type");

    assoc_.DeleteTypeAssociation(u".ostrelt", u"Ostrel.Order", u"/opt/ostrel/Hollin");
    EXPECT_FALSE(reg::GetValue(u"HKEY_CLASSES_ROOT\\.ostrelt"));
    EXPECT_EQ(assoc_.QueryTypeAssociation(u".ostrelt", u"Ostrel.Order", u"/opt/ostrel/Hollin"), 0);
    EXPECT_EQ(assoc_.QueryTypeAssociation(u".ostrelu", u"Ostrel.Order", u"/opt/ostrel/Hollin"), 1);
    const std::string package =
        Read(root_ / "data" / "mime" / "packages" / "ostrel-ostrel-order.xml");
    EXPECT_EQ(package.find("*.ostrelt"), std::string::npos);
    EXPECT_NE(package.find("*.ostrelu"), std::string::npos);
    // The type's own key and desktop entry stay.
    EXPECT_TRUE(reg::GetValue(u"HKEY_CLASSES_ROOT\\Ostrel.Order\\shell\\Open\\Command"));
    EXPECT_TRUE(fs::exists(root_ / "data" / "applications" / "ostrel-ostrel-order.desktop"));
}

}  // namespace
}  // namespace ravelt
