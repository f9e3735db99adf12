// Renders the main window offscreen into a PNG, so its look can be checked
// by eye: tests/drovi-mainwindow.png beside the test programs, or the file
// named by $DROVI_SCREENSHOT.
#include <gtest/gtest.h>

#include <iostream>

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include "client/drovi/aboutbox.h"
#include "client/drovi/downloadrequests.h"
#include "client/drovi/downopt.h"
#include "client/drovi/inputbox.h"
#include "client/drovi/mainwindow.h"
#include "client/drovi/prompts.h"
#include "client/drovi/setting.h"
#include "client/drovi/step.h"
#include "folderswindow.h"
#include "platform/tests/small_disk.h"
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
    window.barStatusPanel1->setText(
        QStringLiteral("下载失败：batch1.ISO：服务器拒绝访问（HTTP 403）"));
    testing::Spin(100);
    std::filesystem::path web = file;
    web.replace_filename(file.stem().string() + "-web.png");
    ASSERT_TRUE(testing::RenderToPng(window, web));

    // A download under way, as the window itself shows it: a record file
    // typed into the address bar and a hand-over to a host that holds them.
    testing::SilentServer host;
    const QString typed = host.Url("files/batch2.ISO");
    prompts.onDialog = [](const Prompt&) { return PromptAnswer{QMessageBox::Ok, {}}; };
    window.edtAddress->setText(typed);
    window.btnGo->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.Connected(); }));
    EXPECT_EQ(window.PageWebs->count(), 1);
    EXPECT_EQ(window.edtAddress->text(), typed);
    EXPECT_EQ(window.barStatusPanel1->text(), QStringLiteral("正在下载：batch2.ISO…"));
    testing::Spin(100);
    web.replace_filename(file.stem().string() + "-downloading.png");
    ASSERT_TRUE(testing::RenderToPng(window, web));

    // Closing now asks first, in a real box whose default button is 否.
    {
        const PromptAnswerer answerer = Prompts::SetAnswerer(nullptr);
        std::filesystem::path question = file;
        question.replace_filename(file.stem().string() + "-close-downloading.png");
        bool rendered = false;
        testing::BoxWatch watch([&](QMessageBox& box) {
            rendered = testing::RenderToPng(box, question);
            QTest::keyClick(&box, Qt::Key_Return);
        });
        EXPECT_FALSE(window.close());
        Prompts::SetAnswerer(answerer);
        EXPECT_TRUE(rendered);
    }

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

// The tree, the order list and the record grid filled, at 1280 x 800, with
// the desktop's font and with a larger one: drovi-orders.png and
// drovi-orders-large.png beside the test programs.
TEST(ScreenshotTest, OrdersAndRecordsRenderWithTheDesktopFontAndALargerOne) {
    testing::App();
    const QFont desktop = QApplication::font();
    const std::filesystem::path dir(QCoreApplication::applicationDirPath().toStdString());
    struct Case {
        const char* file;
        qreal scale;
    };
    for (const Case& c : {Case{"drovi-orders.png", 1.0}, Case{"drovi-orders-large.png", 1.5}}) {
        SCOPED_TRACE(c.file);
        QFont font = desktop;
        font.setPointSizeF(desktop.pointSizeF() * c.scale);
        QApplication::setFont(font);
        testing::FolderWindow w({"Qorp=libQorp.so\r\n新华=libXinhua.so\r\n",
                                 "教材\r\n",
                                 {"已下载/Qorp", "已下载/新华", "教材/Qorp"}});
        const std::vector<testing::Book> books = {
            {"Qt编程入门", "9787000000011", "2"},
            {"疑似重复的书目 Typography & Layout", "9787000000022", "1"},
            {"数据库系统概论（第5版）", "9787000000033", "12"},
        };
        for (const char* order : {"Qt编程2024.mdb", "书目20261217093000.mdb"}) {
            ASSERT_EQ(testing::ImportBooks(testing::BuiltOrderModule(), books,
                                           w.Main() / "已下载" / "Qorp" / order),
                      "");
        }
        w.window->resize(1280, 800);
        w.ClickNode(w.Node({"已下载", "Qorp"}));
        testing::FolderWindow::DoubleClick(
            w.window->sgList->viewport(),
            testing::FolderWindow::CellCentre(*w.window->sgList, 1, 1));
        ASSERT_EQ(w.Records().RowCount(), 4);
        for (const char* category : {"已下载", "教材"})
            w.Node({category})->setExpanded(true);
        testing::Spin(200);
        ASSERT_TRUE(testing::RenderToPng(*w.window, dir / c.file));
    }
    QApplication::setFont(desktop);
}

// The boxes that name why a command could not be done, as the commands say
// them (an order file that cannot be read, one that is gone, a batch the
// dialog refuses, and, where a small disk can be mounted, a full and a
// read-only disk), each shown as the prompt service shows it:
// drovi-box-1.png and on beside the test programs.
TEST(ScreenshotTest, BoxesThatNameTheCauseRenderIntoPngs) {
    namespace fs = std::filesystem;
    testing::FolderWindow w(
        {"新华=libXinhua.so\r\n", "教材\r\n", {"已下载/新华", "教材/新华"}, {}});
    w.window->resize(1280, 800);
    const fs::path folder = w.Main() / "已下载" / "新华";
    StringGridView& list = *w.window->sgList;
    StringGridView& grid = *w.window->sgData;
    const auto listMenu = [&](const QStringList& path) {
        return testing::FolderWindow::GridMenu(list, w.window->mnuLists, path);
    };

    testing::WriteFile(folder / "损坏的订单.mdb", "not an order database at all");
    w.ClickNode(w.Node({"已下载", "新华"}));
    testing::FolderWindow::DoubleClick(list.viewport(),
                                       testing::FolderWindow::CellCentre(list, 1, 1));
    fs::remove(folder / "损坏的订单.mdb");
    listMenu({"删除"});

    // Each batch typed once; the dialog that comes back with it is cancelled.
    QStringList typed = {QStringLiteral(" 2026秋季教材"), QString(230, QLatin1Char('b'))};
    w.prompts.onDialog = [&](const Prompt& p) {
        auto* d = qobject_cast<TfmDownOpt*>(p.dialog.data());
        if (!d || typed.contains(d->edtOrderSerial->text()))
            return PromptAnswer{QMessageBox::Cancel, {}};
        d->edtOrderSerial->setText(typed.front());
        return PromptAnswer{QMessageBox::Ok, {}};
    };
    for (int i = 0; i < 2; ++i) {
        w.window->requests->NewDownload(QStringLiteral("http://127.0.0.1:9/a.ISO"), {}, {});
        typed.removeFirst();
    }

    platform::testing::SmallDisk disk(w.Main(), 512 * 1024);
    if (disk.Mounted()) {
        fs::create_directories(w.Main() / "已下载" / "新华");
        fs::create_directories(w.Main() / "教材" / "新华");
        const fs::path order = folder / "2026秋季教材.mdb";
        ASSERT_EQ(testing::ImportBooks(testing::BuiltOrderModule(),
                                       {{"Qt编程入门", "9787000000011", "2"},
                                        {"数据库系统概论（第5版）", "9787000000033", "12"}},
                                       order),
                  "");
        w.ClickNode(w.Node({"已下载", "新华"}));
        disk.Fill(4096);  // room for the downloaded file only
        // The import's answer, as the window shows it with where the download stays.
        const std::string answer = testing::ImportBooks(testing::BuiltOrderModule(),
                                                        {{"Qt编程入门", "9787000000011", "2"}},
                                                        folder / "2026冬季教材.mdb");
        Prompts::Info(
            QString::fromStdString(answer) + QStringLiteral("\r\n文件保存至：") +
            QString::fromStdString((w.folder.path() / "Download" / "新华_2026冬季教材").string()));
        disk.Fill();
        testing::FolderWindow::ClickCell(list, 1, 1);
        listMenu({"复制到...", "教材"});
        disk.Unfill();
        ASSERT_TRUE(disk.ReadOnly(true));
        listMenu({"转移到...", "教材"});
        testing::FolderWindow::DoubleClick(list.viewport(),
                                           testing::FolderWindow::CellCentre(list, 1, 1));
        testing::FolderWindow::ClickCell(grid, 1, 1);
        w.prompts.Queue(QMessageBox::Yes);
        testing::FolderWindow::GridMenu(grid, w.window->mnuGrid, {"删除"});
        ASSERT_TRUE(disk.ReadOnly(false));
    }

    std::vector<testing::SeenPrompt> boxes;
    for (const testing::SeenPrompt& p : w.prompts.Seen()) {
        if (p.kind == PromptKind::Information || p.kind == PromptKind::Error)
            boxes.push_back(p);
    }
    EXPECT_GE(boxes.size(), 4u);
    const fs::path dir(QCoreApplication::applicationDirPath().toStdString());
    for (size_t i = 0; i < boxes.size(); ++i) {
        QMessageBox box(
            boxes[i].kind == PromptKind::Error ? QMessageBox::Critical : QMessageBox::Information,
            boxes[i].caption, boxes[i].text, QMessageBox::Ok, w.window.get());
        box.show();
        testing::Spin(50);
        const fs::path file = dir / ("drovi-box-" + std::to_string(i + 1) + ".png");
        ASSERT_TRUE(testing::RenderToPng(box, file)) << file;
        std::cout << file.string() << ": " << boxes[i].text.toStdString() << "\n";
    }
}

}  // namespace
}  // namespace drovi
