// The main window: start-up with missing files, the home-page rule, the
// layout handlers on the real widgets, the close question, the private
// messages and the class channel, and the downloader's socket error box.
#include "client/drovi/mainwindow.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "client/drovi/aboutbox.h"
#include "client/drovi/dllloader.h"
#include "client/drovi/step.h"
#include "client/workbench/download/downloader.h"
#include "client/workbench/settings/columnconfig.h"
#include "client/workbench/settings/config.h"
#include "client/workbench/settings/moon.h"
#include "platform/classchannel.h"
#include "platform/codepage.h"
#include "testsupport.h"

namespace drovi {
namespace {

namespace fs = std::filesystem;
using testing::App;
using testing::PromptLog;
using testing::SilentServer;
using testing::SpinUntil;
using testing::TempAppFolder;

// Starts from the default configuration and changes only the home page, so other settings cannot
// influence a test. It must run before the window is constructed, which is when the tests expect
// the page to have been read.
void WriteHomePage(const fs::path& bin, const QString& homePage) {
    TMoon doc;
    doc.SetXml(config::DefaultConfigXml());
    doc.SetText(config::kHomepagePath, homePage.toStdU16String());
    ASSERT_TRUE(doc.SaveToFile(bin / "Config.xml"));
}

// An application folder with every start-up file: the staged configuration,
// a provider list naming one test module, and one user category.
void FillAppFolder(const TempAppFolder& folder) {
    fs::copy_file(fs::path(DROVI_TEST_MODULE_DIR) / "libtestprov_full.so",
                  folder.bin() / "prov.so");
    // The file name after the equals sign has to match the name the module was copied to above,
    // otherwise the loader count of 1 that the tests expect is not reached.
    testing::WriteFile(folder.bin() / "Provider.bin", "Full=prov.so\r\n");
    testing::WriteFile(folder.bin() / "Tree.bin", platform::codepage::ToGbk(u"业务") + "\r\n");
}

// The first case removes nothing and serves as the baseline. Each further case starts from a
// fresh, full folder and takes away one file, so the effects of two missing files never mix.
TEST(MainWindowStartupTest, EachMissingFileIsToleratedSilently) {
    App();
    for (const char* missing :
         {"", "Config.xml", "Provider.bin", "Tree.bin", "Title.xml", "cnmarc.xml"}) {
        SCOPED_TRACE(missing);
        TempAppFolder folder;
        FillAppFolder(folder);
        if (*missing)
            fs::remove(folder.bin() / missing);
        PromptLog prompts;
        TfmIndex window;
        EXPECT_TRUE(prompts.Seen().empty());
        const bool noProviders = std::string(missing) == "Provider.bin";
        EXPECT_EQ(window.Providers.size(), noProviders ? 0 : 1);
        EXPECT_EQ(window.Loader->Count(), noProviders ? 0 : 1);
        // Both sides are booleans: the column list must be empty when Title.xml is the missing
        // file and must not be empty in the other cases.
        EXPECT_EQ(window.ColumnConfig->Count() == 0, std::string(missing) == "Title.xml");
        EXPECT_EQ(window.HomePage, QStringLiteral("about:blank"));
        EXPECT_TRUE(fs::is_directory(folder.path() / "Download"));
        // Appending an empty component gives the path a trailing separator, which AppFolder is
        // expected to carry.
        EXPECT_EQ(window.AppFolder, folder.path() / "");
    }
}

TEST(MainWindowStartupTest, HomePageDecidesWhichAreaIsInFront) {
    App();
    struct Case {
        QString configured;
        QString homePage;
        bool recordArea;
    };
    // An empty setting must behave like about:blank and bring the record area to the front; a real
    // address leaves the browser there.
    const Case cases[] = {
        {QStringLiteral("about:blank"), QStringLiteral("about:blank"), true},
        {QString(), QStringLiteral("about:blank"), true},
        {QStringLiteral("http://127.0.0.1:9/"), QStringLiteral("http://127.0.0.1:9/"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured.toStdString());
        TempAppFolder folder;
        WriteHomePage(folder.bin(), c.configured);
        PromptLog prompts;
        TfmIndex window;
        EXPECT_EQ(window.HomePage, c.homePage);
        EXPECT_EQ(window.RecordAreaInFront(), c.recordArea);
    }
}

TEST(MainWindowStartupTest, WithoutTheGatewayTheWindowOpensAndTheZ3950CommandsSayWhy) {
    App();
    TempAppFolder folder;  // its registry file registers nothing
    PromptLog prompts;
    TfmIndex window;
    window.show();
    EXPECT_EQ(window.Zoom, nullptr);
    // Only the commands that need the gateway are disabled, each with a tool tip giving the
    // reason. Upload stays enabled, and no box interrupts the start.
    for (QToolButton* b : {window.btnCheckDul, window.btnServer}) {
        EXPECT_FALSE(b->isEnabled());
        EXPECT_FALSE(b->toolTip().isEmpty());
    }
    EXPECT_TRUE(window.btnUpload->isEnabled());
    EXPECT_TRUE(prompts.Seen().empty());
}

TEST(MainWindowStartupTest, LinesLoggedDuringStartUpStayInTheLog) {
    App();
    TempAppFolder folder;  // no gateway registered
    PromptLog prompts;
    TfmIndex first;  // takes the launcher's channel, so the second cannot
    // Being second is what produces the first of the two expected lines: the channel is already
    // held by the other window, which has to stay alive meanwhile.
    TfmIndex window;
    const QString log = window.Memo1->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("[Info] The launcher cannot reach this window")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Z39.50 组件不可用"))) << log.toStdString();
    // The order has meaning only together with the two checks above, since indexOf gives -1 for a
    // text that is not there.
    EXPECT_TRUE(log.indexOf(QStringLiteral("[Info]")) < log.indexOf(QStringLiteral("Z39.50")));
}

TEST(MainWindowStartupTest, ABrowserWithoutItsSandboxIsSaidOnceInTheLogAndTheStatusBar) {
    App();
    const QString said = QStringLiteral("无沙箱");
    const char* kMark = "OSTREL_SANDBOX_OFF_FOR_ROOT";
    const char* before = std::getenv(kMark);
    // The value is copied into a string because the pointer from getenv may become invalid with
    // the next setenv. The optional keeps a variable that was not set apart from one set to an
    // empty text.
    const std::optional<std::string> saved =
        before ? std::optional<std::string>(before) : std::nullopt;
    // Both states are forced, so the result does not depend on whether the test process itself was
    // started with the mark. The variable must be settled before the window is made.
    for (const bool marked : {true, false}) {
        SCOPED_TRACE(marked ? "the launcher turned it off for root" : "the sandbox is on");
        if (marked)
            ::setenv(kMark, "1", 1);
        else
            ::unsetenv(kMark);
        TempAppFolder folder;
        PromptLog prompts;
        TfmIndex window;
        window.show();
        // Start-up's queued work (the home page, the browser's first texts) has run.
        testing::Spin(300);
        const QString log = window.Memo1->toPlainText();
        // The status text is kept whole, because further down it must occur word for word in the
        // log.
        const QString status = window.barStatusPanel1->text();
        EXPECT_EQ(log.count(said), marked ? 1 : 0) << log.toStdString();
        EXPECT_EQ(status.contains(said), marked) << status.toStdString();
        if (marked) {
            EXPECT_TRUE(status.contains(QStringLiteral("root"))) << status.toStdString();
            EXPECT_TRUE(log.contains(status)) << "the status bar says what the log says";
        }
        EXPECT_TRUE(prompts.Seen().empty()) << "no box for it";
    }
    // The environment belongs to the whole process, so the state found at the start is put back
    // for the tests that follow.
    if (saved)
        ::setenv(kMark, saved->c_str(), 1);
    else
        ::unsetenv(kMark);
}

TEST(MainWindowTest, IconOnlyButtonsSayWhatTheyDo) {
    App();
    TempAppFolder folder;
    PromptLog prompts;
    TfmIndex window;
    struct Case {
        QToolButton* button;
        const char* tip;
    };
    const Case cases[] = {
        {window.btnToWeb, "切换到浏览器"},  {window.btnToList, "切换到记录列表"},
        {window.btnWebHome, "主页"},        {window.btnHideLeft, "隐藏列表区"},
        {window.btnShowLeft, "显示列表区"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.button->toolTip(), QString::fromUtf8(c.tip)) << c.tip;
    // The window's icon-only buttons all have a hint.
    for (QToolButton* b : window.findChildren<QToolButton*>()) {
        // findChildren also returns tool buttons that Qt creates inside its own widgets. The name
        // filter keeps the check to the window's buttons, and trimming makes a caption of spaces
        // count as none.
        const QString name = b->objectName();
        if ((name.startsWith(QLatin1String("btn")) || name == QLatin1String("SpeedButton1")) &&
            b->text().trimmed().isEmpty())
            EXPECT_FALSE(b->toolTip().isEmpty()) << b->objectName().toStdString();
    }
    // Home shows a house of its own, not the style's home folder.
    const QImage home = window.btnWebHome->icon().pixmap(16).toImage();
    EXPECT_FALSE(home.isNull());
    // Icons have no useful equality, so both are drawn at 16 pixels and the images are compared.
    EXPECT_NE(home, window.style()->standardIcon(QStyle::SP_DirHomeIcon).pixmap(16).toImage());
}

TEST(MainWindowTest, TheProgressFormOpensCentredOnTheWindowAboveItInOneSize) {
    App();
    TempAppFolder folder;
    PromptLog prompts;
    TfmIndex window;
    window.setGeometry(150, 90, 1000, 640);
    window.show();
    // Frame geometry and window handles are dependable only once the window system has shown the
    // window, hence the wait here and again for the form.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    TfmStep step;  // made without an owner, as the duplicate check makes it
    step.setWindowTitle(QStringLiteral("查重进度"));
    step.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&step));
    const QPoint off = step.frameGeometry().center() - window.frameGeometry().center();
    // The Manhattan length adds both offsets, so a shift of 2 and 2 passes and one of 3 and 2 does
    // not. The tolerance absorbs rounding and frame differences.
    EXPECT_LE(off.manhattanLength(), 4) << off.x() << "," << off.y();
    ASSERT_NE(step.windowHandle(), nullptr);
    // The form has no parent widget, so its tie to the main window must be made on the native
    // window handles.
    EXPECT_EQ(step.windowHandle()->transientParent(), window.windowHandle());
    EXPECT_TRUE(step.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(step.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(step.size(), QSize(TfmStep::kWidth, TfmStep::kHeight));
    // Equal minimum and maximum sizes are what keeps the user from resizing the form.
    EXPECT_EQ(step.minimumSize(), step.maximumSize());
}

TEST(MainWindowTest, WidgetsCarryTheirCaptions) {
    App();
    TempAppFolder folder;
    PromptLog prompts;
    TfmIndex window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("采访系统"));
    EXPECT_EQ(window.lbListArea->text(), QStringLiteral("● 列表区"));
    // The spaces in front of this and the next captions, like those after the caption of btnGo,
    // are part of the comparison.
    EXPECT_EQ(window.btnCheckDul->text(), QStringLiteral(" Z39.50查重"));
    EXPECT_EQ(window.btnServer->text(), QStringLiteral(" 查重服务"));
    EXPECT_EQ(window.btnCheckDulSetting->text(), QStringLiteral(" 选项"));
    EXPECT_EQ(window.btnUpload->text(), QStringLiteral("订单上传"));
    EXPECT_EQ(window.btnAbout->text(), QStringLiteral("关于"));
    EXPECT_EQ(window.lbSerialNum->text(), QStringLiteral("批号："));
    EXPECT_EQ(window.btnWebGoBack->text(), QStringLiteral("后退"));
    EXPECT_EQ(window.lbAddress->text(), QStringLiteral("地址"));
    EXPECT_EQ(window.btnGo->text(), QStringLiteral("转到  "));
    EXPECT_EQ(window.PageWebs->tabText(0), QStringLiteral("Ostrel采访系统"));
    EXPECT_TRUE(window.btnServer->isCheckable());
    // The window is never shown in this test, so isVisible() would be false for every child.
    // isHidden() is true only for those that were hidden explicitly.
    EXPECT_TRUE(window.Memo1->isHidden());
    EXPECT_TRUE(window.barTools->isHidden());
    EXPECT_TRUE(window.pnWork->acceptDrops());  // the text drop target
}

// Drives the handlers through real clicks and mouse events in one long sequence. Each step starts
// from the height or width the previous one left, so inserting or reordering steps changes the
// expected numbers.
TEST(MainWindowTest, LayoutHandlersOnTheWidgets) {
    App();
    TempAppFolder folder;
    PromptLog prompts;
    TfmIndex window;
    window.resize(900, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.WorkHeight(), 175);

    // The toggle does not remember the old height: 175 collapses to 28, and the next click opens
    // to the fixed 300.
    QTest::mouseClick(window.btnHideWork, Qt::LeftButton);
    EXPECT_EQ(window.WorkHeight(), 28);
    QTest::mouseClick(window.btnHideWork, Qt::LeftButton);
    EXPECT_EQ(window.WorkHeight(), 300);

    // Read before the click, because the enlarged work area is measured against it: a client
    // height of 600 would give 568.
    const int client = window.pnClient->height();
    QTest::mouseClick(window.btnHideWeb, Qt::LeftButton);
    EXPECT_EQ(window.WorkHeight(), client - 32);
    QTest::mouseClick(window.SpeedButton1, Qt::LeftButton);
    EXPECT_EQ(window.WorkHeight(), 300);

    // The top splitter: never below 33, never above client - 38.
    auto drag = [&](int dy) {
        QWidget* s = window.pnSplitterTop;
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 1), s->mapToGlobal(QPointF(5, 1)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(s, &press);
        // A move event carries NoButton as its cause and LeftButton as the button held down, as Qt
        // delivers it during a drag. The global position is computed from the splitter's place at
        // that moment.
        QMouseEvent move(QEvent::MouseMove, QPointF(5, 1 + dy), s->mapToGlobal(QPointF(5, 1 + dy)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(s, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 1 + dy),
                            s->mapToGlobal(QPointF(5, 1 + dy)), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(s, &release);
    };
    // The drags build on each other: from 300 the first is stopped at 33, the second adds 50 to
    // make 83, and the third runs into the upper limit.
    drag(-1000);
    EXPECT_EQ(window.WorkHeight(), 33);
    drag(50);
    EXPECT_EQ(window.WorkHeight(), 83);
    drag(5000);
    EXPECT_EQ(window.WorkHeight(), window.pnClient->height() - 38);

    // A smaller window pulls the work area back under client - 38.
    window.SetWorkHeight(600);
    // Shrinking the window to 500 leaves the client area less than the 600 just set, so the resize
    // handler has to cut the height.
    window.resize(900, 500);
    QApplication::processEvents();
    EXPECT_LE(window.WorkHeight(), window.pnClient->height() - 38);

    EXPECT_FALSE(window.btnShowLeft->isVisible());
    QTest::mouseClick(window.btnHideLeft, Qt::LeftButton);
    EXPECT_EQ(window.LeftWidth(), 0);
    // A hidden list area comes back through a button in plain sight.
    ASSERT_TRUE(window.btnShowLeft->isVisible());
    EXPECT_GE(window.btnShowLeft->width(), 16);
    QTest::mouseClick(window.btnShowLeft, Qt::LeftButton);
    EXPECT_EQ(window.LeftWidth(), 200);
    EXPECT_FALSE(window.btnShowLeft->isVisible());
    // With the list area hidden again, a press on the left splitter alone toggles it: 0 becomes
    // 200, and the next press returns it to 0.
    QTest::mouseClick(window.btnHideLeft, Qt::LeftButton);
    QTest::mousePress(window.pnSplitterLeft, Qt::LeftButton);
    EXPECT_EQ(window.LeftWidth(), 200);
    QTest::mousePress(window.pnSplitterLeft, Qt::LeftButton);
    EXPECT_EQ(window.LeftWidth(), 0);

    QTest::mouseClick(window.btnToWeb, Qt::LeftButton);
    EXPECT_FALSE(window.RecordAreaInFront());
    QTest::mouseClick(window.btnToList, Qt::LeftButton);
    EXPECT_TRUE(window.RecordAreaInFront());
    EXPECT_TRUE(prompts.Seen().empty());
}

// Runs the same question for a download started directly and for one taken from the task queue,
// since both must count as busy. No is answered first, so the same window and download are still
// there for Yes.
TEST(MainWindowCloseTest, BusyDownloaderAsksAndOnlyYesCloses) {
    App();
    const QString question =
        QStringLiteral("有任务正在下载，关闭程序将会导致数据丢失，要继续关闭程序吗？");
    for (const bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "direct download" : "queued download");
        TempAppFolder folder;
        SilentServer server;
        PromptLog prompts;
        // Declared after the folder and the server, so it is destroyed before them and its
        // download never outlives what it uses.
        TfmIndex window;
        QSignalSpy closed(&window, &TfmIndex::closed);
        window.show();
        if (direct) {
            window.Downloader->Download(server.Url("a.iso"), {}, {}, QStringLiteral("a.iso"));
        } else {
            window.Downloader->AddTask(workbench::TTaskItem{
                QStringLiteral("a.iso"), server.Url("a.iso"), {}, {}, window.Downloader->SaveDir});
        }
        // Closing earlier could find the downloader still idle, and then no question would come.
        ASSERT_TRUE(SpinUntil([&] { return window.Downloader->Busy(); }));

        prompts.Queue(QMessageBox::No);
        EXPECT_FALSE(window.close());
        EXPECT_TRUE(window.isVisible());
        EXPECT_TRUE(window.Downloader->Busy());
        EXPECT_EQ(closed.count(), 0);
        ASSERT_EQ(prompts.Seen().size(), 1u);
        EXPECT_EQ(prompts.Seen()[0].kind, PromptKind::Question);
        EXPECT_EQ(prompts.Seen()[0].text, question);
        EXPECT_EQ(prompts.Seen()[0].caption, QStringLiteral("确认"));
        // Enter keeps the window and the download.
        EXPECT_EQ(prompts.Seen()[0].defaultButton, QMessageBox::No);

        prompts.Queue(QMessageBox::Yes);
        EXPECT_TRUE(window.close());
        EXPECT_EQ(closed.count(), 1);
        // The log keeps the first question, so 2 means that the second close asked exactly once
        // more.
        EXPECT_EQ(prompts.Seen().size(), 2u);
    }
}

// The close question as the user meets it while a download runs: a real
// message box, answered with the keyboard, or taken back when the download ends.
TEST(MainWindowCloseTest, TheRealDownloadQuestionKeepsTheWindowOnEnterAndGoesWithTheDownload) {
    App();
    TempAppFolder folder;
    SilentServer server;
    // No PromptLog exists yet at this point, so the question appears as a real message box that
    // BoxWatch can handle.
    TfmIndex window;
    QSignalSpy closed(&window, &TfmIndex::closed);
    window.show();
    window.Downloader->Download(server.Url("a.iso"), {}, {}, QStringLiteral("a.iso"));
    // Waits for the connection rather than for Busy(), because the server is later told to let go
    // of it.
    ASSERT_TRUE(SpinUntil([&] { return server.Connected(); }));
    {
        // Enter presses the default button: 否, the window and the download stay.
        testing::BoxWatch watch([](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); });
        // close() blocks while the box is open; the watcher's callback runs inside that call and
        // presses the key.
        EXPECT_FALSE(window.close());
        EXPECT_EQ(watch.firstText,
                  QStringLiteral("有任务正在下载，关闭程序将会导致数据丢失，要继续关闭程序吗？"));
        EXPECT_EQ(watch.firstDefault, QStringLiteral("&No"));
        EXPECT_TRUE(window.isVisible());
        EXPECT_TRUE(window.Downloader->Busy());
    }
    {
        // The download ends while the box is open: the question no longer
        // holds, the box goes by itself and the window stays.
        testing::BoxWatch watch([&](QMessageBox&) { server.LetGo(); });
        EXPECT_FALSE(window.close());
        EXPECT_FALSE(watch.firstText.isEmpty());
        EXPECT_FALSE(watch.leftOpen);
        // Tells this refusal from the first one: the window stayed although nothing is downloading
        // any more, so a box that goes away unanswered does not count as a yes.
        EXPECT_FALSE(window.Downloader->Busy());
        EXPECT_TRUE(window.isVisible());
        // What the download's end has to say comes after.
        testing::Spin(200);
    }
    EXPECT_EQ(closed.count(), 0);
    // Nothing runs now: the window closes unasked.
    PromptLog prompts;
    EXPECT_TRUE(window.close());
    EXPECT_TRUE(prompts.Seen().empty());
}

TEST(MainWindowCloseTest, IdleWindowClosesWithoutAskingAndUnloadsTheModules) {
    App();
    TempAppFolder folder;
    FillAppFolder(folder);
    PromptLog prompts;
    TfmIndex window;
    window.show();
    // Without a loaded module at the start, the count of 0 after closing would prove nothing. The
    // window object outlives close(), so its loader can still be asked.
    ASSERT_EQ(window.Loader->Count(), 1);
    EXPECT_TRUE(window.close());
    EXPECT_EQ(window.Loader->Count(), 0);
    EXPECT_TRUE(prompts.Seen().empty());
}

TEST(MainWindowTest, SocketErrorOfADownloadReachesTheUserAndTheLog) {
    App();
    TempAppFolder folder;
    quint16 port = 0;
    {
        QTcpServer probe;  // a port nobody listens on once it is closed
        // Port 0 lets the system pick a free port. Leaving the block closes the probe, and the
        // download then finds nobody listening there.
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    PromptLog prompts;
    TfmIndex window;
    window.Downloader->Download(QStringLiteral("http://127.0.0.1:%1/b.iso").arg(port), {}, {},
                                QStringLiteral("b.iso"));
    // An ASSERT, because the next lines read the first prompt, which would not exist after a
    // timeout.
    ASSERT_TRUE(SpinUntil([&] { return !prompts.Seen().empty(); }));
    EXPECT_EQ(prompts.Seen()[0].kind, PromptKind::Error);
    EXPECT_EQ(prompts.Seen()[0].text, QStringLiteral("Asynchronous socket error 10061"));
    EXPECT_TRUE(window.Memo1->toPlainText().contains(QStringLiteral("[Error] ErrorCode: 10061")));
}

TEST(MainWindowMessagesTest, LauncherReachesTheWindowByItsClassName) {
    App();
    TempAppFolder folder;
    PromptLog prompts;
    TfmIndex window;
    ASSERT_TRUE(window.ListeningForLauncher());
    // Gives the log something to lose, so that its being empty at the end shows it was cleared.
    window.Log(QStringLiteral("old line"));
    // Sent from another thread because the reply has to come from the window, which lives on this
    // one. Sending from here would block the very event loop that must answer.
    auto answer = std::async(std::launch::async, [] {
        return platform::classchannel::SendToClass(std::string_view(kWindowClassName),
                                                   platform::messages::Message{WM_NEWREQUEST, 0, 0},
                                                   std::chrono::seconds(30));
    });
    // Asking the future with a zero timeout never blocks, so events keep being processed between
    // the checks and the window can reply.
    ASSERT_TRUE(SpinUntil([&] {
        return answer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    }));
    EXPECT_TRUE(answer.get().has_value());
    EXPECT_TRUE(window.Memo1->toPlainText().isEmpty());  // the log is cleared on every request
}

TEST(MainWindowMessagesTest, FreeControlFreesAKnownControlAndIgnoresUnknownHandles) {
    App();
    TempAppFolder folder;
    PromptLog prompts;
    TfmIndex window;
    window.show();
    auto* extra = new QLabel(&window);
    // A plain child widget shares its parent's native window. With this attribute the label gets a
    // handle of its own, by which the message can name it.
    extra->setAttribute(Qt::WA_NativeWindow);
    const WId id = extra->winId();
    window.OwnedControls.append(extra);
    QPointer<QLabel> watch(extra);

    // This number is not the label's handle, so the request must leave both the control and the
    // list untouched.
    window.HandleMessage(WM_FREECONTROL, 0x7fff0001, 0);
    EXPECT_FALSE(watch.isNull());
    EXPECT_EQ(window.OwnedControls.size(), 1);

    window.HandleMessage(WM_FREECONTROL, static_cast<intptr_t>(id), 0);
    // No events are processed in between, so the label must be deleted within the call itself.
    // From here on the raw pointer extra must not be used.
    EXPECT_TRUE(watch.isNull());
    EXPECT_TRUE(window.OwnedControls.isEmpty());
}

TEST(MainWindowTest, AboutShowsTheProgramNameVersionAndYear) {
    App();
    TempAppFolder folder;
    PromptLog prompts;
    QStringList texts;
    // The hook must be set before the click. It copies the texts while the dialog exists, and the
    // cast skips any dialog that is not the about box.
    prompts.onDialog = [&](const Prompt& p) {
        auto* box = qobject_cast<TAboutBox*>(p.dialog.data());
        if (box)
            texts = {box->windowTitle(), box->ProductName->text(), box->Version->text(),
                     box->Copyright->text(), box->OKButton->text()};
        return PromptAnswer{QMessageBox::Ok, {}};
    };
    TfmIndex window;
    QTest::mouseClick(window.btnAbout, Qt::LeftButton);
    // The whole list is compared at once, so it also fails, with an empty list, if no about box
    // came up.
    EXPECT_EQ(texts, (QStringList{"About", QStringLiteral("Ostrel采访系统"), "V1.0", "2008",
                                  QStringLiteral("确  定")}));
}

}  // namespace
}  // namespace drovi
