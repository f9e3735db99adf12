// The options dialog against Bin/Config.xml: the round trip, the port
// default, save failures, the home-page buttons and the connection test.
#include "client/drovi/setting.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <cstdlib>
#include <memory>

#include "client/workbench/settings/config.h"
#include "client/workbench/settings/moon.h"
#include "commandwindow.h"
#include "testsupport.h"

namespace drovi {
namespace {

namespace fs = std::filesystem;
using testing::App;
using testing::PromptLog;
using testing::SpinUntil;
using testing::TempAppFolder;

// Starts from the default configuration, so only the home page and the Z39.50 server block differ
// from it. The fields of z go in as given, an empty Port included. A failed save ends only this
// helper: ASSERT_TRUE returns from the function it stands in, and the calling test runs on.
void WriteConfig(const fs::path& file, const config::ZServerSettings& z) {
    TMoon doc;
    doc.SetXml(config::DefaultConfigXml());
    doc.SetText(config::kHomepagePath, u"http://catalogue.example/");
    config::WriteZServer(doc, z);
    ASSERT_TRUE(doc.SaveToFile(file));
}

// Parses the file anew, so a test sees what reached the disk and not what a dialog still holds.
// The returned settings carry the password in the clear, while storedPassword receives the
// attribute as it is stored. Either pointer may be null to skip that value. The load is checked
// with EXPECT_TRUE because ASSERT_TRUE cannot be used in a function that returns a value.
config::ZServerSettings ReadConfig(const fs::path& file, std::u16string* homePage = nullptr,
                                   std::u16string* storedPassword = nullptr) {
    TMoon doc;
    EXPECT_TRUE(doc.LoadFromFile(file));
    if (homePage)
        *homePage = doc.GetText(config::kHomepagePath);
    if (storedPassword)
        *storedPassword = doc.GetAttribute(config::kZServerPath, u"Password");
    return config::ReadZServer(doc);
}

// Each test gets its own application folder and prompt log, so neither a configuration file nor a
// prompt carries over from one test to the next.
class SettingTest : public ::testing::Test {
protected:
    void SetUp() override { App(); }
    fs::path ConfigFile() const { return folder_.bin() / "Config.xml"; }

    TempAppFolder folder_;
    PromptLog prompts_;
};

TEST_F(SettingTest, OkWithoutChangesWritesTheSameSettingsBackWithThePasswordProtectedAfresh) {
    // The port is left empty to bring out the default. The other values mix Chinese text with a
    // space, &, < and a quote, which must survive both the XML escaping and the password
    // protection.
    const config::ZServerSettings z{u"z.example", u"", u"书目库", u"查重员", u"秘密 pw&<\""};
    WriteConfig(ConfigFile(), z);
    std::u16string storedBefore;
    ReadConfig(ConfigFile(), nullptr, &storedBefore);

    TfmSetting dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("选项"));
    EXPECT_EQ(dialog.edtAddress->text(), QStringLiteral("http://catalogue.example/"));
    EXPECT_EQ(dialog.edtServer->text(), QStringLiteral("z.example"));
    EXPECT_EQ(dialog.edtPort->text(), QStringLiteral("210"));  // empty in the file
    EXPECT_EQ(dialog.edtDatabase->text(), QStringLiteral("书目库"));
    EXPECT_EQ(dialog.edtAccount->text(), QStringLiteral("查重员"));
    EXPECT_EQ(dialog.edtPassword->text(), QStringLiteral("秘密 pw&<\""));
    EXPECT_EQ(dialog.edtPassword->echoMode(), QLineEdit::Password);

    QTest::mouseClick(dialog.btnConfirm, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(prompts_.Seen().empty());

    // An independent parser judges the saved file: xmllint exits with 0 only if the XML is well
    // formed. It has to be on the PATH, or this check fails too.
    const std::string lint = "xmllint --noout '" + ConfigFile().string() + "'";
    EXPECT_EQ(std::system(lint.c_str()), 0) << lint;
    std::u16string homePage, storedAfter;
    config::ZServerSettings after = ReadConfig(ConfigFile(), &homePage, &storedAfter);
    EXPECT_EQ(homePage, u"http://catalogue.example/");
    // OK saves what the fields show, so the port displayed as 210 is now in the file. It is the
    // one difference from z.
    config::ZServerSettings expected = z;
    expected.Port = u"210";
    EXPECT_EQ(after, expected);
    EXPECT_NE(storedAfter, z.Password);  // never in the clear
    EXPECT_EQ(config::UnprotectPassword(storedAfter), z.Password);
    EXPECT_FALSE(storedBefore.empty());
}

TEST_F(SettingTest, ASaveThatFailsIsReportedAndTheDialogStaysOpen) {
    // One way to make the configuration path unwritable; spoil is run after the dialog has loaded
    // its values.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> spoil;
    };
    const Case cases[] = {
        {"read-only file",
         [](const fs::path& f) {
             fs::permissions(f, fs::perms::owner_read | fs::perms::group_read);
         }},
        {"a folder in its place",
         [](const fs::path& f) {
             // The file has to go first, since a directory cannot be created over it. The inner
             // folder keeps the new one from being empty, so a plain remove cannot clear it away.
             fs::remove(f);
             fs::create_directories(f / "inside");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteConfig(ConfigFile(), {u"z.example", u"210", u"db", u"u", u"p"});
        TfmSetting dialog;
        // An edited field makes a write that slips through visible in the comparison with the
        // bytes read before the click.
        dialog.edtServer->setText(QStringLiteral("other.example"));
        c.spoil(ConfigFile());
        const std::string before =
            fs::is_regular_file(ConfigFile()) ? testing::ReadFile(ConfigFile()) : std::string();
        // The log is shared by both cases; without this the second would count the first one's
        // prompt as well.
        prompts_.Clear();
        QTest::mouseClick(dialog.btnConfirm, Qt::LeftButton);
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        ASSERT_EQ(prompts_.Seen().size(), 1u);
        EXPECT_TRUE(prompts_.Seen()[0].text.startsWith(QStringLiteral("设置保存失败")));
        EXPECT_EQ(prompts_.Seen()[0].caption, QStringLiteral("提示"));
        if (fs::is_regular_file(ConfigFile()))
            EXPECT_EQ(testing::ReadFile(ConfigFile()), before);
        std::error_code ec;
        // Makes the path usable for the next case, whose WriteConfig needs it free. Errors go into
        // ec, so a cleanup problem does not throw.
        fs::permissions(ConfigFile(), fs::perms::owner_all, ec);
        fs::remove_all(ConfigFile(), ec);
    }
}

TEST_F(SettingTest, MissingFileOpensEmptyWithPort210AndOkCreatesIt) {
    fs::remove(ConfigFile());
    TfmSetting dialog;
    EXPECT_TRUE(dialog.edtAddress->text().isEmpty());
    EXPECT_TRUE(dialog.edtServer->text().isEmpty());
    EXPECT_EQ(dialog.edtPort->text(), QStringLiteral("210"));
    dialog.edtServer->setText(QStringLiteral("new.example"));
    QTest::mouseClick(dialog.btnConfirm, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(ReadConfig(ConfigFile()).RemoteHost, u"new.example");
}

TEST_F(SettingTest, HomePageButtons) {
    TfmSetting dialog;
    dialog.edtAddress->setText(QStringLiteral("http://kept/"));
    // CurrentPage is still empty here, and the button must then leave the typed address alone.
    QTest::mouseClick(dialog.btnCurrentPage, Qt::LeftButton);  // no current page
    EXPECT_EQ(dialog.edtAddress->text(), QStringLiteral("http://kept/"));
    dialog.CurrentPage = QStringLiteral("http://shown/");
    QTest::mouseClick(dialog.btnCurrentPage, Qt::LeftButton);
    EXPECT_EQ(dialog.HomePageText(), QStringLiteral("http://shown/"));
    QTest::mouseClick(dialog.btnAboutBlank, Qt::LeftButton);
    EXPECT_EQ(dialog.HomePageText(), QStringLiteral("about:blank"));
    EXPECT_EQ(dialog.btnAboutBlank->text(), QStringLiteral("使用空白页"));
    EXPECT_EQ(dialog.btnCurrentPage->text(), QStringLiteral("使用当前页"));
    EXPECT_EQ(dialog.SpeedButton1->text(), QStringLiteral("测试 >>"));
}

TEST_F(SettingTest, ConnectionTestRunsOffTheGuiThreadAndReportsFailure) {
    TfmSetting dialog;
    dialog.edtServer->setText(QStringLiteral("127.0.0.1"));
    // Port 1 on the loopback address normally has no listener, so the connection is refused
    // quickly.
    dialog.edtPort->setText(QStringLiteral("1"));
    QTest::mouseClick(dialog.SpeedButton1, Qt::LeftButton);
    // The click has returned; the answer follows through the event loop.
    ASSERT_TRUE(SpinUntil([&] { return !prompts_.Seen().empty(); }));
    EXPECT_EQ(prompts_.Seen()[0].text, QStringLiteral("连接服务器失败。"));
    EXPECT_EQ(prompts_.Seen()[0].caption, QStringLiteral("提示"));
    EXPECT_TRUE(dialog.SpeedButton1->isEnabled());
}

TEST_F(SettingTest, CancelWhileTheTestWaitsOnASilentServerClosesAtOnceAndDropsTheOutcome) {
    ASSERT_TRUE(testing::RegisterGateway()) << "the gateway is not built";
    // Accepts the connection but does not answer, which keeps the test pending while the dialog is
    // closed.
    testing::SilentServer silent;
    // Held by pointer so that the dialog can be destroyed in mid-test, before its outcome arrives.
    auto dialog = std::make_unique<TfmSetting>();
    dialog->edtServer->setText(QStringLiteral("127.0.0.1"));
    dialog->edtPort->setText(QString::number(silent.Port()));
    dialog->show();
    QTest::mouseClick(dialog->SpeedButton1, Qt::LeftButton);
    // Cancelling before the connection stands would not exercise the wait on the server.
    ASSERT_TRUE(SpinUntil([&] { return silent.Connected(); }));
    ASSERT_TRUE(dialog->Testing());

    // The measured span takes in the destructor too, so a dialog that joined its pending test
    // there would be caught.
    QElapsedTimer closing;
    closing.start();
    QTest::mouseClick(dialog->btnCancel, Qt::LeftButton);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    dialog.reset();
    // Far below the gateway's own timeout, however loaded the machine.
    EXPECT_LT(closing.elapsed(), 10000);

    // The server gives up; the test ends and its outcome reaches nobody.
    silent.LetGo();
    // The count is asked of the class because the dialog is already gone.
    ASSERT_TRUE(SpinUntil([] { return TfmSetting::RunningTests() == 0; }));
    // An outcome queued just before the count fell to zero still gets time to be delivered, so the
    // empty log means it was dropped and not merely late.
    testing::Spin(200);
    EXPECT_TRUE(prompts_.Seen().empty());
}

}  // namespace
}  // namespace drovi
