// Renders the main window offscreen into a PNG, so its look can be checked
// by eye: tests/drovi-mainwindow.png beside the test programs, or the file
// named by $DROVI_SCREENSHOT.
#include <gtest/gtest.h>

#include <QImage>
#include <QTabWidget>
#include <QTest>

#include "client/drovi/aboutbox.h"
#include "client/drovi/mainwindow.h"
#include "client/drovi/setting.h"
#include "testsupport.h"

namespace drovi {
namespace {

TEST(ScreenshotTest, MainWindowRendersIntoAPng) {
    testing::App();
    testing::TempAppFolder folder;
    testing::PromptLog prompts;
    TfmIndex window;
    window.resize(1024, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    testing::Spin(300);

    const char* named = std::getenv("DROVI_SCREENSHOT");
    const std::filesystem::path file =
        named ? std::filesystem::path(named)
              : std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) /
                    "drovi-mainwindow.png";
    ASSERT_TRUE(testing::RenderToPng(window, file));
    QImage image(QString::fromStdString(file.string()));
    EXPECT_EQ(image.width(), window.width() * image.devicePixelRatio());
    EXPECT_GT(image.height(), 0);

    // The browser area in front: the web tools, the address row and the tabs.
    window.btnToWebClick();
    testing::Spin(100);
    std::filesystem::path web = file;
    web.replace_filename(file.stem().string() + "-web.png");
    ASSERT_TRUE(testing::RenderToPng(window, web));

    // The options dialog on its second page and the About box.
    TfmSetting setting;
    setting.PageSetting->setCurrentIndex(1);
    setting.show();
    TAboutBox about;
    about.show();
    testing::Spin(100);
    std::filesystem::path dialogs = file;
    dialogs.replace_filename(file.stem().string() + "-options.png");
    ASSERT_TRUE(testing::RenderToPng(setting, dialogs));
    dialogs.replace_filename(file.stem().string() + "-about.png");
    ASSERT_TRUE(testing::RenderToPng(about, dialogs));
}

}  // namespace
}  // namespace drovi
