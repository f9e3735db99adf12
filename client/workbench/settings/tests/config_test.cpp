/*
 * Runs the settings layer against real files in temporary folders: Z server values and the sealed
 * password go into a TMoon document, out to Config.xml and back through a second document. The
 * user key lives under the folder named by OSTREL_SYSTEM_DIR, which the fixture sets before a test
 * body runs. Other tests cover stored passwords that cannot be unsealed, the shipped default file
 * and a start without a file.
 */
#include "client/workbench/settings/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/codepage.h"
#include "platform/protect.h"
#include "platform/tests/temp_dir.h"

namespace fs = std::filesystem;
namespace cp = platform::codepage;
namespace config = drovi::config;
using drovi::TMoon;
using platform::testing::ReadBytes;
using platform::testing::TempDir;

namespace {

// Each test gets its own user key in a private system folder.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("OSTREL_SYSTEM_DIR", system_.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("OSTREL_SYSTEM_DIR"); }
    // Built before SetUp and destroyed after TearDown, so the folder exists for as long as the
    // variable names it.
    TempDir system_;
};

TEST_F(ConfigTest, ZServerRoundTripStoresThePasswordProtected) {
    TempDir dir;
    TMoon doc;
    doc.SetXml(config::DefaultConfigXml());
    const config::ZServerSettings in{u"z.example.net", u"2100", u"Books", u"reader", u"pa\"ss 书"};
    config::WriteZServer(doc, in);
    ASSERT_TRUE(doc.SaveToFile(dir / "Config.xml"));

    TMoon back;
    ASSERT_TRUE(back.LoadFromFile(dir / "Config.xml"));
    EXPECT_EQ(config::ReadZServer(back), in);
    const std::u16string stored = back.GetAttribute(config::kZServerPath, u"Password");
    EXPECT_NE(stored, in.Password);
    // The whole password never shows (base64 may hold any two letters of it).
    EXPECT_EQ(stored.find(in.Password), std::u16string::npos);
    EXPECT_EQ(stored.find(u"pa\"ss"), std::u16string::npos);
    // The file is UTF-16LE, so the search needs two-byte characters; false leaves out the
    // byte-order mark, which would keep the pattern from matching.
    EXPECT_EQ(ReadBytes(dir / "Config.xml").find(cp::EncodeUtf16Le(u"pa\"", false)),
              std::string::npos);
    const std::u16string attrs = back.GetNode(config::kZServerPath).Attributes;
    size_t last = 0;
    for (const char16_t* name : {u"RemoteHost=", u"Port=", u"Database=", u"User=", u"Password="}) {
        const size_t at = attrs.find(name);
        ASSERT_NE(at, std::u16string::npos);
        EXPECT_GE(at, last) << "attribute order";
        last = at;
    }
}

TEST_F(ConfigTest, StoredPasswordsThatDoNotUnprotectAreThePassword) {
    const std::u16string sealed = config::ProtectPassword(u"secret");
    std::u16string tampered = sealed;
    // Puts in a different character whatever stood there: Q becomes R, anything else becomes Q.
    // The sealed text must be longer than 12 characters for this.
    tampered[12] = tampered[12] == u'Q' ? u'R' : u'Q';
    // Sealed under another user's key.
    TempDir other;
    const std::u16string foreign =
        cp::Widen(platform::protect::Protect(u"secret", other / "protect.key"));
    struct Case {
        std::u16string stored;
        std::u16string password;
    } cases[] = {
        {sealed, u"secret"}, {tampered, tampered},
        {foreign, foreign},  {u"plain 口令", u"plain 口令"},
        {u"", u""},
    };
    // Text that cannot be unsealed comes back unchanged, so a password typed into the file by hand
    // still works, both directly and through ReadZServer.
    for (const auto& c : cases) {
        EXPECT_EQ(config::UnprotectPassword(c.stored), c.password) << cp::ToUtf8(c.stored);
        TMoon doc;
        doc.SetXml(u"<Config><ZServer Password=\"" + TMoon::EncodeEntities(c.stored) +
                   u"\"/></Config>");
        EXPECT_EQ(config::ReadZServer(doc).Password, c.password);
    }
    EXPECT_EQ(config::ProtectPassword(u""), u"");
}

TEST_F(ConfigTest, DefaultFileIsWhatTMoonWritesAndXmllintReadsIt) {
    TempDir dir;
    TMoon doc;
    doc.SetXml(config::DefaultConfigXml());
    ASSERT_TRUE(doc.SaveToFile(dir / "Config.xml"));
    const fs::path shipped = fs::path(OSTREL_SOURCE_DIR) / "resources" / "Bin" / "Config.xml";
    // Compared byte for byte, so a change to DefaultConfigXml or to the way TMoon prints needs a
    // new shipped file, which write_default_config produces.
    EXPECT_EQ(ReadBytes(shipped), ReadBytes(dir / "Config.xml"));

    TMoon loaded;
    ASSERT_TRUE(loaded.LoadFromFile(shipped));
    EXPECT_EQ(loaded.GetText(config::kHomepagePath), u"about:blank");
    const auto z = config::ReadZServer(loaded);
    EXPECT_EQ(z.Port, u"210");
    EXPECT_FALSE(z.RemoteHost.empty());
    EXPECT_FALSE(z.Database.empty());
    EXPECT_EQ(z.Password, u"");
    const std::string cmd = "xmllint --noout '" + shipped.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST_F(ConfigTest, MissingFileGetsDefaultsInsteadOfLosingSettings) {
    TempDir dir;
    TMoon doc;
    // The failed load still records the file name, which Save uses below.
    EXPECT_FALSE(doc.LoadFromFile(dir / "Config.xml"));
    // True means elements were added; the file saved below already has them, so there the result
    // is false.
    EXPECT_TRUE(config::EnsureDefaultElements(doc));
    config::WriteZServer(doc, {u"h", u"210", u"db", u"u", u"p"});
    ASSERT_TRUE(doc.Save());
    TMoon back;
    ASSERT_TRUE(back.LoadFromFile(dir / "Config.xml"));
    EXPECT_EQ(config::ReadZServer(back).Password, u"p");
    EXPECT_FALSE(config::EnsureDefaultElements(back));
}

}  // namespace
