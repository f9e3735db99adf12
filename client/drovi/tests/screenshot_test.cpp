// Renders the main window offscreen into a PNG, so its look can be checked
// by eye: tests/drovi-mainwindow.png beside the test programs, or the file
// named by $DROVI_SCREENSHOT.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTabWidget>
#include <QTest>

#include "client/drovi/aboutbox.h"
#include "client/drovi/downopt.h"
#include "client/drovi/inputbox.h"
#include "client/drovi/mainwindow.h"
#include "client/drovi/setting.h"
#include "client/drovi/step.h"
#include "testsupport.h"

namespace drovi {
namespace {

TEST(ScreenshotTest, MainWindowRendersIntoAPng) {
    testing::App();
    testing::TempAppFolder folder;
    testing::PromptLog prompts;
    TfmIndex window;
    window.resize(1280, 800);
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

    // The browser area in front: the web tools, the address row and the
    // tabs; the status bar says what became of a download.
    window.btnToWebClick();
    window.barStatusPanel1->setText(QStringLiteral("下载失败：batch1.ISO：HTTP 403"));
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

    // The small dialogs as a download and a quantity change show them.
    TfmDownOpt download;  // with two providers, none chosen yet
    download.SetProviders({QStringLiteral("Qorp"), QStringLiteral("Shop")});
    download.edtOrderSerial->setText(QStringLiteral("20261217093000"));
    download.show();
    TfmInputBox input;
    input.setWindowTitle(QStringLiteral("请输入新的订数"));
    input.show();
    TfmStep step;
    step.barProcess->setRange(0, 7);
    step.barProcess->setValue(3);
    step.lbInfo->setText(QStringLiteral("正在查重：3/7"));
    step.show();
    testing::Spin(100);
    dialogs.replace_filename(file.stem().string() + "-download.png");
    ASSERT_TRUE(testing::RenderToPng(download, dialogs));
    dialogs.replace_filename(file.stem().string() + "-input.png");
    ASSERT_TRUE(testing::RenderToPng(input, dialogs));
    dialogs.replace_filename(file.stem().string() + "-step.png");
    ASSERT_TRUE(testing::RenderToPng(step, dialogs));
}

}  // namespace
}  // namespace drovi
